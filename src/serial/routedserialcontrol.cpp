#include "routedserialcontrol.h"

#include "networkline.h"

RoutedSerialControl::RoutedSerialControl(std::shared_ptr<PortMap> map, QObject* parent)
    : Transport(parent), map_(map), local_(map), network_(map), active_(&local_) {
    follow(&local_);
    follow(&network_);
}

void RoutedSerialControl::follow(Transport* backEnd) {
    // Only the back end in charge speaks for the line: a late event of the other one (queued
    // before the switch) means nothing any more.
    connect(backEnd, &Transport::bytesArrived, this, [this, backEnd] {
        if (backEnd == active_) emit bytesArrived();
    });
    connect(backEnd, &Transport::openChanged, this, [this, backEnd](bool open) {
        if (backEnd == active_) emit openChanged(open);
    });
    connect(backEnd, &Transport::lineError, this, [this, backEnd](int code) {
        if (backEnd == active_) emit lineError(code);
    });
    connect(backEnd, &Transport::lost, this, [this, backEnd] {
        if (backEnd == active_) emit lost();
    });
}

Transport* RoutedSerialControl::idle() {
    if (active_ == &local_) return &network_;
    return &local_;
}

bool RoutedSerialControl::setTarget(const QString& target) {
    return both([&target](Transport& t) { return t.setTarget(target); });
}

bool RoutedSerialControl::setSettings(const QString& settings) {
    return both([&settings](Transport& t) { return t.setSettings(settings); });
}

bool RoutedSerialControl::setRs485(const Rs485Settings& settings) {
    return both([&settings](Transport& t) { return t.setRs485(settings); });
}

bool RoutedSerialControl::setPortOpen(bool open) {
    if (!open) return active_->setPortOpen(false);
    if (active_->portOpen().value_or(false)) return false;
    // The one place the kind of line is chosen: what the target reaches now.
    const QString reached = PortMap::resolve(map_.get(), active_->target()).path;
    Transport* chosen = looksLikeNetworkLine(reached) ? static_cast<Transport*>(&network_)
                                                      : static_cast<Transport*>(&local_);
    if (chosen != active_) {
        active_->setPortOpen(false); // a lost line of the other kind, not yet torn down
        active_ = chosen;
    }
    return active_->setPortOpen(true);
}
