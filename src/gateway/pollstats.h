#pragma once
// What the polls of one sensor came to over a window of time (a minute by default): counts by
// verdict, reply times, and the failures in a row now. Reset when the window is published.
#include "sensorreading.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

class PollStats {
public:
    void add(const SensorReading& reading);
    // A reply after its poll timed out: counted apart (late_replies), never as a poll or ok;
    // the poll itself was counted as no reply.
    void addLate() { ++late_; }
    // The diagnostics payload: counts by verdict, reply time p50/p95 (ms), lost %, the late
    // replies and the failures in a row; then the window starts again (the failures in a row carry
    // on).
    QJsonObject takeWindow(int windowS);

    int consecutiveFailures() const { return consecutive_; }

    // The value below which the given share of the sorted values lies (nearest rank).
    static double percentile(QList<double> values, double share);

private:
    QMap<QString, int> verdicts_;
    QList<double> replyMs_;
    int polls_ = 0;
    int late_ = 0;
    int consecutive_ = 0;
};
