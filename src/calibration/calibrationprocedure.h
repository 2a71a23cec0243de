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
//
// Check and zero take the as-found reading of every point before anything is written. Zero
// and span apply each gas once, as in the field: the points that adjust nothing first, then
// zero gas -> as found -> offset -> as left, then span gas -> as found -> factor -> as left.
// The zero's as left is then older than the factor's writes: from the factor's measured
// response at the span the procedure works out where the zero reads now
// (AdjustStep::zeroAfterFactor), says so in the record, and asks for the zero gas once more
// to check it only when that estimate is outside the tolerance or cannot be made.
#include "calibrationplancheck.h"
#include "calibrationrecord.h"
#include "stability.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <functional>

class Line;
struct Transaction;

struct CalibrationPlan {
    CalibrationRecord identity;   // sensorTag, technician, line, address, procedure,
                                  // tolerance, points (references), dueIntervalMonths
    StabilityLimits stability;    // when a reading counts as stable for capture
    CalibrationPlanLimits limits; // what the points may be (checked before anything is sent)
    // After a parameter write the gas is already on and the reading moves at once: its as
    // left needs only the sensor's own response, so its window is this long at most.
    double afterWriteWindowSec = 20;
    int maxWritesPerParameter = 3;
    // Capture without the technician: a new gas counts as applied once the reading has moved
    // towards its reference, and a stable reading is captured at once (automated rigs).
    bool unattended = false;
    int pollIntervalMs = 1000; // how often the reading is taken while waiting
    // A point that is not stable this long after its gas was applied (or after a write) ends
    // the calibration: the parameters are put back as found.
    double maxSettleSec = 900;
    // Readings in a row without an answer that count as the line lost.
    int lostAfterMissedReadings = 3;
    int requestRetries = 1; // further attempts of a request that got no answer
    // Said at the start and at the head of the record's note: an earlier calibration of this
    // sensor wrote parameters that were never put back, so the as found read now is theirs.
    QString asFoundCaveat;
};

// The adjustment of one parameter by measurement, pure arithmetic. The first step follows a
// configured model: the offset moves the reading one ppm per count in the same direction, and
// the reading is proportional to the scale factor. Every later step is a secant step through
// the last two (value, error) pairs measured, so the sensor's actual formula decides.
struct AdjustStep {
    // Row 0 scale factor, row 1 offset (register values); error = reading - reference.
    // The next value to write, kept inside the row's range; none when no step can be made
    // (the reading did not respond, or the step would write the same value again).
    static std::optional<int> next(int row, double referencePpm,
                                   const QList<std::pair<int, double>>& measured);

    // Where the zero reads once the factor has gone from zeroFactor (its value when the zero
    // was left reading zeroReadingPpm) to the last value measured at the span. spanMeasured:
    // the span's (factor, error) pairs, two different factors at least. The span's reading is
    // a part the factor scales plus a part it does not (an offset, wherever the sensor adds
    // it); that second part, worked out from the span's response, is taken to be the same in
    // zero gas, and the rest of the zero's reading scales with the factor. None without two
    // different factors measured or a zero factor of 0.
    static std::optional<double> zeroAfterFactor(double zeroReadingPpm, int zeroFactor,
                                                 double spanReferencePpm,
                                                 const QList<std::pair<int, double>>& spanMeasured);
};

class CalibrationProcedure : public QObject {
    Q_OBJECT
public:
    enum class Step {
        Idle,
        ReadingAsFound, // parameters and conditions
        WaitingForGas,  // promptGas() was emitted; gasApplied() goes on
        Settling,       // following the reading until stable
        Adjusting,      // a write and its read-back, then settling on the new value
        Restoring,      // putting the as-found parameters back and reading them back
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
    // Instead of start(): puts back the as-found parameters of an earlier calibration of this
    // sensor that wrote and did not verify them (NotVerified, or InProgress when the program
    // died), and verifies all three by read-back. The record carries on as that calibration's,
    // its restores added to its writes: AbortedRestored when verified, NotVerified otherwise.
    void restorePrevious(const CalibrationRecord& previous);

