// The calibration procedure over a Line on a real pseudo-terminal, with the virtual sensor in
// a gas on the other end: it converges by measurement whatever the sensor's formula, and
// whatever stops it (the technician, the line pulled, a refused write, a reading that never
// settles) the sensor is left as found, or the record says exactly what was not verified.
// Short time constants and a short stability window keep each calibration to seconds.
#include "calibrationprocedure.h"
#include "judge.h"
#include "line.h"
#include "portmap.h"
#include "protocol.h"
#include "qtserialcontrol.h"
#include "simthread.h"

#include <QSignalSpy>
#include <QTest>
#include <memory>

namespace {

constexpr int FinishMs = 120000; // a whole calibration, on a loaded machine
constexpr double ZeroPpm = 0;
constexpr double SpanPpm = 2000;

// A sensor 80 ppm off in zero and 8 % in span, in zero gas, on a pseudo-terminal.
struct Bench {
    SimThread sim;
    std::shared_ptr<PortMap> map = std::make_shared<PortMap>([] { return QStringList(); });
    QtSerialControl serial{map};
    Line line{&serial};

    static SimConfig config(CalModel model, double noisePpm) {
        SimConfig c;
        c.baud = 0;
        GasModel gas;
        gas.ppm = ZeroPpm;
        gas.tauSec = 0.3;
        gas.zeroErrorPpm = 80;
        gas.spanErrorPercent = 8;
        gas.noisePpm = noisePpm;
        gas.model = model;
        c.gas = gas;
        return c;
    }
    explicit Bench(CalModel model, double noisePpm = 2) : sim(config(model, noisePpm)) {}

    bool open() {
        if (!sim.start()) return false;
        map->setOverride(1, sim.devicePath());
        line.setTimeoutMs(300);
        return serial.setCommPort(1) && serial.setSettings(QStringLiteral("9600,N,8,1")) &&
               serial.setPortOpen(true);
    }
    SensorParameters held() const {
        SensorParameters p;
        p.scale = uint16_t(sim.server()->sensorParameter(0));
        p.offset = uint16_t(sim.server()->sensorParameter(1));
        p.alarm = uint16_t(sim.server()->sensorParameter(2));
        return p;
    }
};

CalibrationPlan plan(CalibrationProcedureKind kind) {
    CalibrationPlan p;
    p.identity.sensorTag = QStringLiteral("CO2-工位3");
    p.identity.technician = QStringLiteral("李工");
    p.identity.address = 1;
    p.identity.procedure = kind;
    p.identity.tolerance = {30, 3};
    ReferenceGas zero;
    zero.ppm = ZeroPpm;
    zero.certificate = QStringLiteral("N2-2026-118");
    ReferenceGas span;
    span.ppm = SpanPpm;
    span.certificate = QStringLiteral("CO2-2026-0442");
    span.uncertaintyPpm = 20;
    p.identity.points = {{zero}};
    if (kind != CalibrationProcedureKind::Zero) p.identity.points.append({span});
    p.stability.windowSec = 2;
    p.stability.maxSpreadPpm = 8;
    p.stability.maxSlopePpmPerMin = 120;
    p.pollIntervalMs = 100;
    p.unattended = true;
    return p;
}

// The technician's part on the bench: the prompted gas goes on the sensor.
void applyGasOnPrompt(CalibrationProcedure& procedure, Bench& bench) {
    QObject::connect(
        &procedure, &CalibrationProcedure::promptGas, &procedure,
        [&bench](int, const ReferenceGas& gas) { bench.sim.server()->setGas(gas.ppm); });
}

// What the sensor reads in a gas with these parameters, by its own formula: a check of the
// as-left that does not rest on the procedure's own measurement.
double readingWith(CalModel model, const SensorParameters& p, double gasPpm) {
    VirtualSensor sensor;
    sensor.setGasModel(Bench::config(model, 0).gas.value());
    sensor.handle(requestFrame(1, modbus::FnWriteSingle, modbus::RegScale, p.scale));
    sensor.handle(requestFrame(1, modbus::FnWriteSingle, modbus::RegOffset, p.offset));
    return sensor.gasReading(gasPpm);
}

} // namespace

class TestCalibrationProcedure : public QObject {
    Q_OBJECT
private slots:
    void firstStepFollowsTheModelLaterStepsTheMeasurement_data();
    void firstStepFollowsTheModelLaterStepsTheMeasurement();
    void zeroAndSpanConvergeWhateverTheSensorsFormula_data();
    void zeroAndSpanConvergeWhateverTheSensorsFormula();
    void stoppedAtAnyStepLeavesTheSensorAsFoundOrSaysWhatIsNot_data();
    void stoppedAtAnyStepLeavesTheSensorAsFoundOrSaysWhatIsNot();
    void attendedCaptureOnlyWhenStableOrForcedWithAReason();
};

