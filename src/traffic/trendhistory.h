#pragma once
// The trend's memory of every ok reading: the latest readings as they came (an hour at 20 a
// second), and the whole run as one-second buckets with min, max, sum and count per series,
// so that a day at 20 readings a second stays near 10 MB and every spike stays visible.
// Buckets double their width once there are more than maxBuckets, so a run of any length is
// bounded. A view asks for a span and a width in columns and gets at most two points per
// column (each column's min and max, in time order) or the readings themselves when they are
// few enough; a column or a stretch without an ok reading is a gap (NaN), never a line.
#include "transaction.h"

#include <QVector>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

enum TrendSeries { TrendCo2 = 0, TrendTemperature, TrendHumidity, TrendPressure };
constexpr int TrendSeriesCount = 4;

// One reading's values, NaN where the reading has none.
using TrendValues = std::array<float, TrendSeriesCount>;

// CO2 from co2Ppm(); temperature (register 2) / 100, humidity (4) / 1000, pressure (6) / 100
// of a read from register 0 long enough to hold them, as the value boxes scale them.
// Nothing (all NaN) for a transaction that is not an ok measurement read.
TrendValues trendValues(const Transaction& t);
bool anyValue(const TrendValues& values);

class TrendHistory {
public:
    struct Stats {
        qint64 count = 0;
        double min = std::numeric_limits<double>::quiet_NaN();
        double max = std::numeric_limits<double>::quiet_NaN();
        double mean = std::numeric_limits<double>::quiet_NaN();
        double sd = std::numeric_limits<double>::quiet_NaN(); // population standard deviation
    };
    struct View {
        QVector<double> t; // seconds, the history's time base
        QVector<double> v; // NaN: a gap
        Stats stats;       // of every reading in the span
        bool decimated = false;
    };

    explicit TrendHistory(int rawCapacity = 72000, double bucketSec = 1.0,
                          int maxBuckets = 2 * 86400);

    // A reading at t seconds (times only grow). It joins the reading before unless
    // joinsPrevious is false (the trend model decides: a single query, a new run of the poll,
    // a silence longer than the poll's own rhythm), when a gap comes between them.
    void add(double t, const TrendValues& values, bool joinsPrevious = true);
    // A transaction without an ok reading at t: a gap.
    void addGap(double t);
    void clear();

    bool empty() const { return buckets_.empty(); }
    double firstTime() const { return first_; }
    double lastTime() const { return last_; }
    // The time of the latest reading, -1 before the first.
    double lastReadingTime() const { return lastOk_; }
    qint64 readings() const { return readings_; }
    double bucketSec() const { return bucketSec_; }
    int bucketCount() const { return int(buckets_.size()); }
    // What the history holds now, in bytes (its buffers as allocated).
    qint64 memoryBytes() const;

    View view(int series, double t0, double t1, int columns) const;

private:
    struct Raw {
        double t;
        TrendValues v; // all NaN: a gap
    };
    struct Acc {
        float min = std::numeric_limits<float>::infinity();
        float max = -std::numeric_limits<float>::infinity();
        quint32 count = 0;
        double sum = 0, sumSq = 0;
        void add(double x) {
            min = std::min(min, float(x));
            max = std::max(max, float(x));
            ++count;
            sum += x;
            sumSq += x * x;
        }
        void merge(const Acc& o) {
            min = std::min(min, o.min);
            max = std::max(max, o.max);
            count += o.count;
            sum += o.sum;
            sumSq += o.sumSq;
        }
    };
    struct Bucket {
        double t0;
        std::array<Acc, TrendSeriesCount> s;
    };

    void push(const Raw& r);
    const Raw& rawAt(qint64 i) const { return raw_[size_t((rawStart_ + i) % raw_.size())]; }
    qint64 rawLowerBound(double t) const;
    void bucketAdd(double t, const TrendValues* values);
    void halveBuckets();
    View fromRaw(int series, double t0, double t1, int columns) const;
    View fromBuckets(int series, double t0, double t1, int columns) const;

    qint64 rawCapacity_;
    std::vector<Raw> raw_; // grows to rawCapacity_, then a ring
    qint64 rawStart_ = 0, rawSize_ = 0;
    std::vector<Bucket> buckets_;
    double bucketSec_;
    int maxBuckets_;
    double first_ = 0, last_ = 0, lastOk_ = -1;
    qint64 readings_ = 0;
};

// A view as it is drawn: a line through every two or more readings in a row (their first and
// last time), a point for each reading alone between gaps.
struct TrendRuns {
    QVector<std::pair<double, double>> lines;
    QVector<double> pointT, pointV;
};
TrendRuns trendRuns(const TrendHistory::View& view);
