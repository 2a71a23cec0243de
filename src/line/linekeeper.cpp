#include "linekeeper.h"

#include "transport.h"

#include <QDir>
#include <QFileInfo>

LineKeeper::LineKeeper(Transport* port, QObject* parent) : QObject(parent), port_(port) {
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &LineKeeper::attempt);
    connect(port_, &Transport::openChanged, this, &LineKeeper::onOpenChanged);
}

void LineKeeper::setBackoff(qint64 firstMs, qint64 maxMs) {
    firstMs_ = qMax<qint64>(1, firstMs);
    backoff_.restart(firstMs_, qMax(firstMs_, maxMs));
}

qint64 LineKeeper::nextWaitMs() const {
    return waiting_ && !connecting_ ? retry_.interval() : -1;
}

void LineKeeper::keepSameDevice(const QString& byIdDir) {
    byIdDir_ = byIdDir;
}

bool LineKeeper::lineOpen() const {
    return port_->portOpen().value_or(false) && !port_->connecting();
}

QString LineKeeper::stableName(const QString& device, const QString& byIdDir) {
    const QDir dir(byIdDir);
    for (const QFileInfo& link :
         dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        if (link.isSymLink() && link.canonicalFilePath() == device) return link.filePath();
    return device;
}

void LineKeeper::onOpenChanged(bool open) {
    if (calling_) return; // the keeper's own call: taken where it returns
    if (open) {
        if (waiting_ && connecting_) {
            // The keeper's connection: ready now, or its outcome still to come.
            if (port_->connecting()) return;
            connecting_ = false;
            returned();
            return;
        }
        // Opened by the owner: the owner's line from now on, whatever it was waiting for.
        endWait();
        remember();
        return;
    }
    const QString why = port_->lineProblem();
    if (waiting_) {
        if (connecting_ && !why.isEmpty()) { // the keeper's connection failed
            connecting_ = false;
            scheduleNext();
            return;
        }
        endWait(); // closed by the owner meanwhile
        return;
    }
    if (why.isEmpty()) return; // the owner's own close
    waiting_ = true;
    attempts_ = 0;
    backoff_.restart();
    scheduleNext();
    // Last, so that whoever hears it may stop() the keeper at once.
    emit lost(why);
}

void LineKeeper::remember() {
    const QString device = port_->devicePath();
    local_ = !device.isEmpty();
    if (local_) {
        name_ = byIdDir_.isEmpty() ? device : stableName(device, byIdDir_);
        return;
    }
    // "COM4 → tcp://192.0.2.5:4001", without the state after it.
    const QString described = port_->lineDescription().section(QStringLiteral(" · "), 0, 0);
    if (!described.isEmpty()) name_ = described;
}

void LineKeeper::reopen() {
    if (waiting_) return;
    waiting_ = true;
    attempts_ = 0;
    backoff_.restart();
    // What is left of a line that reads as open (a connection that hangs) goes first.
    if (port_->portOpen().value_or(false)) setOpen(false);
    scheduleNext();
}

void LineKeeper::stop() {
    endWait();
}

void LineKeeper::endWait() {
    waiting_ = false;
    connecting_ = false;
    retry_.stop();
}

void LineKeeper::scheduleNext() {
    retry_.start(int(backoff_.next()));
}

bool LineKeeper::setOpen(bool open) {
    calling_ = true;
    const bool done = port_->setPortOpen(open);
    calling_ = false;
    return done;
}

void LineKeeper::attempt() {
    if (!waiting_ || connecting_) return;
    const bool sameDevice = local_ && !byIdDir_.isEmpty() && !name_.isEmpty();
    if (sameDevice && !QFileInfo::exists(name_)) {
        retry_.start(int(firstMs_)); // not plugged in again yet: looked for again soon
        return;
    }
    ++attempts_;
    if (!setOpen(true)) {
        scheduleNext();
        return;
    }
    if (port_->connecting()) {
        connecting_ = true; // its outcome comes as openChanged
        return;
    }
    if (!port_->portOpen().value_or(false)) {
        scheduleNext();
        return;
    }
    if (sameDevice && port_->devicePath() != QFileInfo(name_).canonicalFilePath()) {
        // The name leads elsewhere now: not the device that was lost.
        setOpen(false);
        scheduleNext();
        return;
    }
    returned();
}

void LineKeeper::returned() {
    endWait();
    backoff_.restart();
    remember();
    emit back();
}
