/*
 * Acts as a line held in memory, with no thresholds or event codes: receive() appends to inBuffer_
 * and emits bytesArrived at once, and take() or drop() empties it. Calls that pass through
 * record() or recordGet() can be made to fail by name, while receive() and loseDevice() are the
 * test's own side and are not logged.
 */
#include "faketransport.h"

#include "hex.h"

bool FakeTransport::record(const QString& name, const QString& value) {
    // A null value, as drop() passes, logs the bare name without "=".
    calls << (value.isNull() ? name : name + QLatin1Char('=') + value);
    return !failing.contains(name);
}

bool FakeTransport::recordGet(const QString& name) const {
    const_cast<FakeTransport*>(this)->calls << name + QLatin1Char('?');
    return !failing.contains(name);
}

bool FakeTransport::setTarget(const QString& target) {
    if (!record("Target", target) || target.isEmpty() || open_) return false;
    target_ = target;
    return true;
}

bool FakeTransport::setSettings(const QString& settings) {
    if (!record("Settings", settings) || !parseSettings(settings)) return false;
    settings_ = settings;
    return true;
}

bool FakeTransport::setPortOpen(bool open) {
    if (!record("PortOpen", open ? "1" : "0")) return false;
    // port() is 0 for a target with no port number, so such a target opens unless 0 is listed in
    // unopenable.
    if (open && (open_ || unopenable.contains(port()))) return false;
    const bool changed = open_ != open;
    open_ = open;
    if (!open) inBuffer_.clear();
    if (changed) emit openChanged(open);
    return true;
}

std::optional<bool> FakeTransport::portOpen() const {
    if (!recordGet("PortOpen")) return std::nullopt;
    return open_;
}

bool FakeTransport::write(const QByteArray& bytes) {
    if (onWrite) onWrite();
    if (!record("Write", hexText(bytes)) || !open_) return false;
    written << bytes;
    wrote_ = WireTime::now();
    return true;
}

QByteArray FakeTransport::take() {
    // A failed take looks like an empty line to the caller, but the bytes stay in the buffer.
    if (!recordGet("Take")) return QByteArray();
    return std::exchange(inBuffer_, QByteArray());
}

void FakeTransport::drop() {
    if (!record("Drop", QString())) return;
    inBuffer_.clear();
}

void FakeTransport::receive(const QByteArray& bytes) {
    inBuffer_ += bytes;
    read_ = WireTime::now();
    emit bytesArrived();
}

void FakeTransport::loseDevice() {
    const bool was = open_;
    // State is settled before either signal, so slots see a closed, empty line. openChanged is
    // skipped if the line was already closed; lost() is emitted regardless.
    open_ = false;
    inBuffer_.clear();
    if (was) emit openChanged(false);
    emit lost();
}

QString FakeTransport::lineDescription() const {
    if (!open_) return QString();
    return QStringLiteral("%1 → /dev/fake · %2").arg(target_, settingsLabel(settings_));
}