void TestCalibrationProcedure::firstStepFollowsTheModelLaterStepsTheMeasurement_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<double>("reference");
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<QList<double>>("errors");
    QTest::addColumn<int>("expected"); // -1: no step
    QTest::newRow("offset, model: one count per ppm")
        << 1 << 0.0 << QList<int>{700} << QList<double>{80} << 620;
    QTest::newRow("scale, model: proportional")
        << 0 << 2000.0 << QList<int>{10000} << QList<double>{160} << 9259;
    QTest::newRow("offset reversed: the secant turns round")
        << 1 << 0.0 << QList<int>{700, 620} << QList<double>{80, 160} << 780;
    QTest::newRow("scale, secant through two measurements")
        << 0 << 2000.0 << QList<int>{10000, 9259} << QList<double>{160, -20} << 9341;
    QTest::newRow("no response: no step")
        << 1 << 0.0 << QList<int>{700, 620} << QList<double>{80, 80} << -1;
    QTest::newRow("kept inside the row's range")
        << 1 << 0.0 << QList<int>{100} << QList<double>{500} << 0;
    QTest::newRow("at the range's end already: no step")
        << 1 << 0.0 << QList<int>{0} << QList<double>{500} << -1;
    QTest::newRow("a reading of zero gives the factor nothing to scale")
        << 0 << 2000.0 << QList<int>{10000} << QList<double>{-2000} << -1;
}

void TestCalibrationProcedure::firstStepFollowsTheModelLaterStepsTheMeasurement() {
    QFETCH(int, row);
    QFETCH(double, reference);
    QFETCH(QList<int>, values);
    QFETCH(QList<double>, errors);
    QFETCH(int, expected);
    QList<std::pair<int, double>> measured;
    for (int i = 0; i < values.size(); ++i)
        measured.append({values.at(i), errors.at(i)});
    const auto next = AdjustStep::next(row, reference, measured);
    QCOMPARE(next.value_or(-1), expected);
}

void TestCalibrationProcedure::zeroAndSpanConvergeWhateverTheSensorsFormula_data() {
    QTest::addColumn<CalModel>("model");
    for (const QString& name : calModelNames())
        QTest::newRow(qPrintable(name)) << *calModelFromName(name);
}

void TestCalibrationProcedure::zeroAndSpanConvergeWhateverTheSensorsFormula() {
    QFETCH(CalModel, model);
    Bench bench(model);
    QVERIFY(bench.open());
    const SensorParameters asFound = bench.held();
    CalibrationProcedure procedure(&bench.line, plan(CalibrationProcedureKind::ZeroSpan));
    applyGasOnPrompt(procedure, bench);
    QList<CalibrationRecord> stored;
    connect(&procedure, &CalibrationProcedure::recordChanged, this,
            [&](const CalibrationRecord& r) { stored << r; });
    QSignalSpy finished(&procedure, &CalibrationProcedure::finished);
    procedure.start();
    QVERIFY(finished.wait(FinishMs));
    const CalibrationRecord r = procedure.record();
    QVERIFY2(r.outcome == CalibrationOutcome::Passed, qPrintable(outcomeKey(r.outcome) + r.note));

    // As found: the sensor's own error, before anything was written.
    QCOMPARE(r.before.value(), asFound);
    QVERIFY(qAbs(r.points.at(0).asFoundErrorPpm().value() - 80) <= 5);
    QVERIFY(qAbs(r.points.at(1).asFoundErrorPpm().value() - 240) <= 5);
    // As left: within tolerance by the procedure's measurement and by the sensor's formula.
    for (const CalibrationPoint& p : r.points) {
        QVERIFY(p.asLeft);
        QVERIFY(!p.asLeft->forced);
        QVERIFY(p.asLeft->samples >= 3);
        QVERIFY(r.tolerance.passes(*p.asLeftErrorPpm(), p.reference.ppm));
    }
    const SensorParameters held = bench.held();
    QCOMPARE(r.after.value(), held);
    QCOMPARE(held.alarm, asFound.alarm);
    for (double gas : {ZeroPpm, SpanPpm}) {
        const double reading = std::max(0.0, readingWith(model, held, gas));
        QVERIFY2(r.tolerance.passes(reading - gas, gas),
                 qPrintable(QStringLiteral("%1 ppm reads %2").arg(gas).arg(reading)));
    }
    // Every write read back as written, at most three per parameter, none a restore.
    QVERIFY(!r.writes.isEmpty());
    int perRow[2] = {0, 0};
    for (const ParameterWrite& w : r.writes) {
        QVERIFY(w.verified());
        QVERIFY(!w.restore);
        QVERIFY(w.row == 0 || w.row == 1);
        ++perRow[w.row];
    }
    QVERIFY(perRow[0] >= 1 && perRow[0] <= 3);
    QVERIFY(perRow[1] >= 1 && perRow[1] <= 3);
    // The record was handed out after each write and at the end.
    QVERIFY(stored.size() > r.writes.size());
    QCOMPARE(stored.last().outcome, CalibrationOutcome::Passed);
    QVERIFY(r.conditions.temperatureC && r.conditions.humidityRh && r.conditions.pressureKpa);
    QVERIFY(r.ended >= r.started);
    QVERIFY(bench.line.holder() == Origin::None);
}

