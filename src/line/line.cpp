#include "line.h"

#include "judge.h"
#include "serialcontrol.h"

#include <QLoggingCategory>
#include <utility>

Q_LOGGING_CATEGORY(lcLine, "ppmscope.line", QtWarningMsg)

namespace {

bool answered(const Reading& r) {
    return r.verdict == Verdict::Ok || r.verdict == Verdict::Exception;
}

// Bytes of a partial late reply may come with gaps (a USB adapter hands them over in
// chunks); the line counts as quiet only after this long without a byte.
constexpr int LateQuietMs = 20;
// A character on the line in the one form of settings the tool uses (8N1, which
// parseSettings() alone accepts): start bit, 8 data bits, stop bit.
constexpr int BitsPerCharacter = 10;

} // namespace

Line::Line(SerialControl* port, QObject* parent) : QObject(parent), port_(port) {
    timeout_.setSingleShot(true);
    timeout_.setTimerType(Qt::PreciseTimer);
    connect(&timeout_, &QTimer::timeout, this, &Line::onTimeout);
    connect(&quiet_, &QuietClock::timeout, this, &Line::onQuiet);
    if (port_) {
        // Bytes are taken as the port announces them, whether a request is pending or not; the
        // port raises no receive events of its own (those are the operator window's, raised
        // by OperatorLine from judged transactions). What the line fetches quietly itself
        // (bytesWaiting()) it takes where it asks.
        port_->setRThreshold(0);
        droppedSeen_ = port_->droppedInput();
        connect(port_, &SerialControl::bytesArrived, this, &Line::takeBytes);
        connect(port_, &SerialControl::onComm, this, &Line::onComm);
        connect(port_, &SerialControl::openChanged, this, &Line::onOpenChanged);
    }
}

Line::~Line() = default;

quint64 Line::submit(const LineRequest& request) {
    const quint64 ticket = nextTicket_++;
    queue_.append({ticket, request, 0});
    scheduleNext();
    return ticket;
}

quint64 Line::submit(const QByteArray& bytes, Origin origin, Purpose purpose) {
    LineRequest r;
    r.bytes = bytes;
    r.origin = origin;
    r.purpose = purpose;
    return submit(r);
}

int Line::cancelQueued(Origin origin) {
    const auto before = queue_.size();
    queue_.removeIf([origin](const Pending& p) { return p.request.origin == origin; });
    const int dropped = int(before - queue_.size());
    if (dropped && !busy()) emit idle();
    return dropped;
}

bool Line::pending(Origin origin) const {
    if (phase_ == Phase::OnWire && current_.request.origin == origin) return true;
    for (const Pending& p : queue_)
        if (p.request.origin == origin) return true;
    return false;
}

quint64 Line::queuedTicket(Origin origin, Purpose* purpose) const {
    for (auto it = queue_.crbegin(); it != queue_.crend(); ++it) {
        if (it->request.origin != origin || it->attempt > 0) continue;
        if (purpose) *purpose = it->request.purpose;
        return it->ticket;
    }
    return 0;
}

bool Line::replaceQueued(quint64 ticket, const LineRequest& request) {
    for (Pending& p : queue_) {
        if (p.ticket != ticket || p.attempt > 0) continue;
        p.request = request;
        return true;
    }
    return false;
}

bool Line::busy() const {
    return phase_ != Phase::Free || !queue_.isEmpty();
}

bool Line::hold(Origin who) {
    if (who == Origin::None) return false;
    if (holder_ == who) return true;
    if (holder_ != Origin::None) return false;
    holder_ = who;
    settingsBefore_ = port_ ? port_->settings() : QString();
    settingsPut_.clear();
    emit holderChanged(holder_);
    return true;
}

