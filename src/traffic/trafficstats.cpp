#include "trafficstats.h"

#include "transactionfeed.h"

#include <algorithm>
#include <cmath>

namespace {

const double LogRatio = std::log(LogHistogram::Ratio);
const int BucketCount =
    int(std::ceil(std::log(LogHistogram::HighestUs / LogHistogram::LowestUs) / LogRatio)) + 1;

int bucketOf(qint64 us) {
    if (us <= LogHistogram::LowestUs) return 0;
    const int k = int(std::log(double(us) / LogHistogram::LowestUs) / LogRatio);
    return std::clamp(k, 0, BucketCount - 1);
}

} // namespace

LogHistogram::LogHistogram() : buckets_(size_t(BucketCount), 0) {}

void LogHistogram::add(qint64 us) {
    ++buckets_[size_t(bucketOf(us))];
    ++count_;
}

void LogHistogram::clear() {
    std::fill(buckets_.begin(), buckets_.end(), 0);
    count_ = 0;
}

double LogHistogram::quantile(double q) const {
    if (count_ == 0) return -1;
    // The rank of the value asked for, 1-based: the smallest with at least q of all at or below.
    const quint64 rank = std::max<quint64>(1, quint64(std::ceil(q * double(count_))));
    quint64 seen = 0;
    for (int k = 0; k < BucketCount; ++k) {
        seen += buckets_[size_t(k)];
        if (seen >= rank) return LowestUs * std::pow(Ratio, k + 0.5);
    }
    return HighestUs;
}

TrafficStats::TrafficStats(QObject* parent) : QObject(parent) {}

void TrafficStats::follow(TransactionFeed* feed, std::function<bool(const Transaction&)> accept) {
    connect(feed, &TransactionFeed::finished, this,
            [this, accept = std::move(accept)](const Transaction& t) {
                if (!accept || accept(t)) add(t);
            });
}

void TrafficStats::add(const Transaction& t) {
    const Reading& r = t.reading;
    any_ = true;
    last_ = t;
    if (t.late) {
        ++late_;
    } else if (t.extra) {
        ++extra_;
    } else if (t.origin == Origin::Scan && r.verdict == Verdict::NoReply) {
        // An address where nobody answers is what a scan finds out, not a lost reply.
        ++silent_;
    } else {
        if (!t.request.isEmpty()) ++requests_;
        ++byVerdict_[size_t(r.verdict)];
        const qint64 us = r.replyMicros();
        if (us >= 0) {
            minUs_ = timed_ ? std::min(minUs_, us) : us;
            maxUs_ = timed_ ? std::max(maxUs_, us) : us;
            sumUs_ += us;
            ++timed_;
            histogram_.add(us);
        }
    }
    if (!t.late && !t.extra && r.requestSent.isValid()) {
        if (firstMonoUs_ < 0) firstMonoUs_ = r.requestSent.monoUs;
        lastMonoUs_ = std::max(lastMonoUs_, r.requestSent.monoUs);
        ++sentCounted_;
    }
    emit changed();
}

void TrafficStats::addNoise(quint64 bytes) {
    if (bytes == 0) return;
    noise_ += bytes;
    emit changed();
}

void TrafficStats::reset() {
    requests_ = 0;
    noise_ = 0;
    byVerdict_.fill(0);
    late_ = timed_ = extra_ = silent_ = sentCounted_ = 0;
    minUs_ = maxUs_ = sumUs_ = 0;
    histogram_.clear();
    firstMonoUs_ = lastMonoUs_ = -1;
    any_ = false;
    last_ = Transaction();
    emit cleared();
    emit changed();
}

quint64 TrafficStats::errors() const {
    quint64 n = 0;
    for (size_t k = 0; k < byVerdict_.size(); ++k)
        if (Verdict(k) != Verdict::Ok && Verdict(k) != Verdict::NoReply) n += byVerdict_[k];
    return n;
}

double TrafficStats::lossPercent() const {
    return requests_ ? 100.0 * double(noReply()) / double(requests_) : 0.0;
}

double TrafficStats::percentileReplyUs(double percent) const {
    if (!timed_) return -1;
    // The bucket's middle, kept within what was actually seen.
    return std::clamp(histogram_.quantile(percent / 100.0), double(minUs_), double(maxUs_));
}

double TrafficStats::transactionsPerSecond() const {
    // Requests sent after the first over the time they took to send: a steady poll every
    // 100 ms gives 10, whatever its replies' times; one request alone gives no rate.
    if (sentCounted_ < 2 || lastMonoUs_ <= firstMonoUs_) return 0.0;
    return double(sentCounted_ - 1) * 1e6 / double(lastMonoUs_ - firstMonoUs_);
}
