#include "line.h"

#include "judge.h"
#include "transport.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <utility>

Q_LOGGING_CATEGORY(lcLine, "ppmscope.line", QtWarningMsg)

namespace {

bool answered(const Reading& r) {
    return r.verdict == Verdict::Ok || r.verdict == Verdict::Exception;
}

// The longest Modbus RTU frame. A frame that starts more than this before the newest byte
// would have been whole, and judged, already: the bytes kept for judging are bounded to twice
// this, and the oldest beyond it are line noise. So the work per arriving byte stays bounded
// under any flood.
constexpr qsizetype MaxFrameBytes = 256;
constexpr qsizetype MaxKeptBytes = 2 * MaxFrameBytes;
// The requests a held-up sensor may still owe answers to.
constexpr qsizetype MaxOwed = 16;
} // namespace

Line::Line(Transport* port, QObject* parent) : QObject(parent), port_(port) {
    timeout_.setSingleShot(true);
    timeout_.setTimerType(Qt::PreciseTimer);
    connect(&timeout_, &QTimer::timeout, this, &Line::onTimeout);
    connect(&quiet_, &QuietClock::timeout, this, &Line::onQuiet);
    if (port_) {
        // Bytes are taken as the port announces them, whether a request is pending or not.
        // What the line fetches quietly itself (bytesWaiting()) it takes where it asks.
        droppedSeen_ = port_->droppedInput();
        connect(port_, &Transport::bytesArrived, this, &Line::takeBytes);
        connect(port_, &Transport::lost, this, &Line::onLost);
        connect(port_, &Transport::openChanged, this, &Line::onOpenChanged);
    }
}

Line::~Line() = default;

