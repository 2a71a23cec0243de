#include "trendhistory.h"

#include "protocol.h"
#include "transactionrecord.h"

#include <algorithm>

namespace {

constexpr float Nan = std::numeric_limits<float>::quiet_NaN();
constexpr double NanD = std::numeric_limits<double>::quiet_NaN();

TrendValues noValues() {
    return {Nan, Nan, Nan, Nan};
}

TrendHistory::Stats statsOf(double sum, double sumSq, qint64 count, double min, double max) {
    TrendHistory::Stats s;
    if (count == 0) return s;
    s.count = count;
    s.min = min;
    s.max = max;
    s.mean = sum / double(count);
    s.sd = std::sqrt(std::max(0.0, sumSq / double(count) - s.mean * s.mean));
    return s;
}

// A column with no reading draws one break for a whole empty stretch; true when it was empty.
bool breakOnEmpty(TrendHistory::View& view, double c0, qint64 count, bool& gapShown) {
    if (count > 0) {
        gapShown = false;
        return false;
    }
    if (!gapShown) {
        view.t << c0;
        view.v << NanD;
        gapShown = true;
    }
    return true;
}

} // namespace

TrendValues trendValues(const Transaction& t) {
    TrendValues values = noValues();
    // A second sensor's answer at the same address would zigzag the series: none of its own.
    const auto co2 = t.extra ? std::nullopt : co2Ppm(t);
    if (!co2) return values;
    values[TrendCo2] = float(*co2);
    const QList<uint16_t>& r = t.reading.registers; // from register 0
    if (r.size() > 2) values[TrendTemperature] = float(r[2]) / 100.0f;
    if (r.size() > 4) values[TrendHumidity] = float(r[4]) / 1000.0f;
    if (r.size() > 6) values[TrendPressure] = float(r[6]) / 100.0f;
    return values;
}

bool anyValue(const TrendValues& values) {
    return std::any_of(values.begin(), values.end(), [](float v) { return !std::isnan(v); });
}

TrendHistory::TrendHistory(int rawCapacity, double bucketSec, int maxBuckets)
    : rawCapacity_(std::max(1, rawCapacity)), bucketSec_(bucketSec),
      maxBuckets_(std::max(2, maxBuckets)) {
    // Reserved, not filled: the pages are touched as readings come, so an idle tool (and each
    // sensor's history of the multi-sensor poll) holds only what it has collected.
    raw_.reserve(size_t(rawCapacity_));
    buckets_.reserve(size_t(maxBuckets_) + 1);
}

void TrendHistory::clear() {
    raw_.clear();
    rawStart_ = rawSize_ = 0;
    buckets_.clear();
    first_ = last_ = 0;
    lastOk_ = -1;
    readings_ = 0;
}

qint64 TrendHistory::memoryBytes() const {
    return qint64(raw_.capacity() * sizeof(Raw) + buckets_.capacity() * sizeof(Bucket) +
                  sizeof(*this));
}

void TrendHistory::push(const Raw& r) {
    if (empty()) first_ = r.t;
    last_ = std::max(last_, r.t);
    const qint64 cap = rawCapacity_;
    if (rawSize_ < cap) {
        raw_.push_back(r); // the ring starts at 0 until it is full
        ++rawSize_;
    } else {
        raw_[size_t(rawStart_)] = r;
        rawStart_ = (rawStart_ + 1) % cap;
    }
}

void TrendHistory::add(double t, const TrendValues& values, bool joinsPrevious) {
    // The gap lies between the two readings; after a failed request there is one already.
    if (!joinsPrevious && rawSize_ > 0 && anyValue(rawAt(rawSize_ - 1).v))
        push({(rawAt(rawSize_ - 1).t + t) / 2, noValues()});
    lastOk_ = t;
    push({t, values});
    bucketAdd(t, &values);
    ++readings_;
}

void TrendHistory::addGap(double t) {
    // One gap for a run of failed requests.
    if (rawSize_ == 0 || anyValue(rawAt(rawSize_ - 1).v)) push({t, noValues()});
    bucketAdd(t, nullptr);
}

void TrendHistory::bucketAdd(double t, const TrendValues* values) {
    const double t0 = std::floor(t / bucketSec_) * bucketSec_;
    if (buckets_.empty() || t0 > buckets_.back().t0) buckets_.push_back({t0, {}});
    if (values)
        for (int s = 0; s < TrendSeriesCount; ++s)
            if (!std::isnan((*values)[size_t(s)]))
                buckets_.back().s[size_t(s)].add((*values)[size_t(s)]);
    if (int(buckets_.size()) > maxBuckets_) halveBuckets();
}

void TrendHistory::halveBuckets() {
    bucketSec_ *= 2;
    size_t out = 0;
    for (size_t i = 0; i < buckets_.size(); ++i) {
        const double t0 = std::floor(buckets_[i].t0 / bucketSec_) * bucketSec_;
        if (out > 0 && buckets_[out - 1].t0 == t0) {
            for (int s = 0; s < TrendSeriesCount; ++s)
                buckets_[out - 1].s[size_t(s)].merge(buckets_[i].s[size_t(s)]);
        } else {
            buckets_[out] = buckets_[i];
            buckets_[out].t0 = t0;
            ++out;
        }
    }
    buckets_.resize(out);
}

