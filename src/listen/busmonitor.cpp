#include "busmonitor.h"

BusMonitor::BusMonitor(Transport* port, QObject* parent)
    : QObject(parent), line_(port), framer_([this](const HeardFrame& f) { onFrame(f); }),
      pairer_([this](const Transaction& t) { feed_.publish(t); }) {
    connectParts();
}

BusMonitor::BusMonitor(Line* line, QObject* parent)
    : QObject(parent), line_(line), framer_([this](const HeardFrame& f) { onFrame(f); }),
      pairer_([this](const Transaction& t) { feed_.publish(t); }) {
    connectParts();
}

void BusMonitor::connectParts() {
    deadline_.setSingleShot(true);
    deadline_.setTimerType(Qt::PreciseTimer);
    connect(&line_, &ListeningLine::heard, this, &BusMonitor::onHeard);
    connect(&silence_, &QuietClock::timeout, this, &BusMonitor::onSilence);
    connect(&deadline_, &QTimer::timeout, this, &BusMonitor::onDeadline);
}

BusMonitor::~BusMonitor() = default;

bool BusMonitor::start() {
    if (const auto timing = lineTiming(line_.settings())) framer_.setTiming(*timing);
    if (!line_.start()) return false;
    droppedAtStart_ = line_.droppedInput();
    return true;
}

void BusMonitor::stop() {
    if (!line_.listening()) return;
    line_.takeWaiting();
    line_.stop();
    silence_.stop();
    deadline_.stop();
    framer_.silence();
    pairer_.finish();
}

quint64 BusMonitor::noiseBytes() const {
    return pairer_.noiseBytes() + (line_.droppedInput() - droppedAtStart_);
}

void BusMonitor::onHeard(const QByteArray& bytes, WireTime at) {
    framer_.feed(bytes, at);
    if (framer_.waiting() > 0) silence_.start(framer_.timing().frameGapUs());
    armDeadline();
}

void BusMonitor::onFrame(const HeardFrame& frame) {
    pairer_.frame(frame);
    const quint64 noise = noiseBytes();
    if (noise != noiseSeen_) {
        emit this->noise(int(noise - noiseSeen_));
        noiseSeen_ = noise;
    }
}

void BusMonitor::onSilence() {
    // Bytes the driver holds unannounced are no silence.
    line_.takeWaiting();
    if (framer_.waiting() == 0) return;
    const qint64 quietUs = WireTime::now().monoUs - framer_.lastArrival().monoUs;
    if (quietUs < framer_.timing().frameGapUs()) {
        silence_.start(framer_.timing().frameGapUs() - quietUs);
        return;
    }
    framer_.silence();
    armDeadline();
}

void BusMonitor::onDeadline() {
    line_.takeWaiting();
    pairer_.expire(WireTime::now().monoUs);
    armDeadline();
}

void BusMonitor::armDeadline() {
    const qint64 deadline = pairer_.deadlineUs();
    if (deadline < 0) {
        deadline_.stop();
        return;
    }
    const qint64 leftUs = deadline - WireTime::now().monoUs;
    deadline_.start(int(qMax<qint64>(0, (leftUs + 999) / 1000)));
}
