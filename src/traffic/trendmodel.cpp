/*
 * Sorts finished transactions into per-sensor histories and decides for each reading whether it
 * continues the line before it. setPolling records the periods a poll ran; add picks the series
 * with seriesOf, finds with runAt the run the request was sent in, and compares it with the run of
 * that series' last reading in lastRun_. Times of polls and transactions both pass through timeOf,
 * so they compare directly.
 */
#include "trendmodel.h"

#include "transactionrecord.h"

#include <algorithm>
#include <cmath>

namespace {

// The operator's transactions that carry no measurement: a parameter or address request is
// not a missing CO2 reading.
bool measurementOfWindow(const Transaction& t) {
    if (t.purpose.kind != Purpose::None) return t.purpose.kind == Purpose::Query;
    return t.reading.kind == RequestKind::Read || t.reading.kind == RequestKind::None;
}

} // namespace

std::optional<int> TrendModel::seriesOf(const Transaction& t) {
    if (t.extra || !endedAt(t).isValid()) return std::nullopt;
    if (t.origin == Origin::Operator)
        return measurementOfWindow(t) ? std::optional<int>(OperatorSeries) : std::nullopt;
    // Without the uint8_t cast, a first byte of 0xFF would become -1 where char is signed, and
    // that is OperatorSeries.
    if (t.origin == Origin::MultiPoll)
        return t.request.isEmpty() ? OperatorSeries : int(uint8_t(t.request.at(0)));
    return std::nullopt;
}

std::optional<int> TrendModel::add(const Transaction& t) {
    const std::optional<int> series = seriesOf(t);
    if (!series) return series;
    TrendHistory* history = &operator_;
    if (*series != OperatorSeries) {
        // The slot is made before the values are looked at, so a sensor that has only failed so
        // far is listed too.
        auto& slot = sensors_[*series];
        if (!slot) slot = std::make_unique<TrendHistory>();
        history = slot.get();
    }
    const double time = timeOf(endedAt(t));
    const double sent = t.reading.requestSent.isValid() ? timeOf(t.reading.requestSent) : time;
    const Origin pollOrigin = t.origin == Origin::MultiPoll ? Origin::MultiPoll : Origin::Operator;
    int run = -1;
    const PollRun* poll = runAt(pollOrigin, sent, &run);
    const TrendValues values = trendValues(t);
    int& lastRun = lastRun_.try_emplace(*series, -1).first->second;
    if (anyValue(values)) {
        // Outside polling, run and lastRun can both be -1, so poll must be tested as well. At an
        // interval of 2 s a reading 6 s after the last one joins; one after 6.5 s starts anew.
        const bool joins = poll && run == lastRun && history->lastReadingTime() >= 0 &&
                           time - history->lastReadingTime() <= 3 * poll->interval;
        history->add(time, values, joins);
        lastRun = run;
    } else if (t.reading.kind == RequestKind::Read || t.reading.kind == RequestKind::None) {
        history->addGap(time); // a query without an ok reply; writes are no gap
        // Forgetting the run makes the next reading start anew even within the same run.
        lastRun = -1;
    }
    return series;
}

void TrendModel::setPolling(Origin origin, double intervalSec, const WireTime& at) {
    std::vector<PollRun>& runs = runs_[int(origin)];
    const double now = timeOf(at);
    int id = nextRunId_;
    // An open run with the same interval is left alone. With another interval it is closed and its
    // id carried over: a 2 s poll with id 0 changed to 5 s at time 100 becomes two entries that
    // meet at 100, both with id 0, and nextRunId_ stays.
    if (!runs.empty() && runs.back().stop == INFINITY) {
        if (intervalSec > 0 && runs.back().interval == intervalSec) return;
        runs.back().stop = now;
        id = runs.back().id;
    }
    if (intervalSec > 0) {
        runs.push_back({now, INFINITY, intervalSec, id});
        if (id == nextRunId_) ++nextRunId_;
    }
    // Only the latest runs can still be answered; older ones need not be kept.
    if (runs.size() > 64) runs.erase(runs.begin(), runs.begin() + 32);
}

const TrendModel::PollRun* TrendModel::runAt(Origin origin, double sent, int* index) const {
    const auto it = runs_.find(int(origin));
    if (it == runs_.end()) return nullptr;
    const std::vector<PollRun>& runs = it->second;
    for (int i = int(runs.size()) - 1; i >= 0; --i) {
        // The newest run begun by then decides. Its stop is exclusive, so a request sent exactly
        // at a change of interval gets the new one.
        if (runs[size_t(i)].start > sent) continue;
        if (sent >= runs[size_t(i)].stop) return nullptr; // sent once it had ended
        *index = runs[size_t(i)].id;
        return &runs[size_t(i)];
    }
    return nullptr;
}

double TrendModel::pollIntervalAt(Origin origin, const WireTime& sent) {
    int index = -1;
    const PollRun* run = runAt(origin, timeOf(sent), &index);
    return run ? run->interval : 0;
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

qint64 TrendModel::readings() const {
    qint64 count = operator_.readings();
    for (const auto& [address, history] : sensors_)
        count += history->readings();
    return count;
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
    // A first call with wallUs 1000000000 and monoUs 4000000 sets the offset to 996000000; a later
    // monoUs of 6500000 then gives 1002.5 s, whatever the wall clock says by that time.
    if (!offsetKnown_) {
        offsetUs_ = at.wallUs - at.monoUs;
        offsetKnown_ = true;
    }
    return double(at.monoUs + offsetUs_) / 1e6;
}
