#pragma once
// Whether a calibration plan makes sense before anything is sent: the zero gas low enough to be
// a zero, the span gas far enough above it and within the sensor's range, the points in the
// procedure's order and distinct, each gas with its certificate, uncertainty and expiry, and an
// expired gas only when forced with a reason. One check for the window and the command line;
// the procedure applies it again at its start. Qt Core only.
#include "calibrationrecord.h"

#include <QDate>
#include <QString>

struct CalibrationPlanLimits {
    double zeroCeilingPpm = 100;  // a zero gas reads at most this
    double spanDistancePpm = 400; // a span gas lies at least this far above the zero gas
    double rangePpm = 10000;      // the sensor's measuring range: no reference above it
};

// The tolerance's limits: each part within them, not both zero.
constexpr double MaxTolerancePpm = 500;
constexpr double MaxTolerancePercent = 20;

// Empty when the plan makes sense on `today`; otherwise what is wrong, with the limit it
// breaks, in the program's language. The points' expiredReason forces an expired gas.
QString calibrationPlanProblem(const CalibrationRecord& plan, const CalibrationPlanLimits& limits,
                               const QDate& today);
