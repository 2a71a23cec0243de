#pragma once
// The trend's series without the drawing: which series a finished transaction feeds, and the
// series' histories on one time base. The operator's series is the operator's sensor (its
// commands and its poll); the multi-sensor poll has one series per bus address; the bus tools'
// tries and a second sensor's extra answer feed none.
#include "trendhistory.h"

#include <QList>
#include <map>
#include <memory>
#include <optional>

class TrendModel {
public:
    // The series of the operator's sensor; a bus address names the others.
    static constexpr int OperatorSeries = -1;

    // The series t belongs to: OperatorSeries, a bus address, or none.
    static std::optional<int> seriesOf(const Transaction& t);

    // Adds t to its series (a new bus address gets one): its values, a gap for a query without
    // an ok reply, nothing for a write. The series it went to, or none when it feeds none.
    std::optional<int> add(const Transaction& t);

    TrendHistory& operatorHistory() { return operator_; }
    const TrendHistory& operatorHistory() const { return operator_; }
    // The bus addresses with a series of their own, ascending, and their histories.
    QList<int> sensorAddresses() const;
    const TrendHistory* sensorHistory(int address) const;

    bool anyHistory() const;
    // Over every series: the first and the last time (INFINITY and -INFINITY when empty).
    double firstTime() const;
    double lastTime() const;

    // The histories' time of a transaction: wall-clock seconds, counted on the monotonic clock
    // from the first time asked.
    double timeOf(const WireTime& at);

private:
    TrendHistory operator_;
    std::map<int, std::unique_ptr<TrendHistory>> sensors_;
    qint64 offsetUs_ = 0;
    bool offsetKnown_ = false;
};
