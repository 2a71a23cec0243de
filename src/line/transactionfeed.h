#pragma once
// The one notification of finished transactions. Whoever produces traffic (the window's
// watch of its own requests, the transaction engine) publishes here; every view listens
// here: value boxes, status bar, monitor, trend, recorder, command line.
#include "transaction.h"

#include <QObject>

class TransactionFeed : public QObject {
    Q_OBJECT
public:
    explicit TransactionFeed(QObject* parent = nullptr);
    // Numbers the transaction and announces it; returns it as announced.
    Transaction publish(Transaction transaction);
    quint64 published() const { return sequence_; }

signals:
    void finished(const Transaction& transaction);

private:
    quint64 sequence_ = 0;
};
