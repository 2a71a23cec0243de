#pragma once
// The one notification of finished transactions. The Line publishes every transaction it
// finishes here, whoever asked for it; every view listens here: value boxes, status bar,
// monitor, trend, recorder, command line, the gateway's publisher.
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
