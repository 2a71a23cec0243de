#include "busscan.h"

#include "judge.h"
#include "line.h"
#include "mbap.h"
#include "protocol.h"
#include "transactionfeed.h"
#include "transport.h"

#include <QMetaObject>

namespace {

constexpr int QueryBytes = 8;           // addr 03 0000 0002 CRC
constexpr int MeasurementReply = 9;     // addr 03 04 CO2 temperature CRC
constexpr int ScanMarginMs = 25;        // the sensor's turnaround, USB adapters, the scheduler
constexpr quint16 MeasurementCount = 2; // the window's default query

QByteArray measurementQuery(quint8 address) {
    return requestFrame(address, modbus::FnReadHolding, modbus::RegCo2, MeasurementCount);
}

// The window's address read: FA 25 02 00 00 01 CRC.
QByteArray addressRead() {
    return requestFrame(modbus::AnyDeviceAddress, modbus::FnAddressRead, modbus::RegAddressRead, 1);
}

} // namespace

int derivedScanTimeoutMs(qint32 baud, const LineFraming& framing) {
    if (baud <= 0) return Line::DefaultTimeoutMs;
    const qint64 bits = qint64(QueryBytes + MeasurementReply) * framing.bitsPerCharacter();
    const int frameMs = int((bits * 1000 + baud - 1) / baud); // rounded up
    return frameMs + ScanMarginMs;
}

BusScan::BusScan(Line* line, QObject* parent) : QObject(parent), line_(line) {
    connect(line_, &Line::completed, this, &BusScan::onCompleted);
    connect(line_, &Line::extraAnswer, this, &BusScan::onExtra);
    connect(line_, &Line::settled, this, &BusScan::onSettled);
    connect(&line_->feed(), &TransactionFeed::finished, this, &BusScan::onPublished);
}

BusScan::~BusScan() = default;

QList<qint32> BusScan::baudsToTry(const QList<qint32>& bauds) const {
    // Asking again at another rate would only ask the same sensors again.
    if (line_->port() && line_->port()->rateSetElsewhere()) return {NoRate};
    return bauds;
}

int BusScan::plannedTries(const ScanPlan& plan) const {
    const int addresses = qMax(0, plan.toAddress - plan.fromAddress + 1);
    const QList<qint32> bauds = baudsToTry(plan.bauds);
    const int framings = bauds == QList<qint32>{NoRate} ? 1 : qMax(1, int(plan.framings.size()));
    return addresses * int(bauds.size()) * framings;
}

bool BusScan::start(const ScanPlan& plan) {
    QList<Try> tries;
    const int from = qBound(1, plan.fromAddress, int(modbus::LastSettableAddress));
    const int to = qBound(1, plan.toAddress, int(modbus::LastSettableAddress));
    const auto current = parseLineSettings(line_->port() ? line_->port()->settings() : QString());
    const LineFraming own = current ? current->framing : LineFraming{};
    // A line whose rate is set elsewhere has its framing set there too.
    const QList<LineFraming> framings =
        plan.framings.isEmpty() || baudsToTry(plan.bauds) == QList<qint32>{NoRate}
            ? QList<LineFraming>{own}
            : plan.framings;
    for (qint32 baud : baudsToTry(plan.bauds)) {
        for (const LineFraming& framing : framings) {
            const int timeout =
                plan.timeoutMs > 0 ? plan.timeoutMs : derivedScanTimeoutMs(baud, framing);
            for (int address = from; address <= to; ++address)
                tries.append(
                    {baud, quint8(address), measurementQuery(quint8(address)), timeout, framing});
        }
    }
    return begin(tries, plan.retries, false);
}

bool BusScan::startIdentify(const QList<qint32>& bauds, int timeoutMs) {
    QList<Try> tries;
    const auto current = parseLineSettings(line_->port() ? line_->port()->settings() : QString());
    const LineFraming own = current ? current->framing : LineFraming{};
    for (qint32 baud : baudsToTry(bauds))
        tries.append({baud, modbus::AnyDeviceAddress, addressRead(),
                      timeoutMs > 0 ? timeoutMs : derivedScanTimeoutMs(baud, own), own});
    return begin(tries, 0, true);
}

