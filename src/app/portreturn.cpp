#include "portreturn.h"

PortReturn::PortReturn(Transport* serial, std::function<void()> reopened,
                       std::function<void(const QString&)> say, QObject* parent,
                       const QString& byIdDir)
    : QObject(parent), keeper_(serial) {
    // A device that is back is looked for every CheckMs; a connection tried after
    // NetworkFirstMs, then ever longer.
    static_assert(CheckMs == NetworkFirstMs);
    keeper_.setBackoff(NetworkFirstMs, NetworkMaxMs);
    keeper_.keepSameDevice(byIdDir);
    connect(&keeper_, &LineKeeper::back, this,
            [this, reopened = std::move(reopened), say = std::move(say)] {
                if (reopened) reopened();
                if (!say) return;
                const QString name = keeper_.lineName();
                say(keeper_.localDevice() ? tr("%1 已重新连接，串口已重新打开").arg(name)
                                          : tr("%1 已重新连接").arg(name));
            });
}
