/*
 * Runs the polling of several CO2 sensors over one shared line. A timer starts each round, which
 * queues one request per address, and the line's completed signal brings the replies back one by
 * one to update that sensor's state. Three flags steer it: running_ says polling is wanted,
 * holdsLine_ that the line is still ours, lost_ that the loss has been announced. running_ falls
 * first on a stop and holdsLine_ follows once no request is left, so start, stop, rounds and
 * replies can interleave in the event loop without giving the line up early.
 */
#include "multipoller.h"

#include "judge.h"
#include "line.h"
#include "protocol.h"
#include "transactionrecord.h"
#include "transport.h"

#include <QScopeGuard>

namespace {

// addr 03 00 00 00 01: the CO2 register alone, the least time on a shared line.
QByteArray co2Request(int address) {
    return requestFrame(uint8_t(address), modbus::FnReadHolding, modbus::RegCo2, 1);
}

double seconds(const WireTime& at) {
    return double(at.monoUs) / 1e6;
}

} // namespace

// A reply stamped after `now` would give a negative age, so the result is held at 0. A value
// stamped 2,500,000 µs before `now` is 2.5 s old.
std::optional<double> SensorState::ageSec(const WireTime& now) const {
    if (!co2 || !co2At.isValid()) return std::nullopt;
    return std::max(0.0, double(now.monoUs - co2At.monoUs) / 1e6);
}

StabilityVerdict SensorState::stabilityAt(const WireTime& now) {
    return stability.verdict(seconds(now));
}

MultiPoller::MultiPoller(Line* line, QObject* parent) : QObject(parent), line_(line) {
    tick_.setTimerType(Qt::PreciseTimer);
    connect(&tick_, &QTimer::timeout, this, &MultiPoller::round);
    connect(line_, &Line::completed, this, &MultiPoller::onCompleted);
    if (line_->port())
        connect(line_->port(), &Transport::openChanged, this, &MultiPoller::onOpenChanged);
}

bool MultiPoller::busy() const {
    return line_->pending(Origin::MultiPoll);
}

MultiPoller::~MultiPoller() = default;

bool MultiPoller::setAddresses(const QList<int>& addresses) {
    // Tests holdsLine_ and not running_: after stop() a last reply may still arrive, and it must
    // be booked to the list it was asked for.
    if (holdsLine_) return false;
    sensors_.clear();
    for (const int a : addresses) {
        SensorState s;
        s.address = a;
        s.stability.setLimits(limits_);
        sensors_ << s;
    }
    return true;
}

QList<int> MultiPoller::addresses() const {
    QList<int> list;
    for (const SensorState& s : sensors_)
        list << s.address;
    return list;
}

void MultiPoller::setPeriodMs(int ms) {
    periodMs_ = std::clamp(ms, MinPeriodMs, MaxPeriodMs);
    // Restarting a running timer begins a full new period from now; a stopped poller just keeps
    // the value for start().
    if (tick_.isActive()) tick_.start(periodMs_);
}

void MultiPoller::setReplyTimeoutMs(int ms) {
    timeoutMs_ = qMax(1, ms);
}

void MultiPoller::setStabilityLimits(const StabilityLimits& limits) {
    limits_ = limits;
    for (SensorState& s : sensors_)
        s.stability.setLimits(limits);
}

SensorState* MultiPoller::sensor(int address) {
    for (SensorState& s : sensors_)
        if (s.address == address) return &s;
    return nullptr;
}

StabilityVerdict MultiPoller::stabilityAt(int index, const WireTime& now) {
    if (index < 0 || index >= sensors_.size()) return {};
    return sensors_[index].stabilityAt(now);
}

bool MultiPoller::start() {
    if (running_) return true;
    if (sensors_.isEmpty() || !line_->hold(Origin::MultiPoll)) return false;
    running_ = true;
    holdsLine_ = true;
    lost_ = false;
    emit started();
    tick_.start(periodMs_);
    // The first round now, yet from the event loop: the caller finishes what it does first.
    QMetaObject::invokeMethod(this, &MultiPoller::round, Qt::QueuedConnection);
    return true;
}

void MultiPoller::stop() {
    if (!running_) return;
    running_ = false;
    lost_ = false;
    tick_.stop();
    line_->cancelQueued(Origin::MultiPoll);
    // With a request still on the line the release waits for onCompleted(); with none, no reply
    // would come to trigger it, so it happens here.
    if (!busy()) onIdle();
}

void MultiPoller::round() {
    if (!running_) return;
    if (busy() || !lineUsable()) {
        ++skipped_;
        return;
    }
    ++rounds_;
    for (const SensorState& s : sensors_) {
        LineRequest r;
        r.bytes = co2Request(s.address);
        r.origin = Origin::MultiPoll;
        r.timeoutMs = timeoutMs_;
        line_->submit(r);
    }
}

void MultiPoller::onCompleted(quint64, const Transaction& t, int) {
    if (t.origin != Origin::MultiPoll || t.request.isEmpty()) return;
    // The last request of a stopped poll gives the line back once it is done.
    const auto idleAfter = qScopeGuard([this] {
        if (!running_ && !busy()) onIdle();
    });
    // The address is taken from the request, so an attempt without a reply still counts for its
    // sensor.
    const int address = uint8_t(t.request.at(0));
    const int index = [&] {
        for (int i = 0; i < sensors_.size(); ++i)
            if (sensors_[i].address == address) return i;
        return -1;
    }();
    if (index < 0) return;
    SensorState& s = sensors_[index];
    ++s.polls;
    s.lastVerdict = t.reading.verdict;
    if (!t.reply.isEmpty()) s.lastReplyAt = endedAt(t);
    if (const auto ppm = co2Ppm(t)) {
        s.co2 = *ppm;
        s.co2At = endedAt(t);
        s.stability.add(seconds(s.co2At), double(*ppm));
    } else {
        ++s.errors;
    }
    emit sensorChanged(index);
    // The rest of a round on a line that went away ends at once with no reply: those
    // attempts are kept, and the loss is said once.
    if (running_) lineUsable();
}

bool MultiPoller::lineUsable() {
    const Transport* port = line_->port();
    if (!port) return true;
    // A network line still connecting is not lost: its outcome comes as openChanged.
    if (port->connecting()) return false;
    // A port that cannot say whether it is open counts as closed.
    if (port->portOpen().value_or(false)) return true;
    if (!lost_) {
        lost_ = true;
        emit lineLost(port->lineProblem());
    }
    return false;
}

void MultiPoller::onOpenChanged(bool open) {
    if (!running_) return;
    if (!open) {
        lineUsable();
        return;
    }
    // An opening that follows no announced loss needs no signal and no extra round; the timer
    // carries on.
    if (!lost_ || line_->port()->connecting()) return;
    lost_ = false;
    emit lineBack();
    QMetaObject::invokeMethod(this, &MultiPoller::round, Qt::QueuedConnection);
}

void MultiPoller::onIdle() {
    // May be reached twice for one stop, from stop() inside a sensorChanged slot and again from
    // the guard in onCompleted(); clearing holdsLine_ first lets the line go once and finished()
    // come once.
    if (running_ || !holdsLine_) return;
    holdsLine_ = false;
    line_->release(Origin::MultiPoll);
    emit finished();
}