qint64 TrendHistory::rawLowerBound(double t) const {
    qint64 lo = 0, hi = rawSize_;
    while (lo < hi) {
        const qint64 mid = (lo + hi) / 2;
        if (rawAt(mid).t < t)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

TrendHistory::View TrendHistory::view(int series, double t0, double t1, int columns) const {
    if (empty() || t1 < t0 || series < 0 || series >= TrendSeriesCount) return {};
    columns = std::max(1, columns);
    // The latest readings hold the span: use them as they are, or their min and max per column.
    // Until the ring is full they hold the whole run, also for a span that begins before the
    // first reading (the first minute of a run, a sensor that joined later): one-second
    // buckets there would draw a second's readings as a dot between gaps.
    const bool rawHoldsAll = rawSize_ < rawCapacity_;
    if (rawSize_ > 0 && (t0 >= rawAt(0).t || rawHoldsAll)) return fromRaw(series, t0, t1, columns);
    return fromBuckets(series, t0, t1, columns);
}

TrendHistory::View TrendHistory::fromRaw(int series, double t0, double t1, int columns) const {
    View view;
    const qint64 begin = rawLowerBound(t0), end = rawLowerBound(std::nextafter(t1, INFINITY));
    double sum = 0, sumSq = 0, low = INFINITY, high = -INFINITY;
    qint64 count = 0;
    for (qint64 i = begin; i < end; ++i) {
        const float x = rawAt(i).v[size_t(series)];
        if (std::isnan(x)) continue;
        sum += x;
        sumSq += double(x) * x;
        low = std::min(low, double(x));
        high = std::max(high, double(x));
        ++count;
    }
    view.stats = statsOf(sum, sumSq, count, low, high);

    if (end - begin <= 4 * qint64(columns)) {
        view.t.reserve(end - begin);
        view.v.reserve(end - begin);
        for (qint64 i = begin; i < end; ++i) {
            const Raw& r = rawAt(i);
            view.t << r.t;
            view.v << (std::isnan(r.v[size_t(series)]) ? NanD : double(r.v[size_t(series)]));
        }
        return view;
    }
    view.decimated = true;
    const double width = (t1 - t0) / columns;
    view.t.reserve(2 * columns);
    view.v.reserve(2 * columns);
    qint64 i = begin;
    bool gapShown = false;
    for (int c = 0; c < columns && i < end; ++c) {
        const double c0 = t0 + c * width, c1 = c + 1 == columns ? INFINITY : c0 + width;
        Acc acc;
        double tMin = 0, tMax = 0;
        // A gap entry before the column's first reading or after one of its readings.
        bool brokenBefore = false, broken = false;
        for (; i < end && rawAt(i).t < c1; ++i) {
            const Raw& r = rawAt(i);
            const float x = r.v[size_t(series)];
            if (std::isnan(x)) {
                if (!anyValue(r.v)) (acc.count > 0 ? broken : brokenBefore) = true;
                continue;
            }
            if (x < acc.min) tMin = r.t;
            if (x > acc.max) tMax = r.t;
            acc.add(x);
        }
        if (breakOnEmpty(view, c0, acc.count, gapShown)) continue;
        if (brokenBefore && !view.t.isEmpty() && !std::isnan(view.v.back())) {
            view.t << c0;
            view.v << NanD;
        }
        if (acc.count == 1) {
            // One reading: one point, which stays a point when gaps surround it.
            view.t << tMin;
            view.v << double(acc.min);
        } else {
            // Min and max in the order they came, so the line runs as the value did.
            const bool minFirst = tMin <= tMax;
            view.t << (minFirst ? tMin : tMax) << (minFirst ? tMax : tMin);
            view.v << double(minFirst ? acc.min : acc.max) << double(minFirst ? acc.max : acc.min);
        }
        if (broken) {
            // The column's readings do not run on into the next column's.
            view.t << view.t.back();
            view.v << NanD;
            gapShown = true;
        }
    }
    return view;
}

TrendHistory::View TrendHistory::fromBuckets(int series, double t0, double t1, int columns) const {
    View view;
    view.decimated = true;
    const auto first = std::lower_bound(buckets_.begin(), buckets_.end(), t0 - bucketSec_,
                                        [](const Bucket& b, double t) { return b.t0 < t; });
    double sum = 0, sumSq = 0, low = INFINITY, high = -INFINITY;
    qint64 count = 0;
    const double width = (t1 - t0) / columns;
    view.t.reserve(2 * columns);
    view.v.reserve(2 * columns);
    auto it = first;
    // A bucket counts with the column its start falls in.
    bool gapShown = false;
    for (int c = 0; c < columns && it != buckets_.end(); ++c) {
        const double c0 = t0 + c * width, c1 = c + 1 == columns ? t1 : c0 + width;
        Acc acc;
        const bool last = c + 1 == columns;
        for (; it != buckets_.end() && (last ? it->t0 <= c1 : it->t0 < c1); ++it) {
            if (it->t0 + bucketSec_ <= c0) continue;
            acc.merge(it->s[size_t(series)]);
        }
        if (breakOnEmpty(view, c0, acc.count, gapShown)) continue;
        sum += acc.sum;
        sumSq += acc.sumSq;
        low = std::min(low, double(acc.min));
        high = std::max(high, double(acc.max));
        count += acc.count;
        const double mid = c0 + width / 2;
        view.t << mid;
        view.v << double(acc.min);
        if (acc.count > 1) {
            view.t << mid;
            view.v << double(acc.max);
        }
    }
    view.stats = statsOf(sum, sumSq, count, low, high);
    return view;
}

TrendRuns trendRuns(const TrendHistory::View& view) {
    TrendRuns runs;
    const int n = int(std::min(view.t.size(), view.v.size()));
    for (int i = 0; i < n;) {
        if (std::isnan(view.v[i])) {
            ++i;
            continue;
        }
        int end = i + 1;
        while (end < n && !std::isnan(view.v[end]))
            ++end;
        if (end - i == 1) {
            runs.pointT << view.t[i];
            runs.pointV << view.v[i];
        } else {
            runs.lines.append({view.t[i], view.t[end - 1]});
        }
        i = end;
    }
    return runs;
}