bool Line::release(Origin who) {
    if (holder_ != who || who == Origin::None) return false;
    holder_ = Origin::None;
    bool ok = true;
    // The holder's requests are done or dropped. One may still be on the wire (a tool closed
    // mid-try): it is given up to the settings the line had, and no retry of it asks again.
    if (port_ && !settingsBefore_.isEmpty() && port_->settings() != settingsBefore_) {
        if (phase_ == Phase::OnWire) current_.request.settings.clear();
        port_->setSettings(settingsBefore_);
        ok = port_->settings() == settingsBefore_;
        if (!ok)
            qCWarning(lcLine).noquote() << "the line could not be put back to" << settingsBefore_
                                        << "; it is at" << port_->settings();
    }
    settingsBefore_.clear();
    settingsPut_.clear();
    emit holderChanged(holder_);
    scheduleNext();
    return ok;
}

void Line::sendNowIfFree() {
    if (phase_ == Phase::Free) startNext();
}

void Line::scheduleNext() {
    if (phase_ != Phase::Free || nextScheduled_ || queue_.isEmpty()) return;
    nextScheduled_ = true;
    // From the event loop: the caller of submit() connects and queues before anything goes out.
    QMetaObject::invokeMethod(this, &Line::startNext, Qt::QueuedConnection);
}

void Line::startNext() {
    nextScheduled_ = false;
    if (phase_ != Phase::Free) return;
    for (qsizetype i = 0; i < queue_.size(); ++i) {
        const Origin origin = queue_.at(i).request.origin;
        if (holder_ != Origin::None && origin != holder_) continue;
        current_ = queue_.takeAt(i);
        phase_ = Phase::OnWire;
        sendAttempt();
        return;
    }
}

void Line::sendAttempt() {
    ++current_.attempt;
    collected_.clear();
    reads_ = 0;
    lastRead_ = WireTime();
    quiet_.stop();
    const LineRequest& r = current_.request;
    // A request's own settings go on the line once per change, and at the first request of a
    // hold whatever the line says it has: a rate the line refuses is found out there.
    const bool putSettings =
        !r.settings.isEmpty() && (r.settings != settingsPut_ || port_->settings() != r.settings);
    if (putSettings) settingsPut_ = r.settings;
    if (putSettings && !port_->setSettings(r.settings)) {
        settingsPut_.clear();
        // Refused by the line (a rate it cannot take): nothing goes out, no attempt counts.
        current_.attempt = 0;
        wentOut_ = false;
        Reading none = judgeReply(r.bytes, QByteArray());
        none.requestSent = WireTime::now();
        current_.request.retries = 0;
        endAttempt(none, QByteArray(), QByteArray());
        return;
    }
    // What waits now came with no request pending.
    // Asked the driver a moment ago (the answer before this one just settled): what a listener
    // of that may have fetched since waits in the port.
    const int waiting =
        std::exchange(quietJustChecked_, false) ? int(port_->peek().size()) : bytesWaiting();
    if (waiting > 0) countNoise(int(port_->input().value_or(QByteArray()).size()));
    wentOut_ = false;
    if (!port_->setOutput(r.bytes)) {
        // A closed or lost port: nothing went out, so nothing can come back.
        Reading none = judgeReply(r.bytes, QByteArray());
        none.requestSent = WireTime::now();
        current_.request.retries = 0; // trying again cannot help
        endAttempt(none, QByteArray(), QByteArray());
        return;
    }
    wentOut_ = true;
    sentAt_ = port_->lastWriteTime();
    if (!sentAt_.isValid()) sentAt_ = WireTime::now();
    timeout_.start(r.timeoutMs > 0 ? r.timeoutMs : timeoutMs_);
}

void Line::onOpenChanged(bool open) {
    // What waited on the line before it was ours belongs to nobody.
    if (open && port_) port_->setInBufferCount(0);
    scheduleNext();
}

int Line::bytesWaiting() {
    return port_->bytesWaiting();
}

void Line::onComm() {
    const auto code = port_->commEvent();
    if (!code) return;
    if (*code == CommEventCode::DeviceLost) {
        if (phase_ == Phase::OnWire) {
            current_.request.retries = 0;
            onTimeout();
        }
        if (phase_ != Phase::OnWire && phase_ != Phase::Free) {
            quiet_.stop();
            endAfter(false);
        }
        failQueued();
        return;
    }
}