bool BusScan::begin(QList<Try> tries, int retries, bool identify) {
    if (running_) return false; // one scan at a time; cancel() the one on the line first
    if (!line_->hold(Origin::Scan)) return false;
    tries_ = std::move(tries);
    retries_ = qMax(0, retries);
    identify_ = identify;
    next_ = 0;
    done_ = 0;
    ticket_ = 0;
    cancelled_ = false;
    unsettled_.reset();
    stopAfterSettle_ = false;
    findings_.clear();
    tryOfTicket_.clear();
    skipped_.clear();
    running_ = true;
    // From the event loop, so whoever started the scan has connected before anything comes.
    QMetaObject::invokeMethod(this, &BusScan::sendNext, Qt::QueuedConnection);
    return true;
}

void BusScan::cancel() {
    if (!running_) return;
    cancelled_ = true;
    if (ticket_ == 0) QMetaObject::invokeMethod(this, &BusScan::sendNext, Qt::QueuedConnection);
    // Otherwise the try on the line ends by its reply or its timeout, and onCompleted ends.
}

bool BusScan::running() const {
    return running_;
}

int BusScan::triesDone() const {
    return done_;
}

int BusScan::triesTotal() const {
    return int(tries_.size());
}

qint64 BusScan::tryMs(int timeoutMs) const {
    // A silent attempt: its timeout, then the line's late guard. An answered one: its reply,
    // then the listening for a second answer (as long as the timeout, and as the reply took).
    // A turnaround gap longer than that is what the line waits after an answer instead.
    const int guard = line_->lateGuardMs() >= 0 ? line_->lateGuardMs() : timeoutMs;
    return qint64(timeoutMs) + qMax(qMax(guard, timeoutMs), line_->guardMs());
}

qint64 BusScan::msLeft() const {
    qint64 ms = 0;
    for (int i = done_; i < tries_.size(); ++i)
        ms += tryMs(tries_.at(i).timeoutMs) * (1 + retries_);
    return ms;
}

QList<ScanFinding> BusScan::findings() const {
    return findings_;
}

void BusScan::sendNext() {
    if (!running_ || ticket_ != 0) return;
    if (cancelled_) {
        end(true);
        return;
    }
    if (next_ >= tries_.size()) {
        end(false);
        return;
    }
    const Try& attempt = tries_.at(next_++);
    LineRequest r;
    r.bytes = attempt.request;
    r.origin = Origin::Scan;
    r.timeoutMs = attempt.timeoutMs;
    r.retries = retries_;
    // Listened to as long again: a second sensor at this address may answer as a frame of its
    // own well after the first, and is to be caught here rather than at the next address.
    r.secondAnswerMs = attempt.timeoutMs;
    if (attempt.baud != NoRate) r.settings = lineSettings(attempt.baud, attempt.framing);
    completed_ = false;
    ticket_ = line_->submit(r);
    tryOfTicket_.insert(ticket_, next_ - 1);
}

namespace {
// Exceptions 0x0A and 0x0B are a Modbus TCP gateway's own word that nobody answered behind it:
// no sensor's reply, so no finding, late or not.
bool gatewayOnly(const Reading& r) {
    return r.verdict == Verdict::Exception && (r.exceptionCode == mbap::GatewayPathUnavailable ||
                                               r.exceptionCode == mbap::GatewayTargetFailed);
}
} // namespace

