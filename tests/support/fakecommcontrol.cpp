/*
 * Plays a serial control whose whole state is a handful of members. Calls are logged by record()
 * or recordGet() before they are judged, so a refused one still shows in calls. Received bytes
 * gather in inBuffer_, which input() hands out and empties. receive() and setRThreshold() both end
 * in checkThreshold(), which leaves the event to the event loop, while finish() and raise() emit
 * onComm before they return.
 */
#include "fakecommcontrol.h"

#include "hex.h"

#include <QMetaObject>

bool FakeCommControl::record(const QString& name, const QString& value) {
    calls << name + QLatin1Char('=') + value;
    return !failing.contains(name);
}

bool FakeCommControl::recordGet(const QString& name) const {
    // Getters are const yet must log, so the cast lifts const; this holds only while the object
    // itself is not declared const.
    const_cast<FakeCommControl*>(this)->calls << name + QLatin1Char('?');
    return !failing.contains(name);
}

bool FakeCommControl::setCommPort(int16_t port) {
    if (!record("CommPort", QString::number(port)) || port < 1 || port > 255 || open_) return false;
    port_ = port;
    return true;
}

std::optional<int16_t> FakeCommControl::commPort() const {
    if (!recordGet("CommPort")) return std::nullopt;
    return port_;
}

bool FakeCommControl::setSettings(const QString& settings) {
    // Only the first field is checked: "9600,N,8,1" gives 9600 and passes, "x,N,8,1" gives 0 and
    // is refused.
    if (!record("Settings", settings) || settings.section(QLatin1Char(','), 0, 0).toInt() <= 0)
        return false;
    settings_ = settings;
    return true;
}

bool FakeCommControl::setPortOpen(bool open) {
    if (!record("PortOpen", open ? "1" : "0")) return false;
    // Opening an open port fails, but closing a closed one succeeds.
    if (open && (open_ || unopenable.contains(port_))) return false;
    open_ = open;
    if (!open) inBuffer_.clear();
    return true;
}

std::optional<bool> FakeCommControl::portOpen() const {
    if (!recordGet("PortOpen")) return std::nullopt;
    return open_;
}

bool FakeCommControl::setInputMode(int16_t mode) {
    if (!record("InputMode", QString::number(mode))) return false;
    inputMode_ = mode;
    return true;
}

bool FakeCommControl::setInputLen(int16_t len) {
    return record("InputLen", QString::number(len));
}

bool FakeCommControl::setInBufferCount(int16_t n) {
    if (!record("InBufferCount", QString::number(n))) return false;
    // Only 0 empties the buffer; other counts succeed and change nothing.
    if (n == 0) inBuffer_.clear();
    return true;
}

bool FakeCommControl::setOutBufferCount(int16_t n) {
    return record("OutBufferCount", QString::number(n));
}

bool FakeCommControl::setSThreshold(int16_t n) {
    return record("SThreshold", QString::number(n));
}

bool FakeCommControl::setRThreshold(int16_t n) {
    if (!record("RThreshold", QString::number(n))) return false;
    rThreshold_ = n;
    // Bytes already waiting may satisfy the new threshold.
    checkThreshold();
    return true;
}

bool FakeCommControl::setOutput(const QByteArray& bytes, Purpose purpose) {
    if (onOutput) onOutput();
    // An attempt on a closed port is logged but not added to written or purposes, which therefore
    // stay index for index in step.
    if (!record("Output", hexText(bytes)) || !open_) return false;
    written << bytes;
    purposes << purpose;
    return true;
}

std::optional<QByteArray> FakeCommControl::input() {
    if (!recordGet("Input")) return std::nullopt;
    QByteArray out;
    out.swap(inBuffer_);
    return out;
}

std::optional<int16_t> FakeCommControl::commEvent() const {
    if (!recordGet("CommEvent")) return std::nullopt;
    return event_;
}

void FakeCommControl::receive(const QByteArray& bytes) {
    inBuffer_ += bytes;
    checkThreshold();
}

void FakeCommControl::finish(const Transaction& t) {
    // Replaces unread bytes instead of appending to them. received_ is set only while raise()
    // runs, so a handler has to be connected directly to find it.
    inBuffer_ = t.reply;
    received_ = t;
    raise(Receive);
    received_.reset();
}

void FakeCommControl::raise(int16_t code) {
    event_ = code;
    emit onComm();
}

void FakeCommControl::checkThreshold() {
    // At most one event is pending: with a threshold of 8 and three receives of 5 bytes, the
    // second (10 bytes) queues it and the third returns here.
    if (rThreshold_ <= 0 || inBuffer_.size() < rThreshold_ || eventQueued_) return;
    eventQueued_ = true;
    // Delivered from the event loop, after the handler that armed the threshold returned.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before raise(), so a handler that arms the threshold again can queue the
            // next event.
            eventQueued_ = false;
            // Tested again because input() or a close may have emptied the buffer since the event
            // was queued.
            if (rThreshold_ > 0 && inBuffer_.size() >= rThreshold_) raise(Receive);
        },
        Qt::QueuedConnection);
}