quint64 Line::submit(const LineRequest& request) {
    if (!request.coalesceKey.isEmpty()) {
        for (Pending& p : queue_) {
            if (p.attempt > 0 || p.request.origin != request.origin ||
                p.request.coalesceKey != request.coalesceKey)
                continue;
            p.request = request;
            return p.ticket;
        }
    }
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
    echoTaken_ = false;
    attemptEcho_ = 0;
    copyUnsure_ = false;
    copyTimed_ = false;
    holding_ = false;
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
    if (bytesWaiting() > 0) countNoise(int(port_->take().size()));
    wentOut_ = false;
    if (!port_->write(r.bytes)) {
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
    current_.sentAt = sentAt_;
    timeout_.start(r.timeoutMs > 0 ? r.timeoutMs : timeoutMs_);
}

void Line::onOpenChanged(bool open) {
    // What waited on the line before it was ours belongs to nobody, and nothing it owed.
    if (open && port_) port_->drop();
    owed_.clear();
    // Another opening may be another adapter: what the last one showed is forgotten.
    if (open) heard_ = Heard::Nothing;
    scheduleNext();
}

int Line::bytesWaiting() {
    return port_->bytesWaiting();
}

void Line::onLost() {
    if (phase_ == Phase::OnWire) {
        current_.request.retries = 0;
        onTimeout();
    }
    if (phase_ != Phase::OnWire && phase_ != Phase::Free) {
        quiet_.stop();
        endAfter(false);
    }
    failQueued();
}

void Line::takeBytes() {
    // Bytes the port gave up to its input bound (a flood between requests) were noise too.
    const quint64 dropped = port_->droppedInput();
    if (dropped != droppedSeen_) {
        countNoise(int(qMin<quint64>(dropped - droppedSeen_, INT_MAX)));
        droppedSeen_ = dropped;
    }
    const QByteArray bytes = port_->take();
    if (bytes.isEmpty()) return;
    WireTime read = port_->lastReadTime();
    if (!read.isValid()) read = WireTime::now();
    if (phase_ == Phase::Free) {
        if (listened_)
            emit heard(bytes, read);
        else
            countNoise(int(bytes.size()));
        return;
    }
    collected_ += bytes;
    lastRead_ = read;
    keepBounded();
    switch (phase_) {
    case Phase::Free:
        return;
    case Phase::OnWire:
        takeEcho();
        evaluate();
        return;
    case Phase::AfterTimeout:
        if (takeLateAnswer()) return;
        waitQuiet();
        return;
    case Phase::AfterAnswer:
        waitQuiet();
        return;
    }
}

void Line::keepBounded() {
    if (collected_.size() <= MaxKeptBytes) return;
    const qsizetype drop = collected_.size() - MaxFrameBytes;
    countNoise(int(drop));
    collected_.remove(0, drop);
}

void Line::evaluate() {
    const Reading reading = judgeReply(current_.request.bytes, collected_);
    if (answered(reading) && copyUnsure_ && reading.ok()) {
        // A write's copy taken for its answer before the adapter is known: a frame right
        // behind it that answers the write shows the copy was the adapter's (held up in the
        // adapter, it came late), and the frame is the answer.
        const Reading next = judgeReply(current_.request.bytes, collected_.mid(reading.frameEnd));
        if (answered(next)) {
            const qsizetype size = current_.request.bytes.size();
            collected_.remove(reading.frameEnd - size, size);
            attemptEcho_ += int(size);
            echoBytes_ += quint64(size);
            copyUnsure_ = false;
            holding_ = false;
            noteEcho();
            evaluate();
            return;
        }
        if (copyTimed_ && !holding_) {
            // On a wire the line times, the copy is listened behind for a while before it is
            // believed.
            holding_ = true;
            quiet_.start(qint64(SecondAnswerMinMs) * 1000 +
                         qMax<qint64>(0, microsBetween(sentAt_, lastRead_)));
        }
        if (holding_) return;
    }
    // A whole answer ends the request as soon as its last byte is in, whatever came before it:
    // noise ahead costs only the noise, even when it looks like the head of a longer frame.
    if (answered(reading))
        endAttempt(reading, collected_.left(reading.frameEnd), collected_.mid(reading.frameEnd));
    // Anything else waits: an answer may still follow noise, up to the timeout.
}

void Line::endHold() {
    // Nothing answered the write behind its copy: the copy is the sensor's answer.
    holding_ = false;
    copyTimed_ = false;
    evaluate();
}

void Line::onTimeout() {
    if (phase_ != Phase::OnWire) return;
    if (holding_) {
        // The reply timeout ends the wait behind a write's copy as nothing behind it would.
        endHold();
        if (phase_ != Phase::OnWire) return;
    }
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
    t.crcOnWire = !port_ || port_->crcOnWire(); // a Modbus TCP line's frames carry none
    return t;
}

void Line::endAttempt(Reading reading, const QByteArray& reply, const QByteArray& trailing) {
    timeout_.stop();
    holding_ = false;
    if (!reading.requestSent.isValid()) reading.requestSent = sentAt_;
    if (!reply.isEmpty()) reading.replyReceived = lastRead_;
    const bool wasAnswered = answered(reading);
    // A clean answer to a request that is no write, with no copy of the request ahead of it:
    // the adapter does not echo (it would have returned this request too).
    if (wasAnswered && attemptEcho_ == 0 && heard_ == Heard::Nothing &&
        expectedReply(current_.request.bytes).kind != RequestKind::Write)
        heard_ = Heard::Silent;
    Transaction t = transactionOf(current_, reading, reply, false, false);
    t.echoBytes = attemptEcho_;
    if (current_.attempt > 0) t = feed_.publish(t);
    const bool retry =
        !wasAnswered && current_.attempt > 0 && current_.attempt <= current_.request.retries;
    if (retry) queue_.prepend(current_);
    // The client hears now; the line settles before anything else goes out.
    phase_ = !wentOut_ ? Phase::Free : wasAnswered ? Phase::AfterAnswer : Phase::AfterTimeout;
    if (!retry) emit completed(current_.ticket, t, current_.attempt);
    if (phase_ == Phase::AfterAnswer) {
        enterAfterAnswer(trailing);
        return;
    }
    if (phase_ == Phase::AfterTimeout) {
        enterAfterTimeout();
        return;
    }
    emit settled(current_.ticket);
    scheduleNext();
    if (!busy()) emit idle();
}

std::optional<LineSettings> Line::portSettings() const {
    // Asked several times a transaction, and the text seldom changes: parsed once per text.
    const QString text = port_ ? port_->settings() : QString();
    if (!settingsParsed_ || text != settingsText_) {
        settingsText_ = text;
        parsedSettings_ = parseLineSettings(text);
        settingsParsed_ = true;
    }
    return parsedSettings_;
}

qint64 Line::characterUs() const {
    // The framing's whole character: 10 bits for 8N1, 11 for 8E1, 8O1 and 8N2.
    const auto settings = portSettings();
    // Above 19200 baud (and on a network line, whose rate is not ours) the serial line rules
    // fix the gaps instead: 1.75 ms for 3.5 characters.
    if (!settings || settings->baud > 19200) return 500;
    return characterMicros(*settings);
}

qint64 Line::guardUs() const {
    if (guardMs_ >= 0) return qint64(guardMs_) * 1000;
    return characterUs() * 7 / 2; // 3.5 characters
}

qint64 Line::lateGuardUs() const {
    if (lateGuardMs_ >= 0) return qint64(lateGuardMs_) * 1000;
    const int timeout = current_.request.timeoutMs > 0 ? current_.request.timeoutMs : timeoutMs_;
    return qint64(timeout) * 1000;
}

void Line::enterAfterAnswer(const QByteArray& after) {
    phase_ = Phase::AfterAnswer;
    collected_ = after;
    const qint64 lastByte = lastRead_.isValid() ? lastRead_.monoUs : WireTime::now().monoUs;
    // A request asked once is listened for longer: a second sensor at its address answers
    // some milliseconds after the first, as a frame of its own, and at least as slowly.
    const qint64 took = microsBetween(sentAt_, lastRead_);
    qint64 listenUs = 0;
    if (current_.request.secondAnswerMs > 0)
        listenUs = qMax(qint64(current_.request.secondAnswerMs) * 1000, took);
    listenUntilUs_ = lastByte + listenUs;
    quietForUs_ = guardUs();
    // However long the bytes keep coming, the line goes on after a second answer's time.
    const qint64 frameUs = qint64(expectedReply(current_.request.bytes).length) * characterUs();
    settleBoundUs_ = listenUntilUs_ + frameUs + LateGuardBound * quietForUs_;
    // The gap is waited for after every answer, as the bus needs it before the next frame
    // anyway. A virtual line with an unpaced peer needs it too: a second answer sent at once
    // can still be on its way when the first was read whole, and would be taken for the next
    // request's.
    waitQuiet();
}

void Line::enterAfterTimeout() {
    phase_ = Phase::AfterTimeout;
    collected_.clear();
    const qint64 now = WireTime::now().monoUs;
    quietForUs_ = lateGuardUs();
    listenUntilUs_ = now + quietForUs_;
    settleBoundUs_ = now + LateGuardBound * quietForUs_;
    // The timed-out request may still be answered, and so may earlier ones its sensor owes.
    owed_.append(current_);
    if (owed_.size() > MaxOwed) owed_.removeFirst();
    waitQuiet();
}

void Line::waitQuiet() {
    const qint64 now = WireTime::now().monoUs;
    // No byte at all since the request went out: the quiet is counted from where it began.
    const qint64 lastByte = lastRead_.isValid() ? lastRead_.monoUs : listenUntilUs_ - quietForUs_;
    const qint64 until = qMin(qMax(listenUntilUs_, lastByte + quietForUs_), settleBoundUs_);
    if (until <= now) {
        settle();
        return;
    }
    quiet_.start(until - now);
}

bool Line::takeLateAnswer() {
    // The timed-out request is the last the line owes an answer to. A sensor answers in order,
    // so a whole answer is the oldest owed one's that it fits: a sensor held up for a while
    // answers its backlog first, and each of those answers is late for its own request.
    for (qsizetype i = 0; i < owed_.size(); ++i) {
        Reading late = judgeReply(owed_.at(i).request.bytes, collected_);
        if (!answered(late)) continue;
        const Pending answeredOne = owed_.at(i);
        owed_.remove(0, i + 1); // what it owed before this one will not come any more
        late.requestSent = answeredOne.sentAt;
        late.replyReceived = lastRead_;
        feed_.publish(
            transactionOf(answeredOne, late, collected_.left(late.frameEnd), true, false));
        // What follows it is judged as after any answer.
        enterAfterAnswer(collected_.mid(late.frameEnd));
        return true;
    }
    return false;
}

void Line::onQuiet() {
    if (phase_ == Phase::OnWire && holding_) {
        if (bytesWaiting() > 0) takeBytes();
        if (phase_ == Phase::OnWire && holding_) endHold();
        return;
    }
    if (phase_ != Phase::AfterAnswer && phase_ != Phase::AfterTimeout) return;
    if (WireTime::now().monoUs < settleBoundUs_ && bytesWaiting() > 0) {
        takeBytes(); // fetched quietly: what the driver holds is part of the settling
        if (phase_ == Phase::Free || quiet_.isActive()) return;
    }
    // Woken a little early, or the bytes taken changed nothing: asks again or settles.
    waitQuiet();
}

void Line::settle() {
    if (phase_ == Phase::AfterAnswer) publishFurtherAnswers();
    countNoise(int(collected_.size()));
    collected_.clear();
    endAfter();
}

void Line::publishFurtherAnswers() {
    // After an answer, every further whole answer to the same request is one its sensor owed
    // from before (late: it was held up and answers its backlog in order) or a second sensor's
    // at the address (extra). Bounded by the bytes kept.
    bool further = false;
    while (!collected_.isEmpty()) {
        Reading again = judgeReply(current_.request.bytes, collected_);
        qsizetype owedAt = -1;
        for (qsizetype i = 0; i < owed_.size() && owedAt < 0; ++i) {
            const Reading r = judgeReply(owed_.at(i).request.bytes, collected_);
            if (answered(r) && (!answered(again) || r.frameEnd <= again.frameEnd)) {
                owedAt = i;
                again = r;
            }
        }
        if (!answered(again)) break;
        further = true;
        again.replyReceived = lastRead_;
        const QByteArray frame = collected_.left(again.frameEnd);
        collected_.remove(0, again.frameEnd);
        if (owedAt >= 0) {
            const Pending owed = owed_.at(owedAt);
            owed_.remove(0, owedAt + 1);
            again.requestSent = owed.sentAt;
            feed_.publish(transactionOf(owed, again, frame, true, false));
            continue;
        }
        again.requestSent = sentAt_;
        if (std::exchange(copyUnsure_, false) && frame == current_.request.bytes) {
            // The write's first copy was the adapter's after all, and this one the sensor's:
            // the answer stands, and it is no second sensor.
            echoBytes_ += quint64(frame.size());
            noteEcho();
            continue;
        }
        const Transaction t = feed_.publish(transactionOf(current_, again, frame, false, true));
        emit extraAnswer(current_.ticket, t);
    }
    // An answer with nothing behind it: its sensor is not behind with any other.
    if (!further) owed_.clear();
}

void Line::endAfter(bool startNow) {
    phase_ = Phase::Free;
    quiet_.stop();
    collected_.clear();
    emit settled(current_.ticket);
    // The line is quiet and whoever queued the next request has had its turn: it goes now, not
    // a turn of the event loop later.
    if (startNow && !nextScheduled_)
        startNext();
    else
        scheduleNext();
    if (!busy()) emit idle();
}

void Line::failQueued() {
    owed_.clear();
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

void Line::takeEcho() {
    if (echoTaken_) return;
    const QByteArray& request = current_.request.bytes;
    if (request.isEmpty()) return;
    // The first whole copy of the request, wherever it stands: noise may come ahead of it.
    const qsizetype at = collected_.indexOf(request);
    if (at < 0) return;
    echoTaken_ = true;
    if (!copyIsEcho()) {
        // The sensor's answer: judged as such.
        // Before the adapter is known, whatever the setting says: off is a belief about the
        // adapter, and a copy believed too soon would make the answer behind it a second one.
        copyUnsure_ = heard_ == Heard::Nothing;
        copyTimed_ = soonestAnswerUs() > 0;
        return;
    }
    collected_.remove(at, request.size());
    attemptEcho_ += int(request.size());
    echoBytes_ += quint64(request.size());
    qCDebug(lcLine) << "dropped" << request.size() << "echo bytes";
    noteEcho();
}

void Line::noteEcho() {
    const bool found = heard_ != Heard::Echo;
    heard_ = Heard::Echo;
    if (found && echo_ == LineEcho::Auto) emit echoFound();
}

bool Line::copyIsEcho() const {
    // Once the adapter was heard returning a request, its copies are dropped whatever the
    // setting: off only says what to expect until the line shows otherwise.
    if (echo_ == LineEcho::On || heard_ == Heard::Echo) return true;
    // A read's or an address request's answer has another shape than the request itself.
    if (expectedReply(current_.request.bytes).kind != RequestKind::Write) return true;
    // A write is answered by its own bytes: the copy is the answer once the adapter is known
    // to be silent, or when it came too late to be the adapter's.
    if (heard_ == Heard::Silent) return false;
    return microsBetween(sentAt_, lastRead_) < soonestAnswerUs();
}

qint64 Line::soonestAnswerUs() const {
    // Only a local device is timed by the line's own stamps at the line's own rate.
    const QString device = port_ ? port_->devicePath() : QString();
    const auto settings = portSettings();
    if (device.isEmpty() || !settings || settings->baud <= 0) return 0;
    const QByteArray& request = current_.request.bytes;
    qint64 characters = expectedReply(request).length;
    // A pseudo-terminal has no rate: the request reaches the far end at once. On a real
    // device it is on the wire for its own characters before any answer can start.
    const QString real = QFileInfo(device).canonicalFilePath();
    if (!(real.isEmpty() ? device : real).startsWith(QLatin1String("/dev/pts/")))
        characters += request.size();
    // The framing's whole character, at any rate: the wire takes that long whatever the gaps.
    return characters * characterMicros(*settings);
}

void Line::countNoise(int bytes) {
    if (bytes <= 0) return;
    noiseBytes_ += quint64(bytes);
    emit noise(bytes);
}