ScanFinding BusScan::findingOf(const Try& attempt, const Transaction& t) const {
    ScanFinding f;
    const Reading& r = t.reading;
    f.address = attempt.address;
    f.baud = attempt.baud;
    f.framing = attempt.framing;
    f.verdict = r.verdict;
    f.doubtful = !r.ok();
    f.request = t.request;
    f.reply = t.reply;
    const qint64 us = r.replyMicros();
    f.replyMs = us >= 0 ? double(us) / 1000.0 : 0;
    if (identify_) {
        // The sensor names its address in the reply; without a clean one it is not known.
        f.address = r.ok() && !r.registers.isEmpty() ? quint8(r.registers.first()) : 0;
    } else if (r.ok() && !r.registers.isEmpty()) {
        f.co2 = int(r.registers.first());
    }
    return f;
}

void BusScan::onCompleted(quint64 ticket, const Transaction& t, int attempts) {
    if (ticket != ticket_ || !running_) return;
    completed_ = true;
    const Try& attempt = tries_.at(next_ - 1);
    if (attempts == 0) {
        // The line refuses this rate: none of its tries can go out.
        skipped_.append(attempt.baud);
        ++done_;
        while (next_ < tries_.size() && tries_.at(next_).baud == attempt.baud) {
            ++next_;
            ++done_;
        }
        return; // settled() follows at once
    }
    ++done_;
    // Anything that came back is reported: a clean answer, and one that is not (a bad CRC, an
    // exception, another address, a part of a frame) as doubtful rather than dropped.
    if (!t.reply.isEmpty() && !gatewayOnly(t.reading)) {
        unsettled_ = findingOf(attempt, t);
        stopAfterSettle_ = identify_ && !unsettled_->doubtful;
    }
}

void BusScan::onPublished(const Transaction& t) {
    // A late reply comes with the ticket of the try it answers, while the line waits out its
    // guard after that try: it belongs to that address, whatever is asked next.
    if (!t.late || t.extra || !running_ || gatewayOnly(t.reading)) return;
    const auto tried = tryOfTicket_.constFind(t.ticket);
    if (tried == tryOfTicket_.cend()) return; // not the scan's
    if (t.ticket != ticket_) {
        // An earlier try's answer, come while a later one settles: listed at its own address
        // at once, unless that address has been listed already.
        ScanFinding f = findingOf(tries_.at(*tried), t);
        f.late = true;
        f.doubtful = true;
        for (const ScanFinding& known : std::as_const(findings_))
            if (known.address == f.address && known.baud == f.baud && known.framing == f.framing)
                return;
        findings_.append(f);
        emit found(f);
        return;
    }
    const Try& attempt = tries_.at(next_ - 1);
    // An answer within the timeout (a retry's, or a clean one before a late echo of an
    // earlier attempt) says more than a late one.
    if (unsettled_ && !unsettled_->doubtful) return;
    ScanFinding f = findingOf(attempt, t);
    f.late = true;
    f.doubtful = true; // the timeout would miss it: not a clean answer to this scan
    if (unsettled_) f.secondAnswer = unsettled_->secondAnswer;
    unsettled_ = f;
    // A lone sensor named its address, if late: it is found, at this rate.
    stopAfterSettle_ = identify_ && t.reading.ok();
}

void BusScan::onExtra(quint64 ticket) {
    if (ticket != ticket_ || !unsettled_) return;
    unsettled_->secondAnswer = true;
    unsettled_->doubtful = true;
    stopAfterSettle_ = false; // two sensors answer the address read: not one alone
}

void BusScan::onSettled(quint64 ticket) {
    // The line settles between the attempts of a try with retries too: the try is over only
    // once its last attempt has been judged.
    if (ticket != ticket_ || !running_ || !completed_) return;
    ticket_ = 0;
    if (unsettled_) {
        findings_.append(*unsettled_);
        emit found(*unsettled_);
        unsettled_.reset();
    }
    if (stopAfterSettle_) {
        done_ = triesTotal();
        next_ = int(tries_.size());
    }
    emit progress(done_, triesTotal(), msLeft());
    sendNext();
}

void BusScan::end(bool cancelled) {
    running_ = false;
    ticket_ = 0;
    line_->release(Origin::Scan); // at the settings the line had before the scan
    emit finished(cancelled);
}
