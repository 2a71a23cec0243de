#include "linepoller.h"

#include "backoff.h"
#include "lineport.h"
#include "transaction.h"
#include "transactionfeed.h"

#include <QDateTime>
#include <QHash>
#include <utility>

LinePoller::LinePoller(const LineConfig& config, QObject* parent)
    : QObject(parent), config_(config), port_(new LinePort(config, this)) {
    clock_.start();
    for (const SensorConfig& s : config.sensors)
        sensors_.append({s});
    wake_.setSingleShot(true);
    wake_.setTimerType(Qt::PreciseTimer);
    connect(&wake_, &QTimer::timeout, this, &LinePoller::pump);
    announce_.setSingleShot(true);
    announce_.setInterval(0);
    connect(&announce_, &QTimer::timeout, this, &LinePoller::announceAll);
    connect(port_, &LinePort::openChanged, this, &LinePoller::onOpenChanged);
    connect(port_, &LinePort::completed, this,
            [this](quint64 ticket, const Transaction& t, int) { onCompleted(ticket, t); });
    connect(port_->feed(), &TransactionFeed::finished, this, [this](const Transaction& t) {
        if (!t.late || t.origin != Origin::Gateway) return;
        const int index = recentTickets_.value(t.ticket, -1);
        if (index < 0 || index >= sensors_.size()) return;
        SensorReading r = sensorReadingFrom(sensors_[index].config.id, config_.name, t.reading,
                                            QDateTime::currentDateTimeUtc());
        r.co2Ppm.reset();
        r.temperatureC.reset();
        r.humidityPct.reset();
        r.pressureKpa.reset();
        emit lateReply(r);
    });
}

LinePoller::~LinePoller() = default;

bool LinePoller::lineOpen() const {
    return port_->isOpen();
}

qint64 LinePoller::sensorBackoffMs(int failures, int periodMs) {
    if (failures < OfflineAfterFailures) return periodMs;
    return backoffMs(periodMs, MaxBackoffMs, failures - OfflineAfterFailures + 1);
}

qint64 LinePoller::reopenBackoffMs(int failedOpens) {
    if (failedOpens <= 0) return 0;
    return backoffMs(LinePort::FirstReopenMs, LinePort::MaxReopenMs, failedOpens - 1);
}

void LinePoller::start() {
    running_ = true;
    const qint64 now = clock_.elapsed();
    for (SensorState& s : sensors_)
        s.dueMs = now;
    port_->open();
}

void LinePoller::startOnce() {
    once_ = true;
    start();
}

void LinePoller::stop() {
    // Polls already answered are handed on before the line closes: none is lost.
    announce_.stop();
    announceAll();
    running_ = false;
    wake_.stop();
    port_->close();
}

void LinePoller::setSensors(const QList<SensorConfig>& sensors) {
    // Finished polls go out under the sensors they belong to, before the indices change.
    announce_.stop();
    announceAll();
    QList<SensorState> next;
    QHash<int, int> moved; // old index -> new index
    const qint64 now = clock_.elapsed();
    for (const SensorConfig& c : sensors) {
        int old = -1;
        for (int i = 0; i < sensors_.size() && old < 0; ++i)
            if (sensors_[i].config.id == c.id && sensors_[i].config.address == c.address) old = i;
        if (old >= 0) {
            moved.insert(old, int(next.size()));
            SensorState s = sensors_[old];
            s.config = c;
            next.append(s);
        } else {
            SensorState s{c};
            s.dueMs = now;
            next.append(s);
        }
    }
    current_ = current_ >= 0 ? moved.value(current_, -1) : -1;
    if (current_ < 0) ticket_ = 0;
    QMap<quint64, int> tickets;
    for (auto it = recentTickets_.cbegin(); it != recentTickets_.cend(); ++it)
        if (moved.contains(it.value())) tickets.insert(it.key(), moved.value(it.value()));
    recentTickets_ = tickets;
    sensors_ = next;
    config_.sensors = sensors;
    if (running_) pump();
}

void LinePoller::onOpenChanged(bool open) {
    if (open) {
        reportOpen(true, QString());
        const qint64 now = clock_.elapsed();
        for (SensorState& s : sensors_)
            s.dueMs = qMin(s.dueMs, now);
        pump();
        return;
    }
    // The poll on the line, if any, is given up: the engine ends it with no reply, unseen.
    current_ = -1;
    ticket_ = 0;
    wake_.stop();
    const QString why = port_->problem();
    reportOpen(false, why);
    if (once_ || !running_) {
        port_->giveUp(); // one round only: not opened again
        if (once_) failAllOnce(why);
        return;
    }
    // The port reopens it by itself, and says so once it is back.
    for (SensorState& s : sensors_)
        setAvailability(s, false, QStringLiteral("line %1: %2").arg(config_.name, why));
}

