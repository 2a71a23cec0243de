#include "lostline.h"

#include <QRegularExpression>
#include <QTextStream>
#include <utility>

LostLine::LostLine(Transport* serial, QString portName, int intervalMs,
                   std::function<QString()> why, QObject* parent)
    : QObject(parent), keeper_(serial), portName_(std::move(portName)), why_(std::move(why)) {
    // Each failure waits longer, up to the bound: a line gone for hours costs nothing.
    keeper_.setBackoff(qMax(MinRetryMs, intervalMs), qMax(MaxBackoffMs, intervalMs));
    connect(&keeper_, &LineKeeper::back, this, &LostLine::back);
}

QString LostLine::lostText() const {
    QString why = why_ ? why_() : QString();
    if (why.contains(QLatin1String("server closed the connection"), Qt::CaseInsensitive))
        return QStringLiteral("Server closed the connection (%1)").arg(portName_);
    // The serial diagnostics name the line by its number inside the program first.
    static const QRegularExpression numbered(QStringLiteral("^COM\\d+ \\([^)]*\\): "));
    why.remove(numbered);
    if (why.isEmpty()) why = QStringLiteral("the device went away");
    return QStringLiteral("%1: the line is lost: %2").arg(portName_, why);
}

void LostLine::whenBack(std::function<void()> then) {
    then_ = std::move(then);
    if (!said_) {
        said_ = true;
        QTextStream(stderr) << "ppmscope-cli: " << lostText() << "; trying to open it again every "
                            << keeper_.firstWaitMs() << " ms or more\n";
    }
    // The keeper may have seen the loss first; if not, it is told now.
    if (!keeper_.waiting()) keeper_.reopen();
}

void LostLine::stop() {
    keeper_.stop();
}

void LostLine::back() {
    if (!std::exchange(said_, false)) return; // gone and back between two reads: nothing to say
    QTextStream(stderr) << "ppmscope-cli: " << portName_ << ": the line is back\n";
    if (then_) {
        auto then = std::move(then_);
        then_ = nullptr;
        then();
    }
}
