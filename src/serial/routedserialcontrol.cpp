#include "routedserialcontrol.h"

#include "networkline.h"

RoutedSerialControl::RoutedSerialControl(std::shared_ptr<PortMap> map, QObject* parent)
    : SerialControl(parent), map_(map), local_(map), network_(map), active_(&local_) {
    follow(&local_);
    follow(&network_);
}

void RoutedSerialControl::follow(SerialControl* backEnd) {
    // Only the back end in charge speaks for the line: a late event of the other one (queued
    // before the switch) means nothing any more.
    connect(backEnd, &SerialControl::onComm, this, [this, backEnd] {
        if (backEnd == active_) emit onComm();
    });
    connect(backEnd, &SerialControl::bytesArrived, this, [this, backEnd] {
        if (backEnd == active_) emit bytesArrived();
    });
    connect(backEnd, &SerialControl::openChanged, this, [this, backEnd](bool open) {
        if (backEnd == active_) emit openChanged(open);
    });
}

SerialControl* RoutedSerialControl::idle() {
    if (active_ == &local_) return &network_;
    return &local_;
}

bool RoutedSerialControl::setCommPort(int16_t port) {
    return both([port](SerialControl& s) { return s.setCommPort(port); });
}

bool RoutedSerialControl::setSettings(const QString& settings) {
    return both([&settings](SerialControl& s) { return s.setSettings(settings); });
}

bool RoutedSerialControl::setRs485(const Rs485Settings& settings) {
    return both([&settings](SerialControl& s) { return s.setRs485(settings); });
}

bool RoutedSerialControl::setPortOpen(bool open) {
    if (!open) return active_->setPortOpen(false);
    if (active_->portOpen().value_or(false)) return false;
    // The one place the kind of line is chosen: what the number maps to now.
    const auto port = active_->commPort();
    const QString target = port && map_ ? map_->devicePath(*port) : QString();
    SerialControl* chosen = looksLikeNetworkLine(target) ? static_cast<SerialControl*>(&network_)
                                                         : static_cast<SerialControl*>(&local_);
    if (chosen != active_) {
        active_->setPortOpen(false); // a lost line of the other kind, not yet torn down
        active_ = chosen;
    }
    return active_->setPortOpen(true);
}

bool RoutedSerialControl::setInputMode(int16_t mode) {
    return both([mode](SerialControl& s) { return s.setInputMode(mode); });
}

bool RoutedSerialControl::setInputLen(int16_t len) {
    return both([len](SerialControl& s) { return s.setInputLen(len); });
}

bool RoutedSerialControl::setInBufferCount(int16_t n) {
    return both([n](SerialControl& s) { return s.setInBufferCount(n); });
}

bool RoutedSerialControl::setOutBufferCount(int16_t n) {
    return both([n](SerialControl& s) { return s.setOutBufferCount(n); });
}

bool RoutedSerialControl::setSThreshold(int16_t n) {
    return both([n](SerialControl& s) { return s.setSThreshold(n); });
}

bool RoutedSerialControl::setRThreshold(int16_t n) {
    return both([n](SerialControl& s) { return s.setRThreshold(n); });
}