enum class StopAt {
    BeforeFirstWrite,
    BetweenWrites,
    DuringReadBack,
    LinePulled,
    WriteRefused,
    NeverStable
};
Q_DECLARE_METATYPE(StopAt)

void TestCalibrationProcedure::stoppedAtAnyStepLeavesTheSensorAsFoundOrSaysWhatIsNot_data() {
    QTest::addColumn<StopAt>("stopAt");
    QTest::addColumn<CalibrationOutcome>("outcome");
    QTest::addColumn<QString>("noteSays");
    QTest::newRow("before the first write")
        << StopAt::BeforeFirstWrite << CalibrationOutcome::AbortedRestored
        << QStringLiteral("technician");
    QTest::newRow("between writes") << StopAt::BetweenWrites << CalibrationOutcome::AbortedRestored
                                    << QStringLiteral("technician");
    QTest::newRow("during a read-back")
        << StopAt::DuringReadBack << CalibrationOutcome::AbortedRestored
        << QStringLiteral("technician");
    QTest::newRow("the line pulled")
        << StopAt::LinePulled << CalibrationOutcome::NotVerified << QStringLiteral("not verified");
    QTest::newRow("a sensor that refuses the write")
        << StopAt::WriteRefused << CalibrationOutcome::AbortedRestored << QStringLiteral("refused");
    QTest::newRow("stability never reached")
        << StopAt::NeverStable << CalibrationOutcome::AbortedRestored
        << QStringLiteral("stability never reached");
}

