#pragma once
// A fleet's calibrations at a glance: per sensor tag its last calibration, the as-found error
// then, the drift of that error since the calibration before, and when the next one is due.
// From the store's records alone. Qt Core only.
#include "calibrationrecord.h"

class CalibrationStore;

#include <QDate>
#include <QList>
#include <optional>

struct SensorCalibrationSummary {
    QString sensorTag;
    CalibrationRecord last;  // the last calibration with an as-found reading
    double referencePpm = 0; // the point of the largest as-found error
    std::optional<double> asFoundErrorPpm;
    std::optional<double> driftPpm; // that error minus the previous one at this reference
    QDate nextDue;                  // from the last passed calibration; invalid: none passed
    bool dueBefore(const QDate& day) const { return !nextDue.isValid() || nextDue < day; }
};

// history: one sensor's records, oldest first. None when no record has an as-found reading.
std::optional<SensorCalibrationSummary>
summariseCalibrations(const QList<CalibrationRecord>& history);

// Every sensor tag of an open store with its summary, sorted by tag (ppmscope-cli calibrations,
// the gateway's calibration figures).
QList<SensorCalibrationSummary> summariseStore(CalibrationStore& store);
