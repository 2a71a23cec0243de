/*
 * Judges whether a series of ppm readings has settled, from its spread and its slope over a
 * sliding time window, and puts the result into words. Samples queue up in add(), and verdict()
 * discards those that have left the window before measuring the rest. Both trim only from the
 * front, so times must come in ascending order and from one clock.
 */
#include "stability.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>

QString stabilityWord(const StabilityVerdict& verdict) {
    return verdict.stable ? QCoreApplication::translate("Stability", "稳定")
                          : QCoreApplication::translate("Stability", "未稳定");
}

QString stabilityText(const StabilityVerdict& verdict) {
    if (!verdict.enoughData)
        return stabilityWord(verdict) + QCoreApplication::translate("Stability", " · 数据不足");
    return QCoreApplication::translate("Stability", "%1 · 波动 %2 ppm · 斜率 %3 ppm/min")
        .arg(stabilityWord(verdict))
        .arg(verdict.spreadPpm, 0, 'f', 0)
        .arg(QString::asprintf("%+.1f", verdict.slopePpmPerMin));
}

void StabilityWatch::add(double atSec, double ppm) {
    samples_.push_back({atSec, ppm});
    // Keep what a window twice as long could want; the rest can never count again.
    while (!samples_.empty() && samples_.front().at < atSec - 2 * limits_.windowSec)
        samples_.pop_front();
}

// Asking changes the watch: samples older than the window are gone for good, so a later call with
// an earlier nowSec won't see them.
StabilityVerdict StabilityWatch::verdict(double nowSec) {
    StabilityVerdict v;
    const double from = nowSec - limits_.windowSec;
    while (!samples_.empty() && samples_.front().at < from)
        samples_.pop_front();
    const auto n = samples_.size();
    v.samples = int(n);
    if (n == 0) return v;
    v.coveredSec = nowSec - samples_.front().at;

    double low = samples_.front().ppm, high = low, sumT = 0, sumV = 0;
    for (const Sample& s : samples_) {
        low = std::min(low, s.ppm);
        high = std::max(high, s.ppm);
        sumT += s.at;
        sumV += s.ppm;
    }
    v.spreadPpm = high - low;
    // Least squares about the means, which keeps large time values from losing precision.
    const double meanT = sumT / double(n), meanV = sumV / double(n);
    // Readings 400, 401 and 402 at 0, 10 and 20 s give sxy 20 and sxx 200, so 0.1 ppm/s, or 6
    // ppm/min.
    double sxy = 0, sxx = 0;
    for (const Sample& s : samples_) {
        sxy += (s.at - meanT) * (s.ppm - meanV);
        sxx += (s.at - meanT) * (s.at - meanT);
    }
    // sxx is 0 for a single sample or equal times, and dividing would then fail.
    v.slopePpmPerMin = sxx > 0 ? sxy / sxx * 60.0 : 0.0;

    v.enoughData = n >= 3 && v.coveredSec >= Coverage * limits_.windowSec;
    v.stable = v.enoughData && v.spreadPpm <= limits_.maxSpreadPpm &&
               std::abs(v.slopePpmPerMin) <= limits_.maxSlopePpmPerMin;
    return v;
}