void TestCalibrationProcedure::stoppedAtAnyStepLeavesTheSensorAsFoundOrSaysWhatIsNot() {
    QFETCH(StopAt, stopAt);
    QFETCH(CalibrationOutcome, outcome);
    QFETCH(QString, noteSays);
    // Under this formula the offset takes two writes at least: there is a "between".
    Bench bench(CalModel::OffsetReversed, stopAt == StopAt::NeverStable ? 40 : 2);
    QVERIFY(bench.open());
    const SensorParameters asFound = bench.held();
    CalibrationPlan p = plan(CalibrationProcedureKind::Zero);
    if (stopAt == StopAt::NeverStable) {
        p.maxSettleSec = 3;
        p.unattended = false; // the technician applies the gas, and it never settles
    }
    CalibrationProcedure procedure(&bench.line, p);
    if (stopAt == StopAt::NeverStable)
        connect(&procedure, &CalibrationProcedure::promptGas, &procedure,
                &CalibrationProcedure::gasApplied, Qt::QueuedConnection);
    const QString reason = QStringLiteral("stopped by the technician");
    bool stopped = false;
    const auto stop = [&] {
        if (stopped) return;
        stopped = true;
        if (stopAt == StopAt::LinePulled)
            bench.sim.server()->closeLine();
        else
            procedure.abort(reason);
    };
    connect(
        &procedure, &CalibrationProcedure::recordChanged, this, [&](const CalibrationRecord& r) {
            const bool firstVerified = !r.writes.isEmpty() && r.writes.first().verified();
            if (stopAt == StopAt::BeforeFirstWrite && r.points.first().asFound) stop();
            if ((stopAt == StopAt::BetweenWrites || stopAt == StopAt::LinePulled) && firstVerified)
                stop();
        });
    // Connected after the procedure's own handler: the read-back is on its way when this runs.
    connect(&bench.line, &Line::completed, this, [&](quint64, const Transaction& t, int) {
        if (stopAt == StopAt::DuringReadBack && t.reading.function == modbus::FnWriteSingle &&
            procedure.step() == CalibrationProcedure::Step::Adjusting) {
            QVERIFY(bench.line.pending(Origin::Calibration));
            stop();
        }
    });
    connect(&procedure, &CalibrationProcedure::stepChanged, this,
            [&](CalibrationProcedure::Step step) {
                if (stopAt != StopAt::WriteRefused) return;
                if (step == CalibrationProcedure::Step::Adjusting)
                    bench.sim.server()->setFault(SimFault::Exception, true);
                if (step == CalibrationProcedure::Step::Restoring)
                    bench.sim.server()->setFault(SimFault::Exception, false);
            });
    QSignalSpy finished(&procedure, &CalibrationProcedure::finished);
    procedure.start();
    QVERIFY(finished.wait(FinishMs));
    const CalibrationRecord r = procedure.record();
    QVERIFY2(r.outcome == outcome,
             qPrintable(outcomeKey(r.outcome) + QLatin1String(": ") + r.note));
    QVERIFY2(r.note.contains(noteSays), qPrintable(r.note));
    QCOMPARE(r.before.value(), asFound);
    QVERIFY(bench.line.holder() == Origin::None);

    if (outcome != CalibrationOutcome::NotVerified) {
        // Put back and read back: the sensor holds what it held, and the record says so.
        QCOMPARE(bench.held(), asFound);
        QCOMPARE(r.after.value(), asFound);
        for (const ParameterWrite& w : r.writes)
            if (w.restore) QVERIFY(w.verified());
        const bool wrote = std::any_of(r.writes.begin(), r.writes.end(),
                                       [](const ParameterWrite& w) { return !w.restore; });
        QCOMPARE(wrote, stopAt != StopAt::BeforeFirstWrite && stopAt != StopAt::NeverStable);
        if (stopAt == StopAt::WriteRefused) QVERIFY(r.writes.first().error.contains("exception"));
        if (stopAt == StopAt::BetweenWrites) QCOMPARE(r.writes.size(), 2); // one, one restore
        return;
    }
    // The line is gone: the offset stays as written, and the record names that write and the
    // restore that could not be verified.
    QVERIFY(!r.after);
    QVERIFY(r.writes.first().verified());
    QCOMPARE(bench.held().offset, r.writes.first().value);
    QVERIFY(r.writes.last().restore);
    QVERIFY(!r.writes.last().verified());
    QVERIFY2(r.note.contains(QStringLiteral("偏移量")), qPrintable(r.note));
    QVERIFY2(r.note.contains(QString::number(asFound.offset)), qPrintable(r.note));
}

// Without --yes: the technician says when the gas is on; capture only when stable, or forced
// with a reason that goes into the record; a check writes nothing.
void TestCalibrationProcedure::attendedCaptureOnlyWhenStableOrForcedWithAReason() {
    Bench bench(CalModel::Standard);
    QVERIFY(bench.open());
    CalibrationPlan p = plan(CalibrationProcedureKind::Check);
    p.unattended = false;
    CalibrationProcedure procedure(&bench.line, p);
    applyGasOnPrompt(procedure, bench);
    QSignalSpy prompts(&procedure, &CalibrationProcedure::promptGas);
    QSignalSpy finished(&procedure, &CalibrationProcedure::finished);
    procedure.start();
    QTRY_COMPARE_WITH_TIMEOUT(procedure.step(), CalibrationProcedure::Step::WaitingForGas, 10000);
    QVERIFY(!procedure.capture()); // no gas yet
    procedure.gasApplied();
    QCOMPARE(procedure.step(), CalibrationProcedure::Step::Settling);
    QVERIFY(!procedure.capture()); // the window was just cleared: too little data
    QTRY_VERIFY_WITH_TIMEOUT(procedure.verdict().stable, 30000);
    QVERIFY(procedure.capture());
    // The span point: forced at once, with the reason.
    QTRY_COMPARE_WITH_TIMEOUT(prompts.size(), 2, 10000);
    procedure.gasApplied();
    QTRY_VERIFY_WITH_TIMEOUT(procedure.verdict().samples >= 1, 10000);
    procedure.forceCapture(QStringLiteral("cylinder nearly empty"));
    QVERIFY(finished.wait(FinishMs));
    const CalibrationRecord r = procedure.record();
    QVERIFY(r.writes.isEmpty());
    QCOMPARE(r.after.value(), r.before.value());
    QVERIFY(!r.points.at(0).asFound->forced);
    QVERIFY(r.points.at(1).asFound->forced);
    QCOMPARE(r.points.at(1).asFound->forcedReason, QStringLiteral("cylinder nearly empty"));
    // 80 ppm off at zero is outside 30 ppm: the check fails, and nothing was touched.
    QCOMPARE(r.outcome, CalibrationOutcome::Failed);
}

QTEST_MAIN(TestCalibrationProcedure)
#include "test_calibration_procedure.moc"