    // Keeps the record (a store): empty when it is kept, otherwise why not, in the program's
    // language. With a keeper, each write goes out only once the record saying it is kept;
    // when it cannot be, nothing is written and the run stops and restores (the restore's
    // own writes go out whatever the keeper says: they put the sensor back).
    using RecordKeeper = std::function<QString(const CalibrationRecord&)>;
    void setRecordKeeper(RecordKeeper keeper) { keeper_ = std::move(keeper); }

    Step step() const;
    int pointIndex() const; // the point being worked on
    const CalibrationRecord& record() const;
    StabilityVerdict verdict() const;
    const CalibrationPlan& plan() const { return plan_; }
    // The stability window in use: the plan's for a gas, shorter after a write.
    double windowSec() const { return limits_.windowSec; }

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

private:
    using Handler = std::function<void(const Transaction&)>;
    enum class Phase { AsFound, Adjust, ZeroRecheck };

    void send(const QByteArray& request, Handler then);
    void onCompleted(quint64 ticket, const Transaction& t);
    void setStep(Step step);
    // Says the record changed and has it kept; false when the keeper could not keep it.
    bool changed();
    double nowSec() const;

    void readParameter(int row, SensorParameters* into, std::function<void()> then);
    void readConditions();
    void beginPoint(int index);
    void enterSettling();
    void pollNow();
    void onReading(double ppm);
    void settleTimedOut();
    void clearWindow();
    // The stability limits now: the plan's for a gas, a shorter window after a write.
    void useLimits(bool afterWrite);
    StabilityEvidence evidence(bool forced, const QString& reason) const;
    void captured(const StabilityEvidence& evidence);
    void afterAsFound();
    void beginAdjust(int pointIndex);
    void measuredAfterWrite(const StabilityEvidence& evidence);
    void writeAndVerify(int row, int value);
    void nextAdjustPoint();
    bool eachGasOnce() const;
    QList<int> pointOrder() const;
    void nextPointInOrder();
    void zeroAfterSpan();
    void zeroRechecked(const StabilityEvidence& evidence);
    void finishPassedOrFailed();

    // Stopping: the gate every step passes before it goes on.
    bool stopping();
    // note: the record's words; shown: the technician's, in the program's language (by default
    // the note after a line of its own).
    void beginRestore(CalibrationOutcome ifVerified, const QString& note,
                      const QString& shown = QString());
    void restoreRow(QList<int> rows);
    void verifyAll();
    void verifyRow(int row);
    void verified();
    void startAdjusting(const StabilityEvidence& evidence);
    void finish(CalibrationOutcome outcome, const QString& note);
    void letGo();
    int adjustedRow(int pointIndex) const;

    Line* line_;
    bool holding_ = false; // this run took the line and has not given it back
    RecordKeeper keeper_;
    QString keepError_; // why the keeper could not keep the record the last time
    CalibrationPlan plan_;
    CalibrationRecord record_;
    Step step_ = Step::Idle;
    Phase phase_ = Phase::AsFound;
    int point_ = -1;

    QHash<quint64, Handler> handlers_;
    int inFlight_ = 0; // requests of ours on the line or queued
    QTimer poll_;
    QElapsedTimer clock_;
    StabilityWatch watch_;
    StabilityLimits limits_;                        // those in use
    std::deque<std::pair<double, double>> samples_; // (seconds, ppm) since the window was cleared
    StabilityVerdict verdict_;
    double settleFrom_ = 0;
    double gasDistance_ =
        -1; // unattended: how far the reading was from the reference at the prompt
    int missed_ = 0;

    SensorParameters current_; // as the sensor holds them now, by read-back
    int adjustRow_ = -1;
    int writesThisRow_ = 0;
    QList<std::pair<int, double>> measured_; // (value, error) of the parameter being adjusted
    // A write and its read-back are on the line: readings and captures wait for the read-back.
    bool writing_ = false;
    QString passNote_; // said in the record of a calibration that passed

    bool stopRequested_ = false;
    CalibrationOutcome stopOutcome_ = CalibrationOutcome::AbortedRestored;
    QString stopNote_;
    bool lineLost_ = false;
    bool finalCheck_ = false; // passed or failed: reading the parameters as left
    SensorParameters verify_;
    QStringList verifyFailed_;
};
