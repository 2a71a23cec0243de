#include "portreturn.h"

#include "transport.h"

#include <QDir>
#include <QFileInfo>

PortReturn::PortReturn(Transport* serial, std::function<void()> reopened,
                       std::function<void(const QString&)> say, QObject* parent,
                       const QString& byIdDir)
    : QObject(parent), serial_(serial), reopened_(std::move(reopened)), say_(std::move(say)),
      byIdDir_(byIdDir) {
    timer_.setInterval(CheckMs);
    connect(&timer_, &QTimer::timeout, this, &PortReturn::check);
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &PortReturn::reconnect);
    connect(serial_, &Transport::openChanged, this, &PortReturn::openChanged);
}

QString PortReturn::stableName(const QString& device, const QString& byIdDir) {
    const QDir dir(byIdDir);
    for (const QFileInfo& link :
         dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        if (link.isSymLink() && link.canonicalFilePath() == device) return link.filePath();
    return device;
}

void PortReturn::openChanged(bool open) {
    if (reopening_) return;
    if (networkWaiting_) {
        // The outcome of a connection attempt, or the operator's own choice meanwhile.
        if (open && serial_->connecting()) return; // its outcome follows
        if (open && lineName() == name_) {
            networkBack();
            return;
        }
        if (!open && !serial_->lineProblem().isEmpty()) {
            retry_.start(int(backoff_.next()));
            return;
        }
        // Closed by the operator, or another port chosen meanwhile: not this line coming back.
        networkWaiting_ = false;
        retry_.stop();
        if (!open) return;
        network_ = serial_->devicePath().isEmpty();
        if (network_) {
            name_ = lineName();
            return;
        }
    }
    if (open && serial_->connecting()) {
        // Opened over the network: it reads as open while it connects.
        network_ = true;
        name_ = lineName();
        return;
    }
    if (open && network_) return; // that connection is ready
    if (!open && network_) {
        if (serial_->lineProblem().isEmpty()) { // closed by the operator
            network_ = false;
            name_.clear();
            return;
        }
        networkWaiting_ = true;
        backoff_.restart();
        retry_.start(int(backoff_.next()));
        return;
    }
    if (open) {
        network_ = false;
        timer_.stop();
        device_ = serial_->devicePath();
        name_ = device_.isEmpty() ? QString() : stableName(device_, byIdDir_);
        return;
    }
    // Closed by the operator (another port, 打开串口) says nothing; a lost device says why.
    if (name_.isEmpty() || serial_->lineProblem().isEmpty()) {
        name_.clear();
        return;
    }
    timer_.start();
}

QString PortReturn::lineName() const {
    // "COM4 → tcp://192.0.2.5:4001", without the state after it.
    return serial_->lineDescription().section(QStringLiteral(" · "), 0, 0);
}

void PortReturn::check() {
    const QFileInfo info(name_);
    if (!info.exists()) return;
    if (serial_->portOpen().value_or(false)) { // opened meanwhile by the operator
        timer_.stop();
        return;
    }
    reopening_ = true;
    const bool opened = serial_->setPortOpen(true);
    reopening_ = false;
    if (!opened) return; // not ready yet (permissions being set up by udev): next check
    if (serial_->devicePath() != info.canonicalFilePath()) {
        // The port's number leads elsewhere now: not the device that was lost.
        serial_->setPortOpen(false);
        return;
    }
    timer_.stop();
    device_ = serial_->devicePath();
    if (reopened_) reopened_();
    if (say_) say_(tr("%1 已重新连接，串口已重新打开").arg(name_));
}

void PortReturn::reconnect() {
    if (!networkWaiting_) return;
    if (serial_->portOpen().value_or(false)) {
        // Opened meanwhile by the operator, or still connecting: its outcome comes as
        // openChanged.
        if (!serial_->connecting()) networkBack();
        return;
    }
    reopening_ = true;
    const bool started = serial_->setPortOpen(true);
    reopening_ = false;
    if (!started) {
        retry_.start(int(backoff_.next()));
        return;
    }
    if (!serial_->connecting()) networkBack();
}

void PortReturn::networkBack() {
    networkWaiting_ = false;
    retry_.stop();
    backoff_.restart();
    if (reopened_) reopened_();
    if (say_) say_(tr("%1 已重新连接").arg(name_));
}
