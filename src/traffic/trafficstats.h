#pragma once
// Statistics of the finished transactions on the feed: the one tally that the status bar and
// the traffic monitor both show, so their counts always agree.
//
// - A request counts once. A reply that comes after its request was given up (late) follows
//   the "no reply" already counted for it: it is counted as late, not again by verdict, so
//   that requests = replies by verdict + no reply.
// - Reply times are those of the replies in time (any verdict but no reply). Minimum, mean
//   and maximum are exact; the percentiles come from a histogram of logarithmic buckets 1 %
//   wide from 10 µs to 100 s, so p50 and p95 are within 1 % of the true value, over every
//   reply since the last reset, in constant memory.
// - A second answer to an answered request (two sensors at one address) is counted as an
//   extra answer, not as a request. A scan's try that nobody answered is a silent address,
//   not a lost reply.
// - Transactions per second: the requests sent after the first over the time from the first
//   to the last one sent.
// - Line noise: bytes that belonged to no request, and bytes the port gave up to its input
//   bound under a flood (the Line counts both), in bytes.
#include "transaction.h"

#include <QObject>
#include <array>
#include <functional>
#include <vector>

class TransactionFeed;

// Counts of values in buckets 1 % wide on a logarithmic scale.
class LogHistogram {
public:
    static constexpr double LowestUs = 10.0;
    static constexpr double HighestUs = 100e6;
    static constexpr double Ratio = 1.01;

    LogHistogram();
    void add(qint64 us);
    void clear();
    quint64 count() const { return count_; }
    // The value at or below which a fraction q (0..1) of the values lie, as the middle of its
    // bucket; -1 when empty.
    double quantile(double q) const;

private:
    std::vector<quint64> buckets_;
    quint64 count_ = 0;
};

class TrafficStats : public QObject {
    Q_OBJECT
public:
    explicit TrafficStats(QObject* parent = nullptr);
    // Counts every transaction the feed announces from now on (those accept takes, when given).
    void follow(TransactionFeed* feed, std::function<bool(const Transaction&)> accept = {});

    void add(const Transaction& t);
    // Bytes of line noise (Line::noise).
    void addNoise(quint64 bytes);
    void reset();

    quint64 requests() const { return requests_; }
    quint64 replies(Verdict verdict) const { return byVerdict_[size_t(verdict)]; }
    quint64 ok() const { return replies(Verdict::Ok); }
    // Replies in time with any fault: exceptions, bad CRC, wrong address/function/length/echo,
    // incomplete.
    quint64 errors() const;
    quint64 noReply() const { return replies(Verdict::NoReply); }
    quint64 late() const { return late_; }
    quint64 extraAnswers() const { return extra_; }
    quint64 silentAddresses() const { return silent_; }
    quint64 noiseBytes() const { return noise_; }
    // Share of requests without a reply, in percent; 0 without requests.
    double lossPercent() const;

    // Reply times in microseconds; -1 without replies.
    qint64 minReplyUs() const { return timed_ ? minUs_ : -1; }
    qint64 maxReplyUs() const { return timed_ ? maxUs_ : -1; }
    double meanReplyUs() const { return timed_ ? double(sumUs_) / double(timed_) : -1; }
    double percentileReplyUs(double percent) const;
    quint64 timedReplies() const { return timed_; }

    double transactionsPerSecond() const;

    bool any() const { return any_; }
    const Transaction& last() const { return last_; }

signals:
    void changed();
    // reset() ran: the counts start again from nothing.
    void cleared();

private:
    quint64 requests_ = 0;
    std::array<quint64, size_t(Verdict::NoReply) + 1> byVerdict_{};
    quint64 late_ = 0;
    quint64 extra_ = 0;
    quint64 silent_ = 0;
    quint64 noise_ = 0;
    quint64 sentCounted_ = 0;
    quint64 timed_ = 0;
    qint64 minUs_ = 0;
    qint64 maxUs_ = 0;
    qint64 sumUs_ = 0;
    LogHistogram histogram_;
    qint64 firstMonoUs_ = -1;
    qint64 lastMonoUs_ = -1;
    bool any_ = false;
    Transaction last_;
};
