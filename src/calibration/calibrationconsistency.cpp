/*
 * Checks a finished record against itself and returns the first contradiction found, as text
 * naming the field. The tolerance comes first, since the later judgement of each point uses it,
 * then the gases, the times and, for a passed record, the errors and the writes.
 */
#include "calibrationconsistency.h"

#include <cmath>

namespace {

QString number(double v) {
    // Up to ten significant digits without trailing zeros: 400.0 prints as 400.
    return QString::number(v, 'g', 10);
}

} // namespace

QString calibrationRecordContradiction(const CalibrationRecord& r) {
    const CalibrationTolerance& t = r.tolerance;
    // NaN compares false with everything, so `< 0` alone would let it through.
    if (!std::isfinite(t.ppm) || t.ppm < 0)
        return QStringLiteral("tolerance.ppm: %1 is negative; a tolerance is 0 or more")
            .arg(number(t.ppm));
    if (!std::isfinite(t.percent) || t.percent < 0)
        return QStringLiteral("tolerance.percent: %1 is negative; a tolerance is 0 or more")
            .arg(number(t.percent));
    // The day is taken in UTC from the start, or from the end when there is no start. With
    // neither, the expiry test below is skipped.
    const QDate day = (r.started.isValid() ? r.started : r.ended).toUTC().date();
    for (int i = 0; i < r.points.size(); ++i) {
        const ReferenceGas& gas = r.points.at(i).reference;
        const QString at = QStringLiteral("points[%1].reference").arg(i);
        if (!std::isfinite(gas.ppm) || gas.ppm < 0)
            return QStringLiteral("%1.ppm: %2 is no concentration").arg(at, number(gas.ppm));
        if (!std::isfinite(gas.uncertaintyPpm) || gas.uncertaintyPpm < 0)
            return QStringLiteral("%1.uncertaintyPpm: %2 is negative")
                .arg(at, number(gas.uncertaintyPpm));
        // A gas expiring on the calibration day itself still counts as valid.
        if (gas.expiry.isValid() && day.isValid() && gas.expiry < day &&
            gas.expiredReason.trimmed().isEmpty())
            return QStringLiteral("%1.expiry: the gas expired on %2, before the calibration of "
                                  "%3, and no expiredReason says why it was used")
                .arg(at, gas.expiry.toString(Qt::ISODate), day.toString(Qt::ISODate));
    }
    if (r.ended.isValid() && r.started.isValid() && r.ended < r.started)
        return QStringLiteral("ended: %1 is before started %2")
            .arg(r.ended.toString(Qt::ISODate), r.started.toString(Qt::ISODate));
    // Other outcomes claim no success, so a missing or large error does not contradict them.
    if (r.outcome == CalibrationOutcome::Passed) {
        const bool check = r.procedure == CalibrationProcedureKind::Check;
        if (r.points.isEmpty()) return QStringLiteral("points: \"passed\" with no point");
        for (int i = 0; i < r.points.size(); ++i) {
            const CalibrationPoint& p = r.points.at(i);
            // A check adjusts nothing and is judged by its as-found errors, the other procedures
            // by what they left.
            const auto error = check ? p.asFoundErrorPpm() : p.asLeftErrorPpm();
            const QString field =
                QStringLiteral("points[%1].%2").arg(i).arg(check ? "asFound" : "asLeft");
            if (!error) return QStringLiteral("%1: missing under \"passed\"").arg(field);
            if (!t.passes(*error, p.reference.ppm))
                return QStringLiteral("%1: error %2 ppm is outside the tolerance of %3 ppm "
                                      "under \"passed\"")
                    .arg(field, number(*error), number(t.allowedAt(p.reference.ppm)));
        }
        if (check && !r.writes.isEmpty())
            return QStringLiteral("writes: a check writes nothing, the record has %1")
                .arg(r.writes.size());
    }
    return QString();
}
