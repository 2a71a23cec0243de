#pragma once
// One calibration of one sensor, step by step, over a Line: the same procedure behind the
// calibration window and `ppmscope-cli calibrate`. No widgets and no blocking: every step
// is a request on the line or a wait for the technician, and the front end drives it with
// the calls below and listens to the signals.
//
// Steps: hold the line -> read the three parameters and the conditions (as found) -> per
// point: prompt for the gas, follow the reading until it is stable, capture as found ->
// (zero / zero-span) adjust by measurement, at most maxWritesPerParameter writes per
// parameter, each read back -> capture as left -> pass, or restore the as-found parameters
// and verify them -> release the line. Abort at any step restores and verifies.
#include "calibrationrecord.h"
#include "stability.h"

#include <QObject>
#include <QString>

class Line;

struct CalibrationPlan {
    CalibrationRecord identity;   // sensorTag, technician, line, address, procedure,
                                  // tolerance, points (references), dueIntervalMonths
    StabilityLimits stability;    // when a reading counts as stable for capture
    int maxWritesPerParameter = 3;
    // Capture without the technician: a new gas counts as applied once the reading has moved
    // towards its reference, and a stable reading is captured at once (automated rigs).
    bool unattended = false;
    int pollIntervalMs = 1000;    // how often the reading is taken while waiting
};

class CalibrationProcedure : public QObject {
    Q_OBJECT
public:
    enum class Step {
        Idle,
        ReadingAsFound,  // parameters and conditions
        WaitingForGas,   // promptGas() was emitted; gasApplied() goes on
        Settling,        // following the reading until stable
        Adjusting,       // a write and its read-back, then settling on the new value
        Restoring,       // putting the as-found parameters back and reading them back
        Finished
    };
    Q_ENUM(Step)

    CalibrationProcedure(Line* line, const CalibrationPlan& plan, QObject* parent = nullptr);
    ~CalibrationProcedure() override;

    void start();
    // The technician has applied the prompted gas.
    void gasApplied();
    // Capture the present reading; only when the verdict is stable (false otherwise).
    bool capture();
    // Capture now although not stable; the reason goes into the record.
    void forceCapture(const QString& reason);
    // Stop: restore the as-found parameters if anything was written, verify, finish.
    void abort(const QString& reason);

    Step step() const;
    int pointIndex() const; // the point being worked on
    const CalibrationRecord& record() const;
    StabilityVerdict verdict() const;

signals:
    void stepChanged(CalibrationProcedure::Step step);
    void promptGas(int pointIndex, const ReferenceGas& gas);
    // Every CO2 reading taken while following a point, with the verdict after it.
    void reading(double ppm, const StabilityVerdict& verdict);
    // The record changed (a capture, a write, a read-back, the end): store it now, so a
    // program killed at any moment leaves what happened up to there.
    void recordChanged(const CalibrationRecord& record);
    // A line of progress for the technician ("偏移量 写入 712，读回 712").
    void progress(const QString& text);
    void finished(const CalibrationRecord& record);
};
