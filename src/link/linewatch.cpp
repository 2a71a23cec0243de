#include "linewatch.h"

#include "judge.h"
#include "serialcontrol.h"
#include "transactionfeed.h"

LineWatch::LineWatch(SerialControl* port, TransactionFeed* feed, QObject* parent)
    : QObject(parent), port_(port), feed_(feed) {
    timeout_.setSingleShot(true);
    timeout_.setTimerType(Qt::PreciseTimer);
    connect(&timeout_, &QTimer::timeout, this, &LineWatch::giveUp);
    if (port_) connect(port_, &SerialControl::bytesArrived, this, &LineWatch::onBytesArrived);
}

void LineWatch::setReplyTimeoutMs(int ms) {
    timeoutMs_ = qMax(1, ms);
}

void LineWatch::requestSent(const QByteArray& request) {
    if (awaiting_) { // the next request went out first
        Reading none = judgeReply(request_, QByteArray());
        none.requestSent = sentAt_;
        finish(QByteArray(), none, false);
    }
    request_ = request;
    sentAt_ = port_ ? port_->lastWriteTime() : WireTime::now();
    awaiting_ = true;
    gaveUp_ = false;
    timeout_.start(timeoutMs_);
}

Reading LineWatch::replyTaken(const QByteArray& reply) {
    Reading reading = judgeReply(request_, reply);
    if (reply.isEmpty()) return reading;
    reading.requestSent = sentAt_;
    reading.replyReceived = port_ ? port_->lastReadTime() : WireTime::now();
    if (!reading.replyReceived.isValid()) reading.replyReceived = WireTime::now();
    finish(reply, reading, gaveUp_);
    return reading;
}

bool LineWatch::wholeReplyWaiting() {
    if (!port_ || request_.isEmpty() || port_->bytesWaiting() == 0) return false;
    const Verdict v = judgeReply(request_, port_->peek()).verdict;
    return v == Verdict::Ok || v == Verdict::Exception;
}

void LineWatch::onBytesArrived() {
    // At or above the threshold the receive event takes the bytes; below it only a whole
    // short answer (an exception) needs taking up.
    if (!awaiting_ || !port_) return;
    const int threshold = port_->receiveThreshold();
    if (threshold > 0 && port_->bytesWaiting() >= threshold) return;
    if (judgeReply(request_, port_->peek()).verdict != Verdict::Exception) return;
    // Raised from the event loop like a receive event, not inside the port's notification.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (awaiting_ && wholeReplyWaiting()) emit replyWaiting();
        },
        Qt::QueuedConnection);
}

void LineWatch::giveUp() {
    if (!awaiting_) return;
    gaveUp_ = true;
    const QByteArray waiting = port_ ? port_->peek() : QByteArray();
    Reading reading = judgeReply(request_, waiting);
    if (reading.verdict == Verdict::Ok || reading.verdict == Verdict::Exception) {
        // Whole but not delivered (a thread held up past the timeout): take it up instead.
        emit replyWaiting();
        if (!awaiting_) return;
    }
    reading.requestSent = sentAt_;
    if (!waiting.isEmpty()) reading.replyReceived = port_->lastReadTime();
    if (reading.verdict == Verdict::Ok || reading.verdict == Verdict::Exception)
        reading.verdict = Verdict::Incomplete; // nobody took it up
    finish(waiting, reading, false);
}

Transaction LineWatch::finish(const QByteArray& reply, const Reading& reading, bool late) {
    awaiting_ = false;
    timeout_.stop();
    Transaction t;
    t.request = request_;
    t.reply = reply;
    t.reading = reading;
    t.origin = QStringLiteral("window");
    t.late = late;
    return feed_ ? feed_->publish(t) : t;
}