void Line::takeBytes() {
    // Bytes the port gave up to its input bound (a flood between requests) were noise too.
    const quint64 dropped = port_->droppedInput();
    if (dropped != droppedSeen_) {
        countNoise(int(qMin<quint64>(dropped - droppedSeen_, INT_MAX)));
        droppedSeen_ = dropped;
    }
    const auto bytes = port_->input();
    if (!bytes || bytes->isEmpty()) return;
    WireTime read = port_->lastReadTime();
    if (!read.isValid()) read = WireTime::now();
    switch (phase_) {
    case Phase::Free:
        countNoise(int(bytes->size()));
        return;
    case Phase::OnWire:
        collected_ += *bytes;
        lastRead_ = read;
        ++reads_;
        evaluate();
        return;
    case Phase::AfterTimeout: {
        collected_ += *bytes;
        lastRead_ = read;
        Reading late = judgeReply(current_.request.bytes, collected_);
        if (answered(late)) {
            // The late answer, for its own request; what follows it is judged as after any
            // answer.
            late.requestSent = sentAt_;
            late.replyReceived = lastRead_;
            const QByteArray frame = collected_.left(late.frameEnd);
            const QByteArray after = collected_.mid(late.frameEnd);
            feed_.publish(transactionOf(current_, late, frame, true, false));
            collected_.clear();
            enterAfter(Phase::AfterAnswer, after);
            return;
        }
        quiet_.start(qMax<qint64>(guardUs(), LateQuietMs * 1000));
        return;
    }
    case Phase::AfterAnswer:
        collected_ += *bytes;
        lastRead_ = read;
        quiet_.start(guardUs());
        return;
    }
}

void Line::evaluate() {
    const Reading reading = judgeReply(current_.request.bytes, collected_);
    // A write's echo may be judged on its head, but the line waits for all of it: the rest is
    // on its way (up to the timeout), and must not be taken for the next request's answer.
    const bool shortEcho = reading.kind == RequestKind::Write && collected_.size() < 8;
    // A frame that may be the inside of a longer one still coming waits for it as well.
    const bool mayBeInside = mayBeInsideLongerFrame(current_.request.bytes, collected_, reading);
    if ((reading.verdict == Verdict::Ok && !shortEcho && !mayBeInside) ||
        reading.verdict == Verdict::Exception)
        endAttempt(reading, collected_.left(reading.frameEnd), collected_.mid(reading.frameEnd));
    // Anything else waits: an answer may still follow noise, up to the timeout.
}

void Line::onTimeout() {
    if (phase_ != Phase::OnWire) return;
    endAttempt(judgeReply(current_.request.bytes, collected_), collected_, QByteArray());
}

Transaction Line::transactionOf(const Pending& p, const Reading& reading, const QByteArray& reply,
                                bool late, bool extra) const {
    Transaction t;
    t.ticket = p.ticket;
    t.request = p.request.bytes;
    t.reply = reply;
    t.reading = reading;
    t.origin = p.request.origin;
    t.purpose = p.request.purpose;
    t.late = late;
    t.extra = extra;
    return t;
}

void Line::endAttempt(Reading reading, const QByteArray& reply, const QByteArray& trailing) {
    timeout_.stop();
    if (!reading.requestSent.isValid()) reading.requestSent = sentAt_;
    if (!reply.isEmpty()) reading.replyReceived = lastRead_;
    const bool wasAnswered = answered(reading);
    Transaction t = transactionOf(current_, reading, reply, false, false);
    if (current_.attempt > 0) t = feed_.publish(t);
    const bool retry =
        !wasAnswered && current_.attempt > 0 && current_.attempt <= current_.request.retries;
    if (retry) queue_.prepend(current_);
    // The client hears now; the line settles before anything else goes out.
    const Phase after = wasAnswered ? Phase::AfterAnswer : Phase::AfterTimeout;
    phase_ = wentOut_ ? after : Phase::Free;
    if (!retry) emit completed(current_.ticket, t, current_.attempt);
    if (wentOut_) {
        enterAfter(after, trailing);
        return;
    }
    emit settled(current_.ticket);
    scheduleNext();
    if (!busy()) emit idle();
}

