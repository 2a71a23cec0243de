/*
 * Keeps a serial control's port, settings and input in memory and signals changes as a live line
 * would: openChanged when the state really changes, bytesArrived on input, onComm for events.
 * Calls are logged before they take effect, and a name in failing makes them fail with the state
 * untouched. Writes and receives are also time-stamped. The receive event goes through
 * checkThreshold(), which queues it, and raise(), which sets the code that commEvent() returns.
 */
#include "fakeserialcontrol.h"

#include "hex.h"

#include <QMetaObject>

namespace {
QString hex(const QByteArray& bytes) {
    return hexText(bytes);
}
} // namespace

bool FakeSerialControl::record(const QString& name, const QString& value) {
    calls << name + QLatin1Char('=') + value;
    return !failing.contains(name);
}

bool FakeSerialControl::recordGet(const QString& name) const {
    // The log has to grow from const getters, hence the cast; the object itself must not be
    // declared const.
    const_cast<FakeSerialControl*>(this)->calls << name + QLatin1Char('?');
    return !failing.contains(name);
}

bool FakeSerialControl::setCommPort(int16_t port) {
    // Logged first, so a port outside 1 to 255, or a change while open, is refused but still
    // visible in calls.
    if (!record("CommPort", QString::number(port)) || port < 1 || port > 255 || open_) return false;
    port_ = port;
    return true;
}

std::optional<int16_t> FakeSerialControl::commPort() const {
    if (!recordGet("CommPort")) return std::nullopt;
    return port_;
}

bool FakeSerialControl::setSettings(const QString& settings) {
    // A string parseSettings() rejects leaves the previous settings in force.
    if (!record("Settings", settings) || !parseSettings(settings)) return false;
    settings_ = settings;
    return true;
}

bool FakeSerialControl::setPortOpen(bool open) {
    if (!record("PortOpen", open ? "1" : "0")) return false;
    if (open && (open_ || unopenable.contains(port_))) return false;
    // Closing a closed port succeeds without a signal. The buffer is emptied before openChanged
    // goes out, so its listeners see the final state.
    const bool changed = open_ != open;
    open_ = open;
    if (!open) inBuffer_.clear();
    if (changed) emit openChanged(open);
    return true;
}

std::optional<bool> FakeSerialControl::portOpen() const {
    if (!recordGet("PortOpen")) return std::nullopt;
    return open_;
}

bool FakeSerialControl::setInputMode(int16_t mode) {
    if (!record("InputMode", QString::number(mode))) return false;
    inputMode_ = mode;
    return true;
}

bool FakeSerialControl::setInputLen(int16_t len) {
    return record("InputLen", QString::number(len));
}

bool FakeSerialControl::setInBufferCount(int16_t n) {
    if (!record("InBufferCount", QString::number(n))) return false;
    if (n == 0) inBuffer_.clear();
    return true;
}

bool FakeSerialControl::setOutBufferCount(int16_t n) {
    return record("OutBufferCount", QString::number(n));
}

bool FakeSerialControl::setSThreshold(int16_t n) {
    return record("SThreshold", QString::number(n));
}

bool FakeSerialControl::setRThreshold(int16_t n) {
    if (!record("RThreshold", QString::number(n))) return false;
    rThreshold_ = n;
    // A threshold set after the bytes arrived still has to produce its event.
    checkThreshold();
    return true;
}

bool FakeSerialControl::setOutput(const QByteArray& bytes) {
    if (onOutput) onOutput();
    // On a closed port the frame appears in calls only; written and wrote_ keep to frames that
    // went out.
    if (!record("Output", hex(bytes)) || !open_) return false;
    written << bytes;
    wrote_ = WireTime::now();
    return true;
}

std::optional<QByteArray> FakeSerialControl::input() {
    if (!recordGet("Input")) return std::nullopt;
    QByteArray out;
    // The swap hands over all waiting bytes and leaves the buffer empty in one step.
    out.swap(inBuffer_);
    return out;
}

std::optional<int16_t> FakeSerialControl::commEvent() const {
    if (!recordGet("CommEvent")) return std::nullopt;
    return event_;
}

void FakeSerialControl::receive(const QByteArray& bytes) {
    inBuffer_ += bytes;
    read_ = WireTime::now();
    // This only queues the event, so bytesArrived is emitted before onComm. If a listener takes
    // the bytes there, the check in the queued call finds too few and raises nothing.
    checkThreshold();
    emit bytesArrived();
}

QString FakeSerialControl::lineDescription() const {
    if (!open_) return QString();
    return QStringLiteral("COM%1 → /dev/fake · %2").arg(port_).arg(settingsLabel(settings_));
}

void FakeSerialControl::raise(int16_t code) {
    event_ = code;
    emit onComm();
}

void FakeSerialControl::checkThreshold() {
    // One pending event covers later arrivals too; a threshold of 0 or less turns events off.
    if (rThreshold_ <= 0 || inBuffer_.size() < rThreshold_ || eventQueued_) return;
    eventQueued_ = true;
    // Delivered from the event loop, after the handler that armed the threshold returned.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Reset ahead of raise(), so that a handler arming the threshold again is not blocked
            // by the flag.
            eventQueued_ = false;
            if (rThreshold_ > 0 && inBuffer_.size() >= rThreshold_) raise(CommEventCode::Receive);
        },
        Qt::QueuedConnection);
}
