/*
 * Counts one sensor's polls as they end and turns them into a diagnostics object, which empties
 * the window but lets the run of failures go on.
 */
#include "pollstats.h"

#include <algorithm>
#include <cmath>

void PollStats::add(const SensorReading& r) {
    ++polls_;
    ++verdicts_[verdictKey(r.verdict)];
    if (r.replyMs >= 0) replyMs_.append(r.replyMs);
    consecutive_ = r.ok() ? 0 : consecutive_ + 1;
}

double PollStats::percentile(QList<double> values, double share) {
    if (values.isEmpty()) return -1;
    std::sort(values.begin(), values.end());
    // Nearest rank counts from 1, hence the minus one: of 10 values, share 0.95 gives ceil(9.5) =
    // 10 and index 9. The bounds catch a share of 0 or above 1.
    const int rank = int(std::ceil(share * double(values.size())));
    return values[qBound(0, rank - 1, int(values.size()) - 1)];
}

QJsonObject PollStats::takeWindow(int windowS) {
    QJsonObject counts;
    for (auto it = verdicts_.cbegin(); it != verdicts_.cend(); ++it)
        counts.insert(it.key(), it.value());
    const int ok = verdicts_.value(QStringLiteral("ok"));
    QJsonObject o;
    o.insert(QStringLiteral("window_s"), windowS);
    o.insert(QStringLiteral("polls"), polls_);
    o.insert(QStringLiteral("verdicts"), counts);
    const double p50 = percentile(replyMs_, 0.5), p95 = percentile(replyMs_, 0.95);
    // A window without reply times has no percentiles: the -1 becomes JSON null, not a time.
    o.insert(QStringLiteral("reply_ms_p50"), p50 >= 0 ? QJsonValue(p50) : QJsonValue());
    o.insert(QStringLiteral("reply_ms_p95"), p95 >= 0 ? QJsonValue(p95) : QJsonValue());
    // Every verdict but ok counts as lost; 57 ok of 60 polls gives round(50.0) / 10 = 5.0.
    o.insert(QStringLiteral("lost_pct"),
             polls_ > 0 ? std::round(1000.0 * (polls_ - ok) / polls_) / 10.0 : 0.0);
    o.insert(QStringLiteral("late_replies"), late_);
    o.insert(QStringLiteral("consecutive_failures"), consecutive_);
    late_ = 0;
    verdicts_.clear();
    replyMs_.clear();
    polls_ = 0;
    return o;
}
