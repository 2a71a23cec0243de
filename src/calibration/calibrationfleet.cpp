/*
 * Condenses a sensor's calibration history into one summary by walking the records from newest to
 * oldest. The newest record with an as-found error sets the reference gas, and the drift is then
 * looked up at that same gas.
 */
#include "calibrationfleet.h"

#include "calibrationstore.h"

#include <cmath>

namespace {

bool hasAsFound(const CalibrationRecord& r) {
    for (const CalibrationPoint& p : r.points)
        if (p.asFoundErrorPpm()) return true;
    return false;
}

std::optional<double> asFoundAt(const CalibrationRecord& r, double referencePpm) {
    // The first point with exactly this reference decides, even when it has no as-found reading.
    for (const CalibrationPoint& p : r.points)
        if (p.reference.ppm == referencePpm) return p.asFoundErrorPpm();
    return std::nullopt;
}

} // namespace

std::optional<SensorCalibrationSummary>
summariseCalibrations(const QList<CalibrationRecord>& history) {
    int last = -1;
    for (int i = int(history.size()) - 1; i >= 0 && last < 0; --i)
        if (hasAsFound(history.at(i))) last = i;
    if (last < 0) return std::nullopt;
    SensorCalibrationSummary s;
    s.last = history.at(last);
    s.sensorTag = s.last.sensorTag;
    for (const CalibrationPoint& p : s.last.points) {
        const auto e = p.asFoundErrorPpm();
        // Compares sizes but keeps the sign: -30 replaces 20, and a tie keeps the earlier point.
        if (e && (!s.asFoundErrorPpm || std::abs(*e) > std::abs(*s.asFoundErrorPpm))) {
            s.asFoundErrorPpm = e;
            s.referencePpm = p.reference.ppm;
        }
    }
    // Skips records without a reading at this gas. An error of -30 now and 10 before gives a drift
    // of -40.
    for (int i = last - 1; i >= 0; --i)
        if (const auto before = asFoundAt(history.at(i), s.referencePpm)) {
            s.driftPpm = *s.asFoundErrorPpm - *before;
            break;
        }
    for (int i = int(history.size()) - 1; i >= 0; --i)
        if (history.at(i).nextDue().isValid()) {
            s.nextDue = history.at(i).nextDue();
            break;
        }
    return s;
}

QList<SensorCalibrationSummary> summariseStore(CalibrationStore& store) {
    QList<SensorCalibrationSummary> out;
    for (const QString& tag : store.tags())
        if (auto s = summariseCalibrations(store.history(tag))) out.append(std::move(*s));
    return out;
}
