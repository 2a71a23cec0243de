// The calibration procedure over a Line on a real pseudo-terminal, with the virtual sensor in
// a gas on the other end: it converges by measurement whatever the sensor's formula, and
// whatever stops it (the technician, the line pulled, a refused write, a reading that never
// settles) the sensor is left as found, or the record says exactly what was not verified.
// Short time constants and a short stability window keep each calibration to seconds.
#include "calibrationprocedure.h"
#include "calibrationstore.h"
#include "gassensorline.h"
#include "judge.h"
#include "line.h"
#include "portmap.h"
#include "protocol.h"
#include "qtserialcontrol.h"
#include "simthread.h"

#include <QScopedValueRollback>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <memory>
#include <sqlite3.h>

namespace {

constexpr int FinishMs = 120000; // a whole calibration, on a loaded machine
constexpr double ZeroPpm = 0;
constexpr double SpanPpm = 2000;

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
    zero.uncertaintyPpm = 2;
    zero.expiry = QDate::currentDate().addYears(1);
    ReferenceGas span;
    span.ppm = SpanPpm;
    span.certificate = QStringLiteral("CO2-2026-0442");
    span.uncertaintyPpm = 20;
    span.expiry = QDate::currentDate().addMonths(6);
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
void applyGasOnPrompt(CalibrationProcedure& procedure, GasSensorLine& bench) {
    QObject::connect(
        &procedure, &CalibrationProcedure::promptGas, &procedure,
        [&bench](int, const ReferenceGas& gas) { bench.sim.server()->setGas(gas.ppm); });
}

// What the sensor reads in a gas with these parameters, by its own formula: a check of the
// as-left that does not rest on the procedure's own measurement.
double readingWith(CalModel model, const SensorParameters& p, double gasPpm) {
    VirtualSensor sensor;
    sensor.setGasModel(GasSensorLine::config(model, 0).gas.value());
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
    void zeroAfterTheFactorFromTheSpansResponse_data();
    void zeroAfterTheFactorFromTheSpansResponse();
    void zeroReadAgainWhenTheFactorMovesItOutOfTolerance_data();
    void zeroReadAgainWhenTheFactorMovesItOutOfTolerance();
    void stoppedAtAnyStepLeavesTheSensorAsFoundOrSaysWhatIsNot_data();
    void stoppedAtAnyStepLeavesTheSensorAsFoundOrSaysWhatIsNot();
    void attendedCaptureOnlyWhenStableOrForcedWithAReason();
    void plansThatMakeNoSenseSendNothing_data();
    void plansThatMakeNoSenseSendNothing();
    void noCaptureFromReadingsBeforeAWrite();
    void noWriteWithoutItsRecord_data();
    void noWriteWithoutItsRecord();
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
    GasSensorLine bench(model);
    QVERIFY(bench.open());
    const SensorParameters asFound = bench.held();
    CalibrationProcedure procedure(&bench.line, plan(CalibrationProcedureKind::ZeroSpan));
    applyGasOnPrompt(procedure, bench);
    QSignalSpy prompts(&procedure, &CalibrationProcedure::promptGas);
    QList<CalibrationRecord> stored;
    connect(&procedure, &CalibrationProcedure::recordChanged, this,
            [&](const CalibrationRecord& r) { stored << r; });
    QSignalSpy finished(&procedure, &CalibrationProcedure::finished);
    procedure.start();
    QVERIFY(finished.wait(FinishMs));
    const CalibrationRecord r = procedure.record();
    QVERIFY2(r.outcome == CalibrationOutcome::Passed, qPrintable(outcomeKey(r.outcome) + r.note));

    // Each gas once: zero, then span.
    QCOMPARE(prompts.size(), 2);
    QCOMPARE(prompts.at(0).at(0).toInt(), 0);
    QCOMPARE(prompts.at(1).at(0).toInt(), 1);
    // As found: the zero's, the sensor's own error before anything was written; the span's,
    // with the zero as left and the factor as found.
    QCOMPARE(r.before.value(), asFound);
    QVERIFY(qAbs(r.points.at(0).asFoundErrorPpm().value() - 80) <= 5);
    QVERIFY(!r.writes.isEmpty());
    auto firstFactorWrite = std::find_if(r.writes.begin(), r.writes.end(),
                                         [](const ParameterWrite& w) { return w.row == 0; });
    QVERIFY(firstFactorWrite != r.writes.begin() && firstFactorWrite != r.writes.end());
    // The offset is adjusted and left before the factor is touched.
    QVERIFY(std::all_of(r.writes.begin(), firstFactorWrite,
                        [](const ParameterWrite& w) { return w.row == 1; }));
    QVERIFY(std::all_of(firstFactorWrite, r.writes.end(),
                        [](const ParameterWrite& w) { return w.row == 0; }));
    SensorParameters zeroLeft = asFound;
    zeroLeft.offset = *std::prev(firstFactorWrite)->readBack;
    const double spanFound = std::max(0.0, readingWith(model, zeroLeft, SpanPpm)) - SpanPpm;
    QVERIFY2(qAbs(r.points.at(1).asFoundErrorPpm().value() - spanFound) <= 5,
             qPrintable(QStringLiteral("span as found %1, by the formula %2")
                            .arg(r.points.at(1).asFoundErrorPpm().value())
                            .arg(spanFound)));
    // The zero was left before the factor moved: the record says where it reads since.
    QVERIFY2(r.note.contains(QStringLiteral("not read again")), qPrintable(r.note));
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

void TestCalibrationProcedure::zeroAfterTheFactorFromTheSpansResponse_data() {
    QTest::addColumn<CalModel>("model");
    QTest::addColumn<double>("zeroErrorPpm");
    QTest::addColumn<double>("spanErrorPercent");
    for (const QString& name : calModelNames()) {
        const CalModel model = *calModelFromName(name);
        QTest::newRow(qPrintable(name + ", 80 ppm, 8 %")) << model << 80.0 << 8.0;
        QTest::newRow(qPrintable(name + ", 300 ppm, -20 %")) << model << 300.0 << -20.0;
    }
}

// The sensor's own formula (without noise and without the clamp at 0) against the estimate:
// the offset set to zero the sensor, two factors measured at the span, the zero predicted
// for the second factor.
void TestCalibrationProcedure::zeroAfterTheFactorFromTheSpansResponse() {
    QFETCH(CalModel, model);
    QFETCH(double, zeroErrorPpm);
    QFETCH(double, spanErrorPercent);
    VirtualSensor sensor;
    sensor.setGasModel(GasSensorLine::config(model, 0, zeroErrorPpm, spanErrorPercent).gas.value());
    const auto reading = [&](int scale, int offset, double gas) {
        sensor.handle(requestFrame(1, modbus::FnWriteSingle, modbus::RegScale, uint16_t(scale)));
        sensor.handle(requestFrame(1, modbus::FnWriteSingle, modbus::RegOffset, uint16_t(offset)));
        return sensor.gasReading(gas);
    };
    // Zero: the offset that takes the zero nearest to 0 ppm with the factor at 1.
    int offset = 700;
    for (int o = 0; o <= 1400; ++o)
        if (qAbs(reading(10000, o, 0)) < qAbs(reading(10000, offset, 0))) offset = o;
    const double zeroLeft = reading(10000, offset, 0);
    const int factor = int(std::lround(10000 * SpanPpm / reading(10000, offset, SpanPpm)));
    const QList<std::pair<int, double>> span{{10000, reading(10000, offset, SpanPpm) - SpanPpm},
                                             {factor, reading(factor, offset, SpanPpm) - SpanPpm}};
    const auto zero = AdjustStep::zeroAfterFactor(zeroLeft, 10000, SpanPpm, span);
    QVERIFY(zero);
    const double truth = reading(factor, offset, 0);
    QVERIFY2(qAbs(*zero - truth) <= 0.5,
             qPrintable(QStringLiteral("estimate %1, the formula %2").arg(*zero).arg(truth)));
    // One factor measured, or none of the zero's: nothing to work it out from.
    QVERIFY(!AdjustStep::zeroAfterFactor(zeroLeft, 10000, SpanPpm, span.mid(0, 1)));
    QVERIFY(!AdjustStep::zeroAfterFactor(zeroLeft, 0, SpanPpm, span));
}

void TestCalibrationProcedure::zeroReadAgainWhenTheFactorMovesItOutOfTolerance_data() {
    QTest::addColumn<double>("spanErrorPercent");
    QTest::addColumn<CalibrationOutcome>("outcome");
    // 300 ppm off in zero: the factor scales that part, the offset does not. 30 % high: the
    // factor lowers the zero below 0, and the sensor shows 0 as it does for any reading
    // below. 20 % low: the factor raises the zero about 75 ppm, outside 30 ppm.
    QTest::newRow("read again, within") << 30.0 << CalibrationOutcome::Passed;
    QTest::newRow("read again, outside: restored") << -20.0 << CalibrationOutcome::FailedRestored;
}

void TestCalibrationProcedure::zeroReadAgainWhenTheFactorMovesItOutOfTolerance() {
    QFETCH(double, spanErrorPercent);
    QFETCH(CalibrationOutcome, outcome);
    GasSensorLine bench(CalModel::Standard, 2, 300, spanErrorPercent);
    QVERIFY(bench.open());
    const SensorParameters asFound = bench.held();
    CalibrationProcedure procedure(&bench.line, plan(CalibrationProcedureKind::ZeroSpan));
    applyGasOnPrompt(procedure, bench);
    QSignalSpy prompts(&procedure, &CalibrationProcedure::promptGas);
    QSignalSpy finished(&procedure, &CalibrationProcedure::finished);
    procedure.start();
    QVERIFY(finished.wait(FinishMs));
    const CalibrationRecord r = procedure.record();
    QVERIFY2(r.outcome == outcome, qPrintable(outcomeKey(r.outcome) + ": " + r.note));
    // Zero, span, and the zero gas once more.
    QCOMPARE(prompts.size(), 3);
    QCOMPARE(prompts.at(2).at(0).toInt(), 0);
    QVERIFY2(r.note.contains(QStringLiteral("zero read again")), qPrintable(r.note));
    // The zero's as left is the reading with the factor as written.
    QVERIFY(r.points.at(0).asLeft);
    const auto factor = std::find_if(r.writes.begin(), r.writes.end(), [](const ParameterWrite& w) {
        return w.row == 0 && !w.restore;
    });
    QVERIFY(factor != r.writes.end());
    QVERIFY(r.points.at(0).asLeft->at >= factor->at);
    const bool within = r.tolerance.passes(*r.points.at(0).asLeftErrorPpm(), ZeroPpm);
    QCOMPARE(within, outcome == CalibrationOutcome::Passed);
    if (outcome == CalibrationOutcome::Passed) {
        QCOMPARE(r.after.value(), bench.held());
        QVERIFY(bench.held() != asFound);
    } else {
        QCOMPARE(bench.held(), asFound);
        QCOMPARE(r.after.value(), asFound);
    }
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
    GasSensorLine bench(CalModel::OffsetReversed, stopAt == StopAt::NeverStable ? 40 : 2);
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
    QVERIFY2(r.note.contains(QStringLiteral("offset")), qPrintable(r.note));
    QVERIFY2(r.note.contains(QString::number(asFound.offset)), qPrintable(r.note));
}

// Without --yes: the technician says when the gas is on; capture only when stable, or forced
// with a reason that goes into the record; a check writes nothing.
void TestCalibrationProcedure::plansThatMakeNoSenseSendNothing_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QList<double>>("references");
    QTest::addColumn<int>("expired");     // the point whose gas expired yesterday; -1: none
    QTest::addColumn<QString>("reason");  // why it is used all the same
    QTest::addColumn<QString>("refused"); // a word of the refusal; empty: the plan runs
    using K = CalibrationProcedureKind;
    const QList<double> none;
    QTest::newRow("zero, no point") << int(K::Zero) << none << -1 << ""
                                    << "1";
    QTest::newRow("zero, two points") << int(K::Zero) << QList<double>{0, 2000} << -1 << ""
                                      << "2";
    QTest::newRow("zero-span, one point") << int(K::ZeroSpan) << QList<double>{0} << -1 << ""
                                          << "2";
    // A third point would have no as-left of its own to judge the adjustment by.
    QTest::newRow("zero-span, three points")
        << int(K::ZeroSpan) << QList<double>{0, 1000, 2000} << -1 << ""
        << "3";
    QTest::newRow("check, no point") << int(K::Check) << none << -1 << ""
                                     << "0";
    QTest::newRow("zero with a span gas") << int(K::Zero) << QList<double>{2000} << -1 << ""
                                          << "100";
    QTest::newRow("zero-span, span first") << int(K::ZeroSpan) << QList<double>{2000, 0} << -1 << ""
                                           << "顺序";
    QTest::newRow("zero-span, span too close")
        << int(K::ZeroSpan) << QList<double>{0, 5} << -1 << ""
        << "400";
    QTest::newRow("zero-span, span beyond the range")
        << int(K::ZeroSpan) << QList<double>{0, 20000} << -1 << ""
        << "10000";
    QTest::newRow("check, the same gas twice")
        << int(K::Check) << QList<double>{2000, 2000} << -1 << ""
        << "2000";
    QTest::newRow("expired span gas") << int(K::ZeroSpan) << QList<double>{0, 2000} << 1 << ""
                                      << "CO2-2026-0442";
    QTest::newRow("expired, forced with a reason")
        << int(K::ZeroSpan) << QList<double>{0, 2000} << 1 << "新瓶未到，经主管同意"
        << "";
    QTest::newRow("zero-span, span at the distance")
        << int(K::ZeroSpan) << QList<double>{50, 450} << -1 << ""
        << "";
    QTest::newRow("check, high gas first") << int(K::Check) << QList<double>{2000, 0} << -1 << ""
                                           << "";
}

// Refused before anything is sent, with the limit broken said; or run to its end.
void TestCalibrationProcedure::plansThatMakeNoSenseSendNothing() {
    QFETCH(int, kind);
    QFETCH(QList<double>, references);
    QFETCH(int, expired);
    QFETCH(QString, reason);
    QFETCH(QString, refused);
    GasSensorLine bench(CalModel::Standard);
    QVERIFY(bench.open());
    const SensorParameters asFound = bench.held();
    CalibrationPlan p = plan(CalibrationProcedureKind(kind));
    const ReferenceGas gas = p.identity.points.last().reference;
    p.identity.points.clear();
    for (int i = 0; i < references.size(); ++i) {
        CalibrationPoint point;
        point.reference = gas;
        point.reference.ppm = references.at(i);
        if (i == expired) {
            point.reference.expiry = QDate::currentDate().addDays(-1);
            point.reference.expiredReason = reason;
        }
        p.identity.points.append(point);
    }
    QList<Transaction> sent;
    connect(&bench.line.feed(), &TransactionFeed::finished, this,
            [&sent](const Transaction& t) { sent << t; });
    CalibrationProcedure procedure(&bench.line, p);
    applyGasOnPrompt(procedure, bench);
    QSignalSpy finished(&procedure, &CalibrationProcedure::finished);
    procedure.start();
    QVERIFY(finished.size() == 1 || finished.wait(FinishMs));
    const CalibrationRecord r = procedure.record();
    QVERIFY(!bench.line.held());
    if (refused.isEmpty()) {
        QVERIFY2(r.outcome == CalibrationOutcome::Passed || r.outcome == CalibrationOutcome::Failed,
                 qPrintable(outcomeKey(r.outcome) + ": " + r.note));
        QVERIFY(!sent.isEmpty());
        if (expired >= 0) QCOMPARE(r.points.at(expired).reference.expiredReason, reason);
        return;
    }
    QCOMPARE(r.outcome, CalibrationOutcome::AbortedRestored);
    QVERIFY(r.writes.isEmpty());
    QVERIFY2(r.note.contains(refused), qPrintable(r.note));
    QCoreApplication::processEvents();
    QVERIFY(sent.isEmpty());
    QVERIFY(bench.held() == asFound);
}

void TestCalibrationProcedure::attendedCaptureOnlyWhenStableOrForcedWithAReason() {
    GasSensorLine bench(CalModel::Standard);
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

// The technician presses capture while a write is on its way (the button still shows the
// verdict of the readings before it): refused, and the adjustment goes on from readings
// taken after the read-back.
void TestCalibrationProcedure::noCaptureFromReadingsBeforeAWrite() {
    GasSensorLine bench(CalModel::OffsetReversed);
    QVERIFY(bench.open());
    CalibrationPlan p = plan(CalibrationProcedureKind::Zero);
    p.unattended = false;
    CalibrationProcedure procedure(&bench.line, p);
    connect(&procedure, &CalibrationProcedure::promptGas, &procedure,
            &CalibrationProcedure::gasApplied, Qt::QueuedConnection);
    int tried = 0;
    bool trying = false; // a capture let through would write again from inside this
    const auto tryCapture = [&] {
        if (trying) return;
        const QScopedValueRollback<bool> inside(trying, true);
        ++tried;
        const int writes = int(procedure.record().writes.size());
        QVERIFY(!procedure.capture());
        procedure.forceCapture(QStringLiteral("pressed during the write"));
        QCOMPARE(int(procedure.record().writes.size()), writes);
    };
    // As the write is said, and once its answer is in with the read-back on its way.
    connect(&procedure, &CalibrationProcedure::recordChanged, this,
            [&](const CalibrationRecord& r) {
                if (!r.writes.isEmpty() && !r.writes.last().restore && !r.writes.last().readBack &&
                    r.writes.last().error.isEmpty())
                    tryCapture();
            });
    connect(&bench.line, &Line::completed, this, [&](quint64, const Transaction& t, int) {
        if (t.reading.function == modbus::FnWriteSingle) tryCapture();
    });
    QSignalSpy finished(&procedure, &CalibrationProcedure::finished);
    procedure.start();
    QTRY_VERIFY_WITH_TIMEOUT(procedure.step() == CalibrationProcedure::Step::Settling &&
                                 procedure.verdict().stable,
                             30000);
    QVERIFY(procedure.capture());
    QVERIFY(finished.wait(FinishMs));
    const CalibrationRecord r = procedure.record();
    QVERIFY2(r.outcome == CalibrationOutcome::Passed, qPrintable(outcomeKey(r.outcome) + r.note));
    // Under this formula the offset takes two writes at least, each tried twice.
    QVERIFY(r.writes.size() >= 2);
    QCOMPARE(tried, 2 * int(r.writes.size()));
    for (const ParameterWrite& w : r.writes) {
        QVERIFY(w.verified());
        QVERIFY(!w.restore);
    }
    QVERIFY(!r.points.at(0).asLeft->forced);
    QVERIFY(r.tolerance.passes(*r.points.at(0).asLeftErrorPpm(), ZeroPpm));
}

void TestCalibrationProcedure::noWriteWithoutItsRecord_data() {
    QTest::addColumn<int>("kind");
    QTest::newRow("zero") << int(CalibrationProcedureKind::Zero);
    QTest::newRow("zero and span") << int(CalibrationProcedureKind::ZeroSpan);
}

// The store is locked by another program once the zero's as found is kept, before the first
// write: the write's record cannot be kept, so nothing is written and the run restores.
void TestCalibrationProcedure::noWriteWithoutItsRecord() {
    QFETCH(int, kind);
    GasSensorLine bench;
    QVERIFY(bench.open());
    const SensorParameters asFound = bench.held();
    QTemporaryDir dir;
    const QString path = dir.filePath(CalibrationStore::fileName());
    CalibrationStore store;
    QVERIFY2(store.open(path), qPrintable(store.error()));

    sqlite3* other = nullptr;
    QCOMPARE(sqlite3_open(path.toUtf8().constData(), &other), SQLITE_OK);
    auto closeOther = qScopeGuard([&] {
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
    });
    bool locked = false;
    qint64 id = 0;
    QStringList refused;
    CalibrationProcedure procedure(&bench.line, plan(CalibrationProcedureKind(kind)));
    procedure.setRecordKeeper([&](const CalibrationRecord& r) {
        if (!locked && r.points.at(0).asFound && r.writes.isEmpty()) {
            locked = sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
        }
        CalibrationRecord kept = r;
        kept.id = id;
        if (!store.save(kept)) {
            refused << store.error();
            return store.error();
        }
        id = kept.id;
        return QString();
    });
    applyGasOnPrompt(procedure, bench);
    QSignalSpy finished(&procedure, &CalibrationProcedure::finished);
    procedure.start();
    QVERIFY(finished.wait(FinishMs));
    QVERIFY(locked);

    const CalibrationRecord r = procedure.record();
    QCOMPARE(r.outcome, CalibrationOutcome::AbortedRestored);
    QVERIFY2(r.note.contains(QStringLiteral("could not be saved")), qPrintable(r.note));
    QVERIFY(std::none_of(r.writes.begin(), r.writes.end(),
                         [](const ParameterWrite& w) { return !w.restore; }));
    QCOMPARE(bench.held(), asFound);
    QVERIFY(!refused.isEmpty());
    QVERIFY2(refused.first().contains(path), qPrintable(refused.first()));

    // Once the other program lets go, what is kept says the run had not written.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    const auto stored = store.record(id);
    QVERIFY(stored);
    QVERIFY(std::none_of(stored->writes.begin(), stored->writes.end(),
                         [](const ParameterWrite& w) { return !w.restore; }));
}

QTEST_MAIN(TestCalibrationProcedure)
#include "test_calibration_procedure.moc"
