#pragma once
// Whether the CO2 value has settled: over a window of the latest readings (5 minutes unless
// set), the spread (max - min) and the least-squares slope, judged against limits the
// operator can set. Too little data (fewer than three readings, or readings covering less
// than 80 % of the window) is never stable. Pure logic: no clock, no widgets.
#include <QString>
#include <deque>

struct StabilityLimits {
    double windowSec = 300;       // how far back the readings count
    double maxSpreadPpm = 20;     // max - min at most this
    double maxSlopePpmPerMin = 2; // |slope| at most this
};

struct StabilityVerdict {
    bool stable = false;
    bool enoughData = false;
    int samples = 0;      // readings in the window
    double spreadPpm = 0; // max - min
    double slopePpmPerMin = 0;
    double coveredSec = 0; // from the oldest reading in the window to now
};

// "稳定" / "未稳定"
QString stabilityWord(const StabilityVerdict& verdict);
// "稳定 · 波动 12 ppm · 斜率 +0.8 ppm/min", or "未稳定 · 数据不足"
QString stabilityText(const StabilityVerdict& verdict);

class StabilityWatch {
public:
    static constexpr double Coverage = 0.8; // of the window, for enough data

    void setLimits(const StabilityLimits& limits) { limits_ = limits; }
    const StabilityLimits& limits() const { return limits_; }

    // A reading at a time in seconds (any monotonic origin), in time order.
    void add(double atSec, double ppm);
    void clear() { samples_.clear(); }
    // The verdict at `nowSec`, from the readings within the window before it.
    StabilityVerdict verdict(double nowSec);

private:
    struct Sample {
        double at;
        double ppm;
    };
    StabilityLimits limits_;
    std::deque<Sample> samples_;
};
