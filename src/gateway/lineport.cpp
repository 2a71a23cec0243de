#include "lineport.h"

#include "line.h"
#include "linekeeper.h"
#include "linesetup.h"
#include "networkline.h"
#include "openfailure.h"
#include "portmap.h"
#include "routedserialcontrol.h"

#include <utility>

LinePort::LinePort(const LineConfig& config, QObject* parent)
    : QObject(parent), config_(config), map_(std::make_shared<PortMap>()) {
    // A port name (COMn) goes through the host's port map; a device path or a network line
    // is opened, and named, as given.
    serial_ = std::make_unique<RoutedSerialControl>(map_);
    line_ = std::make_unique<Line>(serial_.get());
    line_->setTimeoutMs(config.timeoutMs);
    line_->setLateGuardMs(config.lateGuardMs);
    // The framing goes with the rate at every open; the direction control too.
    applyLineSetup(*line_, config.setup);
    // Said once per line, not again at every reconnection to the same adapter.
    connect(line_.get(), &Line::echoFound, this, [this] {
        if (std::exchange(echoLogged_, true)) return;
        qInfo("line %s: the adapter returns each request's own bytes (local echo): they are "
              "dropped, never taken for an answer",
              qPrintable(config_.name));
    });
    connect(line_.get(), &Line::completed, this, &LinePort::completed);
    keeper_ = std::make_unique<LineKeeper>(serial_.get());
    keeper_->setBackoff(FirstReopenMs, MaxReopenMs);
    connect(keeper_.get(), &LineKeeper::lost, this, &LinePort::onLost);
    connect(keeper_.get(), &LineKeeper::back, this, [this] {
        if (!open_) settle(true, QString());
    });
    connect(serial_.get(), &Transport::openChanged, this, &LinePort::onSerialOpenChanged);
}

LinePort::~LinePort() {
    keeper_.reset();
    line_.reset();
    if (serial_) serial_->setPortOpen(false);
}

void LinePort::open() {
    if (open_ || opening_) return;
    opening_ = true;
    problem_.clear();
    const bool started = serial_->setTarget(config_.port) &&
                         serial_->setSettings(lineSettings(config_.baud, config_.setup.framing)) &&
                         serial_->setPortOpen(true);
    if (!started) {
        const QString problem = problemText(QStringLiteral("cannot be opened"));
        keeper_->reopen(); // first, so that whoever hears of it may give up at once
        settle(false, problem);
        return;
    }
    // A local line has settled in its own openChanged(); a network line settles in
    // onSerialOpenChanged() once connected.
    if (opening_ && !serial_->connecting()) settle(true, QString());
}

void LinePort::close() {
    keeper_->stop();
    opening_ = false;
    open_ = false;
    line_->cancelQueued(Origin::Gateway);
    serial_->setPortOpen(false);
}

quint64 LinePort::submit(const QByteArray& request, Origin origin) {
    LineRequest r;
    r.bytes = request;
    r.origin = origin;
    r.retries = origin == Origin::Gateway ? config_.retries : 0;
    return line_->submit(r);
}

TransactionFeed* LinePort::feed() const {
    return &line_->feed();
}

void LinePort::giveUp() {
    keeper_->stop();
}

void LinePort::onSerialOpenChanged() {
    if (serial_->connecting()) return;
    const bool nowOpen = serial_->portOpen().value_or(false);
    if (opening_ && nowOpen) {
        settle(true, QString());
        return;
    }
    // A loss the port gave no reason for is none to the keeper: it is told here.
    if ((opening_ || open_) && !nowOpen && serial_->lineProblem().isEmpty()) {
        const QString problem = problemText(opening_ ? QStringLiteral("cannot be reached")
                                                     : QStringLiteral("went away"));
        keeper_->reopen();
        settle(false, problem);
    }
}

void LinePort::onLost() {
    // The keeper reopens it; here only what the gateway says of it.
    if (opening_)
        settle(false, problemText(QStringLiteral("cannot be reached")));
    else if (open_)
        settle(false, problemText(QStringLiteral("went away")));
}

QString LinePort::problemText(const QString& what) const {
    // In English, for the log, and of the port as configured: the serial layer's own words
    // are the window's (and name the device a link resolves to).
    if (looksLikeNetworkLine(config_.port))
        return QStringLiteral("%1 %2 (--verbose tells more)").arg(config_.port, what);
    const QString device = PortMap::resolve(map_.get(), config_.port).path;
    if (device.isEmpty()) return QStringLiteral("%1: no device has this number").arg(config_.port);
    const OpenFailure failure = diagnoseOpenFailure(device, QString());
    if (failure.kind == OpenFailure::Kind::Other)
        return QStringLiteral("%1 %2").arg(config_.port, what);
    return QStringLiteral("%1: %2").arg(config_.port, failure.english);
}

void LinePort::settle(bool open, const QString& problem) {
    opening_ = false;
    if (!open) {
        // Closed for good from the event loop, so the next open() starts from scratch: the
        // news may come from inside the transport's own notifier, which must not be
        // deleted under it.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!open_ && !opening_) serial_->setPortOpen(false);
            },
            Qt::QueuedConnection);
    }
    open_ = open;
    problem_ = problem;
    emit openChanged(open);
}