void LinePoller::reportOpen(bool open, const QString& why) {
    // Once per change: a line that stays away is tried again and again without a word.
    const int state = open ? 1 : 0;
    if (reportedOpen_ == state) return;
    reportedOpen_ = state;
    emit lineOpenChanged(config_.name, open, why);
}

void LinePoller::pump() {
    if (!running_ || !port_->isOpen() || current_ >= 0) return;
    int next = -1;
    for (int i = 0; i < sensors_.size(); ++i) {
        if (once_ && sensors_[i].polledOnce) continue;
        if (next < 0 || sensors_[i].dueMs < sensors_[next].dueMs) next = i;
    }
    if (next < 0) return;
    const qint64 now = clock_.elapsed();
    if (sensors_[next].dueMs > now) {
        wake_.start(int(sensors_[next].dueMs - now));
        return;
    }
    current_ = next;
    ticket_ = port_->submit(measurementRequest(sensors_[next].config.address));
    recentTickets_.insert(ticket_, next);
    while (recentTickets_.size() > RecentTickets)
        recentTickets_.erase(recentTickets_.begin());
}

void LinePoller::onCompleted(quint64 ticket, const Transaction& t) {
    if (ticket != ticket_ || current_ < 0) return;
    const int index = current_;
    SensorState& s = sensors_[index];
    current_ = -1;
    ticket_ = 0;
    const SensorReading r =
        sensorReadingFrom(s.config.id, config_.name, t.reading, QDateTime::currentDateTimeUtc());
    const qint64 now = clock_.elapsed();
    s.polledOnce = true;
    if (r.ok()) {
        s.failures = 0;
        // Keeps its rhythm; a slot already past (a slow line) is dropped, not caught up.
        s.dueMs += s.config.periodMs;
        if (s.dueMs < now) s.dueMs = now;
    } else {
        ++s.failures;
        s.dueMs = s.failures >= OfflineAfterFailures
                      ? now + sensorBackoffMs(s.failures, s.config.periodMs)
                      : qMax(now, s.dueMs + s.config.periodMs);
    }
    // The next request is queued on the line first, and the reading handed on after the line
    // has sent it (a zero timer runs after the events the line posts to itself): its storing
    // and publishing then overlap the next poll on the wire instead of holding the line idle.
    pump();
    announcements_.append({index, r, s.failures});
    if (!announce_.isActive()) announce_.start();
}

void LinePoller::announceAll() {
    const QList<Announcement> due = std::exchange(announcements_, {});
    for (const Announcement& a : due)
        announce(a.index, a.reading, a.failures);
}

void LinePoller::announce(int index, const SensorReading& r, int failures) {
    SensorState& s = sensors_[index];
    // The reading first, then what it changes: the poll that marks a sensor offline is seen
    // before the news.
    emit polled(r);
    if (r.ok())
        setAvailability(s, true, QString());
    else if (failures >= OfflineAfterFailures)
        setAvailability(s, false,
                        QStringLiteral("%1 failed polls in a row, the last: %2")
                            .arg(failures)
                            .arg(verdictKey(r.verdict)));
    if (once_) checkOnceDone();
}

void LinePoller::setAvailability(SensorState& s, bool online, const QString& why) {
    using A = SensorState::Availability;
    const A want = online ? A::Online : A::Offline;
    if (s.availability == want) return;
    s.availability = want;
    emit availabilityChanged(s.config.id, online, why);
}

void LinePoller::failAllOnce(const QString& why) {
    Q_UNUSED(why);
    for (SensorState& s : sensors_) {
        if (s.polledOnce) continue;
        s.polledOnce = true;
        SensorReading r;
        r.sensorId = s.config.id;
        r.line = config_.name;
        r.time = QDateTime::currentDateTimeUtc();
        r.verdict = Verdict::NoReply;
        emit polled(r);
    }
    checkOnceDone();
}

void LinePoller::checkOnceDone() {
    if (onceFinished_) return;
    for (const SensorState& s : sensors_)
        if (!s.polledOnce) return;
    onceFinished_ = true;
    running_ = false;
    emit onceDone();
}
