#include "cliread.h"

#include "judge.h"
#include "line.h"
#include "lostline.h"

CliRead::CliRead(const CliOptions& options, Line* line, const QString& portName, QObject* parent)
    : CliRun(options, line, portName, parent) {
    pause_.setSingleShot(true);
    pause_.setTimerType(Qt::PreciseTimer);
    connect(&pause_, &QTimer::timeout, this, &CliRead::readNext);
}

void CliRead::begin() {
    readNext();
}

void CliRead::stopped() {
    pause_.stop();
    if (keeper_) keeper_->stop();
}

void CliRead::interrupted() {
    if (o_.repeat == 1) return CliRun::interrupted();
    summarize();
    done(worstStatus_);
}

void CliRead::readNext() {
    send(readRequest(o_.address, o_.function, o_.start, o_.count), [this](const Transaction& t) {
        if (keeper_ && !keeper_->lineOpen()) {
            // The line went away: one report and no rows until it is back (lostline.h).
            if (o_.repeat == 1) return fail(cliexit::PortFailed, keeper_->lostText());
            keeper_->whenBack([this] { readNext(); });
            return;
        }
        printRecord(t);
        ++readsDone_;
        ++verdictCounts_[verdictKey(t.reading.verdict)];
        if (t.reading.replyMicros() >= 0) replyTimes_.add(t.reading.replyMicros());
        const int status = statusOf(t);
        if (status != cliexit::Ok) {
            worstStatus_ = status;
            if (o_.repeat == 1) {
                fail(status, problem(t));
                return;
            }
            tell(problem(t));
        }
        if (o_.repeat != 0 && readsDone_ >= o_.repeat) {
            summarize();
            done(worstStatus_);
            return;
        }
        // No pause asked: the next request is queued now and goes out as soon as the line
        // has settled after this one, without a turn of the event loop of its own.
        if (o_.intervalMs <= 0)
            readNext();
        else
            pause_.start(o_.intervalMs);
    });
}

void CliRead::summarize() {
    if (o_.repeat == 1) return;
    QStringList counts;
    for (auto it = verdictCounts_.cbegin(); it != verdictCounts_.cend(); ++it)
        counts << QStringLiteral("%1 %2").arg(it.value()).arg(it.key());
    QString line = QStringLiteral("%1 readings").arg(readsDone_);
    if (!counts.isEmpty()) line += QStringLiteral(": ") + counts.join(QStringLiteral(", "));
    if (replyTimes_.count() > 0)
        line += QStringLiteral("; reply time p50 %1 ms, p95 %2 ms")
                    .arg(replyTimes_.quantile(0.50) / 1000.0, 0, 'f', 3)
                    .arg(replyTimes_.quantile(0.95) / 1000.0, 0, 'f', 3);
    tell(line);
}
