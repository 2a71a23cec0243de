#include "linekeeper.h"

#include "transport.h"

#include <QRegularExpression>
#include <QTextStream>

LineKeeper::LineKeeper(Transport* serial, QString portName, int intervalMs,
                       std::function<QString()> why, QObject* parent)
    : QObject(parent), serial_(serial), portName_(std::move(portName)), intervalMs_(intervalMs),
      why_(std::move(why)) {
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &LineKeeper::tryReopen);
    // A network line connects in the background: its outcome comes as openChanged.
    connect(serial_, &Transport::openChanged, this, [this](bool open) {
        if (!waiting_ || serial_->connecting()) return;
        if (open)
            reopened();
        else if (!retry_.isActive())
            retry_.start(int(backoff_.next()));
    });
}

bool LineKeeper::lineOpen() const {
    return serial_->portOpen().value_or(false) && !serial_->connecting();
}

QString LineKeeper::lostText() const {
    QString why = why_ ? why_() : QString();
    if (why.contains(QLatin1String("server closed the connection"), Qt::CaseInsensitive))
        return QStringLiteral("Server closed the connection (%1)").arg(portName_);
    // The serial diagnostics name the line by its number inside the program first.
    static const QRegularExpression numbered(QStringLiteral("^COM\\d+ \\([^)]*\\): "));
    why.remove(numbered);
    if (why.isEmpty()) why = QStringLiteral("the device went away");
    return QStringLiteral("%1: the line is lost: %2").arg(portName_, why);
}

void LineKeeper::whenBack(std::function<void()> then) {
    then_ = std::move(then);
    if (waiting_) return;
    waiting_ = true;
    // Each failure waits longer, up to the bound: a line gone for hours costs nothing.
    backoff_.restart(qMax(MinRetryMs, intervalMs_), qMax(MaxBackoffMs, intervalMs_));
    const qint64 first = backoff_.next();
    QTextStream(stderr) << "ppmscope-cli: " << lostText() << "; trying to open it again every "
                        << first << " ms or more\n";
    serial_->setPortOpen(false); // a lost device is closed before it is opened again
    retry_.start(int(first));
}

void LineKeeper::stop() {
    waiting_ = false;
    retry_.stop();
}

void LineKeeper::tryReopen() {
    if (!waiting_) return;
    const bool started = serial_->setPortOpen(true);
    if (started && !serial_->connecting() && serial_->portOpen().value_or(false)) {
        reopened();
        return;
    }
    if (!serial_->connecting()) retry_.start(int(backoff_.next()));
}

void LineKeeper::reopened() {
    if (!waiting_) return;
    waiting_ = false;
    retry_.stop();
    QTextStream(stderr) << "ppmscope-cli: " << portName_ << ": the line is back\n";
    if (then_) {
        auto then = std::move(then_);
        then_ = nullptr;
        then();
    }
}