qint64 Line::guardUs() const {
    if (guardMs_ >= 0) return qint64(guardMs_) * 1000;
    const auto baud = parseSettings(port_ ? port_->settings() : QString());
    if (!baud || *baud > 19200) return 1750;         // as the serial line rules set it
    return 3500LL * BitsPerCharacter * 1000 / *baud; // 3.5 characters
}

int Line::guardMs() const {
    return int((guardUs() + 999) / 1000);
}

qint64 Line::guardLeftUs() const {
    // The silence is counted from the last byte read: judging and publishing the answer took
    // part of it already.
    qint64 left = guardUs();
    if (guardMs_ < 0) {
        const qint64 since = microsBetween(lastRead_, WireTime::now());
        if (since > 0) left -= since;
    }
    return qMax<qint64>(1, left);
}

int Line::lateWindowMs() const {
    if (lateGuardMs_ >= 0) return lateGuardMs_;
    return current_.request.timeoutMs > 0 ? current_.request.timeoutMs : timeoutMs_;
}

void Line::enterAfter(Phase phase, const QByteArray& after) {
    phase_ = phase;
    collected_ = after;
    qint64 waitUs = 0;
    if (phase == Phase::AfterTimeout) {
        waitUs = qint64(lateWindowMs()) * 1000;
    } else if (!collected_.isEmpty() || reads_ > 1) {
        // Bytes that came with the answer, or a line that brings them one by one: another
        // answer may be on its way right behind this one.
        waitUs = guardLeftUs();
    } else if (bytesWaiting() > 0) {
        waitUs = guardLeftUs();
    }
    if (waitUs <= 0) {
        // Nothing waits: the next request, if it goes right now, need not ask again.
        quietJustChecked_ = phase == Phase::AfterAnswer;
        endAfter();
        return;
    }
    quiet_.start(waitUs);
}

void Line::onQuiet() {
    if (phase_ != Phase::AfterAnswer && phase_ != Phase::AfterTimeout) return;
    if (bytesWaiting() > 0) {
        takeBytes(); // fetched quietly: what the driver holds is part of the settling
        if (quiet_.isActive()) return;
    }
    publishExtraOrNoise();
    endAfter();
}

void Line::publishExtraOrNoise() {
    if (collected_.isEmpty()) return;
    if (phase_ == Phase::AfterAnswer) {
        Reading again = judgeReply(current_.request.bytes, collected_);
        if (answered(again)) {
            again.requestSent = sentAt_;
            again.replyReceived = lastRead_;
            const QByteArray frame = collected_.left(again.frameEnd);
            const Transaction t = feed_.publish(transactionOf(current_, again, frame, false, true));
            countNoise(int(collected_.size() - frame.size()));
            collected_.clear();
            emit extraAnswer(current_.ticket, t);
            return;
        }
    }
    countNoise(int(collected_.size()));
    collected_.clear();
}

void Line::endAfter(bool startNow) {
    phase_ = Phase::Free;
    collected_.clear();
    emit settled(current_.ticket);
    // The line is quiet and whoever queued the next request has had its turn: it goes now, not
    // a turn of the event loop later.
    if (startNow && !nextScheduled_)
        startNext();
    else
        scheduleNext();
    quietJustChecked_ = false;
    if (!busy()) emit idle();
}

void Line::failQueued() {
    const QList<Pending> lost = std::exchange(queue_, {});
    for (Pending p : lost) {
        p.attempt = qMax(1, p.attempt);
        Reading none = judgeReply(p.request.bytes, QByteArray());
        none.requestSent = WireTime::now();
        const Transaction t = feed_.publish(transactionOf(p, none, QByteArray(), false, false));
        emit completed(p.ticket, t, p.attempt);
    }
    if (!busy()) emit idle();
}

void Line::countNoise(int bytes) {
    if (bytes <= 0) return;
    noiseBytes_ += quint64(bytes);
    emit noise(bytes);
}
