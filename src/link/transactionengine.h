#pragma once
// Sends requests on a serial control one at a time and waits, without blocking, for each
// reply: for the command line and the bus tools (the window's handlers keep their own steps
// and are watched by LineWatch instead).
//
// - Requests queue; one is on the line at a time. Each goes out with the receive threshold at
//   1 (every byte raises a receive event) after the input waiting from earlier traffic is
//   dropped (InBufferCount 0), so a late reply to an earlier request is never taken for this
//   one's.
// - After every batch of bytes the judge reads everything collected so far. An ok reply or an
//   exception ends the wait at once. Too few bytes for the frame (incomplete) wait on until
//   the reply timeout. Anything else (a bad CRC, another address, noise ahead of a frame still
//   on its way) ends the wait only after the line has been quiet for quietMs, so that noise
//   ahead of a good frame does not count against it. A write's echo judged on its first six
//   bytes waits for the rest the same way.
// - A reply that is not ok and no exception is tried again up to `retries` times; every
//   attempt is published on the feed (origin as set, "cli" by default), the last one is
//   also given to whoever submitted the request through completed().
// - A lost device ends the request on the line and every queued one with no reply.
#include "transaction.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

class SerialControl;
class TransactionFeed;

class TransactionEngine : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultTimeoutMs = 1000;
    static constexpr int DefaultQuietMs = 50;

    TransactionEngine(SerialControl* port, TransactionFeed* feed, QObject* parent = nullptr);

    void setTimeoutMs(int ms) { timeoutMs_ = qMax(1, ms); }
    int timeoutMs() const { return timeoutMs_; }
    void setRetries(int retries) { retries_ = qMax(0, retries); }
    int retries() const { return retries_; }
    void setQuietMs(int ms) { quietMs_ = qMax(1, ms); }
    int quietMs() const { return quietMs_; }
    void setOrigin(const QString& origin) { origin_ = origin; }
    QString origin() const { return origin_; }

    // Queues a whole request frame (CRC included). Returns its ticket, from 1; the request
    // goes out from the event loop, never inside this call.
    quint64 submit(const QByteArray& request);
    bool busy() const { return active_ || !queue_.isEmpty(); }
    int queued() const { return int(queue_.size()); }
    // Drops the requests not yet on the line (the one on the line ends as usual, and idle()
    // follows it); returns how many were dropped. Nothing is published for them.
    int cancelQueued();

signals:
    // The request's last attempt; attempts counts the first one too.
    void completed(quint64 ticket, const Transaction& transaction, int attempts);
    // Nothing on the line and nothing queued.
    void idle();

private:
    struct Pending {
        quint64 ticket = 0;
        QByteArray request;
    };

    void scheduleNext();
    void startNext();
    void sendAttempt();
    void onComm();
    void evaluate();
    void onTimeout();
    void onQuiet();
    void finishAttempt(Reading reading);
    void complete(const Transaction& t);

    SerialControl* port_;
    TransactionFeed* feed_;
    QTimer timeout_;
    QTimer quiet_;
    int timeoutMs_ = DefaultTimeoutMs;
    int quietMs_ = DefaultQuietMs;
    int retries_ = 0;
    QString origin_ = QStringLiteral("cli");

    QList<Pending> queue_;
    quint64 nextTicket_ = 1;
    bool nextScheduled_ = false;

    bool active_ = false; // a request is on the line
    Pending current_;
    int attempt_ = 0;
    QByteArray collected_;
    WireTime sentAt_;
    WireTime lastRead_;
};
