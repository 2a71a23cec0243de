/*
 * Judges a calibration plan rule by rule and returns the first broken rule as text for the
 * operator. The order matters: the number of points is settled before single points are read by
 * index, and each gas is checked by itself before zero and span are compared.
 */
#include "calibrationplancheck.h"

#include <QCoreApplication>

namespace {

QString ppm(double v) {
    return QString::number(v, 'g', 10);
}

} // namespace

QString calibrationPlanProblem(const CalibrationRecord& r, const CalibrationPlanLimits& limits,
                               const QDate& today) {
    const CalibrationTolerance& t = r.tolerance;
    // Written as a negated range so that NaN, which fails every comparison, is refused too; the
    // same form guards the gas values below.
    if (!(t.ppm >= 0 && t.ppm <= MaxTolerancePpm && t.percent >= 0 &&
          t.percent <= MaxTolerancePercent) ||
        (t.ppm == 0 && t.percent == 0))
        return QCoreApplication::translate(
                   "CalibrationPlanCheck",
                   "允差 %1 ppm、%2 % 不可用：ppm 为 0 到 %3，百分比为 0 到 %4，两者不能都为 0")
            .arg(ppm(t.ppm), ppm(t.percent), ppm(MaxTolerancePpm), ppm(MaxTolerancePercent));

    const bool zeroSpan = r.procedure == CalibrationProcedureKind::ZeroSpan;
    const bool zero = r.procedure == CalibrationProcedureKind::Zero;
    // Zero takes exactly one point and zero with span exactly two; a check needs at least one and
    // has no upper limit.
    const int needed = zeroSpan ? 2 : 1;
    if (r.points.size() < needed || ((zero || zeroSpan) && r.points.size() > needed))
        return QCoreApplication::translate("CalibrationPlanCheck",
                                           "%1 需要 %2 个校准点，计划中有 %3 个")
            .arg(procedureKey(r.procedure))
            .arg(needed)
            .arg(r.points.size());

    for (int i = 0; i < r.points.size(); ++i) {
        const ReferenceGas& gas = r.points.at(i).reference;
        const QString n = QString::number(i + 1);
        if (!(gas.ppm >= 0 && gas.ppm <= limits.rangePpm))
            return QCoreApplication::translate(
                       "CalibrationPlanCheck",
                       "第 %1 个校准点的标准值 %2 ppm 超出传感器量程 0 到 %3 ppm")
                .arg(n, ppm(gas.ppm), ppm(limits.rangePpm));
        // Compares with the points before this one, so each pair is seen once. The message counts
        // from 1, as the operator does.
        for (int j = 0; j < i; ++j)
            if (r.points.at(j).reference.ppm == gas.ppm)
                return QCoreApplication::translate(
                           "CalibrationPlanCheck",
                           "第 %1 个和第 %2 个校准点的标准值相同（%3 ppm）：每种气体只用一次")
                    .arg(QString::number(j + 1), n, ppm(gas.ppm));
        if (gas.certificate.trimmed().isEmpty())
            return QCoreApplication::translate("CalibrationPlanCheck",
                                               "第 %1 个校准点（%2 ppm）缺少标准气体证书编号")
                .arg(n, ppm(gas.ppm));
        if (!(gas.uncertaintyPpm >= 0 && gas.uncertaintyPpm <= limits.rangePpm))
            return QCoreApplication::translate(
                       "CalibrationPlanCheck",
                       "第 %1 个校准点的不确定度 %2 ppm 不可用：0 到 %3 ppm")
                .arg(n, ppm(gas.uncertaintyPpm), ppm(limits.rangePpm));
        if (!gas.expiry.isValid())
            return QCoreApplication::translate("CalibrationPlanCheck",
                                               "第 %1 个校准点（%2 ppm）缺少标准气体有效期")
                .arg(n, ppm(gas.ppm));
        // A gas is still good on its expiry day. All three texts go into one arg() call, so a
        // percent sign in a certificate number is not taken for a place marker.
        if (gas.expiry < today && gas.expiredReason.trimmed().isEmpty())
            return QCoreApplication::translate(
                       "CalibrationPlanCheck",
                       "第 %1 个校准点的标准气体（证书 %2）已于 %3 过期；仍要使用须写明原因")
                .arg(n, gas.certificate, gas.expiry.toString(Qt::ISODate));
    }

    if (zero || zeroSpan) {
        const double zeroPpm = r.points.at(0).reference.ppm;
        // A zero gas above the ceiling has two likely causes. With a ceiling of 100, points 1000
        // then 0 are reported as swapped, since the second is lower; points 150 then 1000 are
        // reported as a zero gas that is too high.
        if (zeroPpm > limits.zeroCeilingPpm)
            return zeroSpan && r.points.at(1).reference.ppm < zeroPpm
                       ? QCoreApplication::translate(
                             "CalibrationPlanCheck",
                             "校准点顺序不对：先零点气（不超过 %1 ppm），再量程气；计划为 %2、%3 "
                             "ppm")
                             .arg(ppm(limits.zeroCeilingPpm), ppm(zeroPpm),
                                  ppm(r.points.at(1).reference.ppm))
                       : QCoreApplication::translate("CalibrationPlanCheck",
                                                     "零点气 %1 ppm 高于零点上限 %2 ppm")
                             .arg(ppm(zeroPpm), ppm(limits.zeroCeilingPpm));
    }
    if (zeroSpan) {
        const double zeroPpm = r.points.at(0).reference.ppm;
        const double spanPpm = r.points.at(1).reference.ppm;
        // The distance counts from the actual zero gas, not from 0: with a zero of 50 ppm and a
        // distance of 400, the span gas must be at least 450 ppm. This also refuses a span below
        // the zero when both lie under the ceiling.
        if (spanPpm < zeroPpm + limits.spanDistancePpm)
            return QCoreApplication::translate(
                       "CalibrationPlanCheck",
                       "量程气 %1 ppm 离零点气 %2 ppm 太近：至少须高出 %3 ppm（即不低于 %4 ppm）")
                .arg(ppm(spanPpm), ppm(zeroPpm), ppm(limits.spanDistancePpm),
                     ppm(zeroPpm + limits.spanDistancePpm));
    }
    return QString();
}
