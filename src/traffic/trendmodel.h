#pragma once
// The trend's series without the drawing: which series a finished transaction feeds, and the
// series' histories on one time base. The operator's series is the operator's sensor (its
// measurement queries, single or polled); the multi-sensor poll has one series per bus
// address; the window's parameter and address requests, the bus tools' tries and a second
// sensor's extra answer feed none.
//
// A series is a line only where it was polled: a reading joins the one before when both came
// in one run of the poll (setPolling) no more than three poll intervals apart. A single query,
// the first reading of a run and every reading after a failed query or a longer silence start
// anew, so a reading alone is drawn as a point, never joined across a pause.
#include "trendhistory.h"

#include <QList>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class TrendModel {
public:
    // The series of the operator's sensor; a bus address names the others.
    static constexpr int OperatorSeries = -1;

    // The series t belongs to: OperatorSeries, a bus address, or none.
    static std::optional<int> seriesOf(const Transaction& t);

    // Adds t to its series (a new bus address gets one): its values, a gap for a query without
    // an ok reply, nothing for a write. The series it went to, or none when it feeds none.
    std::optional<int> add(const Transaction& t);

    // The poll of `origin` (Origin::Operator: the window's 循环; Origin::MultiPoll: the
    // multi-sensor poll) began at `at` with intervalSec between one sensor's reads, or ended
    // (intervalSec 0). A request sent within a run belongs to it, also when its answer comes
    // after the run ended.
    void setPolling(Origin origin, double intervalSec, const WireTime& at);
    // The poll interval of the run a request sent at `sent` belongs to, 0 when it was sent
    // outside every run.
    double pollIntervalAt(Origin origin, const WireTime& sent);

    TrendHistory& operatorHistory() { return operator_; }
    const TrendHistory& operatorHistory() const { return operator_; }
    // The bus addresses with a series of their own, ascending, and their histories.
    QList<int> sensorAddresses() const;
    const TrendHistory* sensorHistory(int address) const;

    bool anyHistory() const;
    // Ok readings over every series.
    qint64 readings() const;
    // Over every series: the first and the last time (INFINITY and -INFINITY when empty).
    double firstTime() const;
    double lastTime() const;

    // The histories' time of a transaction: wall-clock seconds, counted on the monotonic clock
    // from the first time asked.
    double timeOf(const WireTime& at);

private:
    struct PollRun {
        double start;
        double stop;
        double interval;
        int id; // a new period of a running poll keeps its run's id: the line goes on
    };
    const PollRun* runAt(Origin origin, double sent, int* index) const;

    TrendHistory operator_;
    std::map<int, std::vector<PollRun>> runs_; // by Origin
    std::map<int, int> lastRun_;               // by series: the run of its last reading
    int nextRunId_ = 0;
    std::map<int, std::unique_ptr<TrendHistory>> sensors_;
    qint64 offsetUs_ = 0;
    bool offsetKnown_ = false;
};
