/*
 * Drives queued requests through a small state machine on the event loop. submit() queues,
 * startNext() takes the head, sendAttempt() writes it, and onComm() gathers the bytes that
 * evaluate() judges. A verdict, a quiet line, the timeout or a failed write all end an attempt in
 * finishAttempt(), which publishes it and then either sends again or hands over to complete().
 * While active_ is false, current_ and collected_ belong to no request, so the timer slots return
 * at once and receive events leave their bytes unread.
 */
#include "transactionengine.h"

#include "judge.h"
#include "serialcontrol.h"
#include "transactionfeed.h"

TransactionEngine::TransactionEngine(SerialControl* port, TransactionFeed* feed, QObject* parent)
    : QObject(parent), port_(port), feed_(feed) {
    timeout_.setSingleShot(true);
    timeout_.setTimerType(Qt::PreciseTimer);
    quiet_.setSingleShot(true);
    quiet_.setTimerType(Qt::PreciseTimer);
    connect(&timeout_, &QTimer::timeout, this, &TransactionEngine::onTimeout);
    connect(&quiet_, &QTimer::timeout, this, &TransactionEngine::onQuiet);
    if (port_) connect(port_, &SerialControl::onComm, this, &TransactionEngine::onComm);
}

quint64 TransactionEngine::submit(const QByteArray& request) {
    const quint64 ticket = nextTicket_++;
    queue_.append({ticket, request});
    scheduleNext();
    return ticket;
}

int TransactionEngine::cancelQueued() {
    const int dropped = int(queue_.size());
    queue_.clear();
    return dropped;
}

void TransactionEngine::scheduleNext() {
    // Several submits in a row post startNext() only once; complete() calls here again for the
    // rest of the queue.
    if (active_ || nextScheduled_ || queue_.isEmpty()) return;
    nextScheduled_ = true;
    // From the event loop: the caller of submit() connects and queues before anything goes out.
    QMetaObject::invokeMethod(this, &TransactionEngine::startNext, Qt::QueuedConnection);
}

void TransactionEngine::startNext() {
    nextScheduled_ = false;
    // The queue may have been emptied since this call was posted, by cancelQueued() or by a lost
    // device, and takeFirst() needs an entry.
    if (active_ || queue_.isEmpty()) return;
    current_ = queue_.takeFirst();
    active_ = true;
    attempt_ = 0;
    sendAttempt();
}

void TransactionEngine::sendAttempt() {
    ++attempt_;
    collected_.clear();
    lastRead_ = WireTime();
    quiet_.stop();
    // Every byte raises a receive event; what waits from earlier traffic is no answer to this.
    port_->setRThreshold(1);
    port_->setInBufferCount(0);
    if (!port_->setOutput(current_.request)) {
        // A closed or lost port: nothing went out, so nothing can come back.
        Reading none = judgeReply(current_.request, QByteArray());
        none.requestSent = WireTime::now();
        attempt_ = retries_ + 1; // trying again cannot help
        finishAttempt(none);
        return;
    }
    sentAt_ = port_->lastWriteTime();
    if (!sentAt_.isValid()) sentAt_ = WireTime::now();
    timeout_.start(timeoutMs_);
}

void TransactionEngine::onComm() {
    const auto code = port_->commEvent();
    if (!code) return;
    if (*code == CommEventCode::DeviceLost) {
        if (active_) {
            attempt_ = retries_ + 1;
            onTimeout();
        }
        // The queued requests cannot go out either.
        while (!queue_.isEmpty()) {
            current_ = queue_.takeFirst();
            active_ = true;
            attempt_ = retries_ + 1;
            // finishAttempt() publishes collected_ as the reply, so bytes left from the request
            // before would be credited to this one.
            collected_.clear();
            Reading none = judgeReply(current_.request, QByteArray());
            none.requestSent = WireTime::now();
            finishAttempt(none);
        }
        return;
    }
    // Bytes outside a request wait in place; the next request drops them.
    if (*code != CommEventCode::Receive || !active_) return;
    const auto bytes = port_->input();
    if (!bytes || bytes->isEmpty()) return;
    collected_ += *bytes;
    lastRead_ = port_->lastReadTime();
    if (!lastRead_.isValid()) lastRead_ = WireTime::now();
    evaluate();
}

void TransactionEngine::evaluate() {
    const Reading reading = judgeReply(current_.request, collected_);
    // An Ok write reply under 8 bytes falls through to the quiet timer below. If nothing more
    // comes, onQuiet() judges it again without this length test and can still end it as Ok.
    const bool shortEcho = reading.kind == RequestKind::Write && collected_.size() < 8;
    if ((reading.verdict == Verdict::Ok && !shortEcho) || reading.verdict == Verdict::Exception) {
        finishAttempt(reading);
        return;
    }
    if (reading.verdict == Verdict::Incomplete) {
        // An earlier batch may have started the quiet timer; left running, it would end the
        // attempt in the middle of a frame.
        quiet_.stop();
        return; // the rest of the frame may still come, up to the timeout
    }
    // Each batch restarts the wait, but never beyond the reply timeout: with quietMs_ 50 and 20 ms
    // left, it waits 20. The floor of 1 covers remainingTime() returning 0 when overdue or -1 when
    // stopped.
    quiet_.start(qMin(quietMs_, qMax(1, timeout_.remainingTime())));
}

void TransactionEngine::onQuiet() {
    if (!active_) return;
    finishAttempt(judgeReply(current_.request, collected_));
}

void TransactionEngine::onTimeout() {
    if (!active_) return;
    finishAttempt(judgeReply(current_.request, collected_));
}

void TransactionEngine::finishAttempt(Reading reading) {
    timeout_.stop();
    quiet_.stop();
    reading.requestSent = sentAt_;
    if (!collected_.isEmpty()) reading.replyReceived = lastRead_;
    Transaction t;
    t.request = current_.request;
    t.reply = collected_;
    t.reading = reading;
    t.origin = origin_;
    // Takes back the numbered copy, so completed() carries the sequence the feed announced;
    // without a feed it stays 0.
    if (feed_) t = feed_->publish(t);
    const bool answered = reading.verdict == Verdict::Ok || reading.verdict == Verdict::Exception;
    // With retries_ 2, attempts 1 and 2 send again and the third completes. A failed write or a
    // lost device sets attempt_ to 3 beforehand, which ends the request at once.
    if (!answered && attempt_ <= retries_) {
        sendAttempt();
        return;
    }
    complete(t);
}

void TransactionEngine::complete(const Transaction& t) {
    // The state is released and the ticket copied before the signal goes out, so a slot that calls
    // submit() meets an engine ready for the next request.
    active_ = false;
    const quint64 ticket = current_.ticket;
    const int attempts = attempt_;
    current_ = {};
    scheduleNext();
    emit completed(ticket, t, attempts);
    // Tested after completed(), so a slot that submits another request there holds idle() back.
    if (!busy()) emit idle();
}
