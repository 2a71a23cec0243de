#pragma once
// ppmscope-cli read: the registers asked for, --repeat times, --interval apart; a repeated
// read ends with a summary of the verdicts and reply times.
#include "clirun.h"
#include "trafficstats.h"

#include <QMap>

class LostLine;

class CliRead : public CliRun {
    Q_OBJECT
public:
    CliRead(const CliOptions& options, Line* line, const QString& portName,
            QObject* parent = nullptr);
    // A lost line during read: reported once, reopened, then the reading goes on.
    void setLostLine(LostLine* keeper) { keeper_ = keeper; }

protected:
    void begin() override;
    void interrupted() override;
    void stopped() override;

private:
    void readNext();
    void summarize();

    QTimer pause_;
    int readsDone_ = 0;
    QMap<QString, int> verdictCounts_;
    // Within 1 % in a fixed size, however long --repeat 0 runs.
    LogHistogram replyTimes_;
    LostLine* keeper_ = nullptr;
};
