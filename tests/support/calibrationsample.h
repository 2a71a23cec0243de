#pragma once
// A calibration record with every field set to a distinct value (two points, writes with
// and without read-back, a forced capture, Chinese text), for the tests of the record, the
// store and the certificate.
#include "calibrationrecord.h"

CalibrationRecord fullCalibrationRecord();

// Every field of two records, one QCOMPARE-able difference at a time: empty when equal,
// otherwise the first field that differs.
QString calibrationRecordDifference(const CalibrationRecord& a, const CalibrationRecord& b);

// The record a calibration would have saved after `step` of its steps (0: just begun; 19:
// finished): a distinct tag per `number`, one more write per step, the step in the note. For
// the test of a store killed while it saves.
constexpr int CalibrationSampleSteps = 20;
CalibrationRecord calibrationRecordAtStep(int number, int step);
// The step a record made by calibrationRecordAtStep was saved at, -1 when not one of them.
int calibrationSampleStep(const CalibrationRecord& record);

// A finished check of `tag` on `day` at 09:00 UTC, due again in 12 months, with these as-found
// errors at 0 ppm and at `spanPpm`: for the fleet's view of calibrations.
CalibrationRecord calibrationCheckOf(const QString& tag, const QDate& day, double zeroError,
                                     double spanError, CalibrationOutcome outcome,
                                     const QString& line, int address, double spanPpm);
