/*
 * Sorts finished transactions into histories that share one time base. add() takes the destination
 * from seriesOf(), the seconds from timeOf() and the numbers from trendValues(), then stores a
 * reading, a gap or nothing. Sensor histories are created on first use, and the span queries pass
 * over those still empty.
 */
#include "trendmodel.h"

#include "transactionrecord.h"

#include <algorithm>
#include <cmath>

std::optional<int> TrendModel::seriesOf(const Transaction& t) {
    // Without a valid end time there is no place on the time axis for it.
    if (t.extra || !endedAt(t).isValid()) return std::nullopt;
    if (t.origin == Origin::Operator) return OperatorSeries;
    // The cast keeps bytes from 128 up positive: 0xFF as a signed char would be -1, the key of the
    // operator's series.
    if (t.origin == Origin::MultiPoll)
        return t.request.isEmpty() ? OperatorSeries : int(uint8_t(t.request.at(0)));
    return std::nullopt;
}

std::optional<int> TrendModel::add(const Transaction& t) {
    const std::optional<int> series = seriesOf(t);
    if (!series) return series;
    TrendHistory* history = &operator_;
    if (*series != OperatorSeries) {
        auto& slot = sensors_[*series];
        // A write alone also creates the history and leaves it empty, so an address can be listed
        // before it has data.
        if (!slot) slot = std::make_unique<TrendHistory>();
        history = slot.get();
    }
    const WireTime at = endedAt(t);
    const TrendValues values = trendValues(t);
    if (anyValue(values))
        history->add(timeOf(at), values);
    else if (t.reading.kind == RequestKind::Read || t.reading.kind == RequestKind::None)
        history->addGap(timeOf(at)); // a query without an ok reply; writes are no gap
    return series;
}

QList<int> TrendModel::sensorAddresses() const {
    QList<int> list;
    for (const auto& [address, history] : sensors_)
        list << address;
    return list;
}

const TrendHistory* TrendModel::sensorHistory(int address) const {
    const auto it = sensors_.find(address);
    return it == sensors_.end() ? nullptr : it->second.get();
}

bool TrendModel::anyHistory() const {
    if (!operator_.empty()) return true;
    for (const auto& [address, history] : sensors_)
        if (!history->empty()) return true;
    return false;
}

double TrendModel::lastTime() const {
    double last = operator_.empty() ? -INFINITY : operator_.lastTime();
    for (const auto& [address, history] : sensors_)
        if (!history->empty()) last = std::max(last, history->lastTime());
    return last;
}

double TrendModel::firstTime() const {
    double first = operator_.empty() ? INFINITY : operator_.firstTime();
    for (const auto& [address, history] : sensors_)
        if (!history->empty()) first = std::min(first, history->firstTime());
    return first;
}

double TrendModel::timeOf(const WireTime& at) {
    // The offset is fixed at the first call, so a later change of the wall clock cannot make times
    // run backwards. Wall 5000000 and mono 2000000 give 3000000; mono 2500000 then becomes 5.5 s.
    if (!offsetKnown_) {
        offsetUs_ = at.wallUs - at.monoUs;
        offsetKnown_ = true;
    }
    return double(at.monoUs + offsetUs_) / 1e6;
}
