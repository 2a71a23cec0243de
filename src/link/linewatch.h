#pragma once
// Watches the requests the operator's window sends on its serial control and judges each
// receive event against the request pending. The window's handlers keep their own steps;
// they only tell the watch what went out and what came in, and decode a reply only when
// the watch calls it ok.
//
// - A request is pending from its Output until a receive event, the reply timeout, or the
//   next request (which makes the earlier one "no reply").
// - At the timeout, bytes that wait below the threshold are judged as they are (mostly
//   incomplete); nothing at all is "no reply". The window is not touched for it.
// - A whole exception reply is shorter than the threshold of any read, so it never raises a
//   receive event: when one is waiting, replyWaiting() asks the window to take it up now.
// - A receive event after the timeout is judged against the same request and reported as
//   late.
#include "reading.h"
#include "transaction.h"

#include <QObject>
#include <QTimer>

class SerialControl;
class TransactionFeed;

class LineWatch : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultTimeoutMs = 1000;

    LineWatch(SerialControl* port, TransactionFeed* feed, QObject* parent = nullptr);

    void setReplyTimeoutMs(int ms);
    int replyTimeoutMs() const { return timeoutMs_; }

    // A request was handed to the serial control (stamped by it).
    void requestSent(const QByteArray& request);
    // The bytes of one receive event; returns their reading. No bytes: not an answer.
    Reading replyTaken(const QByteArray& reply);

    bool awaiting() const { return awaiting_; }
    QByteArray lastRequest() const { return request_; }
    // A reply whole and waiting, for which no receive event has come (yet).
    bool wholeReplyWaiting();

signals:
    void replyWaiting();

private:
    void giveUp();
    void onBytesArrived();
    Transaction finish(const QByteArray& reply, const Reading& reading, bool late);

    SerialControl* port_;
    TransactionFeed* feed_;
    QTimer timeout_;
    int timeoutMs_ = DefaultTimeoutMs;
    QByteArray request_;
    WireTime sentAt_;
    bool awaiting_ = false;
    bool gaveUp_ = false; // the pending request timed out: what comes now is late
};
