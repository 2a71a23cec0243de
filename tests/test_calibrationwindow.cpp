// 校准向导 with the real procedure on a pseudo-terminal and the virtual sensor in a gas on the
// other end: the technician's part is played through the window's own buttons. A short time
// constant and a short stability window keep each run to seconds.
#include "calibrationsample.h"
#include "calibrationwindow.h"
#include "fakecontrols.h"
#include "frame.h"
#include "gassensorline.h"
#include "line.h"
#include "portmap.h"
#include "protocol.h"
#include "qtserialcontrol.h"
#include "simthread.h"
#include "ui_calibrationwindow.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

namespace {

// An upper limit and not a delay: each wait given this value returns as soon as its signal or
// condition arrives, so a larger number only slows a failing run.
constexpr int FinishMs = 120000; // a whole calibration, on a loaded machine
constexpr double SpanPpm = 2000;

// Counted from today so that the certificates in the form do not expire as the test ages. The ISO
// form, such as 2030-05-31, is the one the form accepts; a date typed as 31.05.2027 is refused in
// incompleteFormIsSaid.
QString inAYear() {
    return QDate::currentDate().addYears(1).toString(Qt::ISODate);
}

// The window with its form filled for a zero-and-span calibration of a sensor on the bench.
struct Wizard {
    // Declared before window because window is given its address, and members are destroyed in
    // reverse order: the window goes first. The tests read its messages to learn what the window
    // said.
    RecordingMessageBoxes boxes;
    CalibrationWindow window;
    // A reference into window, so it has to stay declared after it: members are initialised in the
    // order of declaration, whatever the order in the constructor.
    Ui::CalibrationWindow& ui;

    // The window keeps working on bench.line through a pointer, so the bench has to outlive the
    // Wizard. The tests ensure this by declaring the bench first.
    explicit Wizard(GasSensorLine& bench)
        : window(BusLine{&bench.line, {}}, &boxes), ui(window.ui()) {
        // At 100 ms there is room for about 20 polls in the 2 s stability window set below.
        // Lengthening the interval leaves fewer readings to judge stability by.
        window.setPollIntervalMs(100);
        ui.tagEdit->setText(QStringLiteral("CO2-工位5"));
        ui.technicianEdit->setText(QStringLiteral("赵工"));
        // The enum value is used as the combo index, here and in the tests, so the combo's entries
        // have to stand in the order of CalibrationProcedureKind.
        ui.procedureCombo->setCurrentIndex(int(CalibrationProcedureKind::ZeroSpan));
        // Row 0 is the zero gas and row 1 the span gas; the columns are reference value,
        // certificate, uncertainty and expiry. item() gives null for a cell without an item, so
        // this relies on the window having filled the table with items. The zero's value and
        // uncertainty stay as the window set them.
        ui.pointsTable->item(0, 1)->setText(QStringLiteral("N2-7781"));
        ui.pointsTable->item(0, 3)->setText(inAYear());
        ui.pointsTable->item(1, 0)->setText(QString::number(SpanPpm));
        ui.pointsTable->item(1, 1)->setText(QStringLiteral("CO2-2026-77"));
        ui.pointsTable->item(1, 2)->setText(QStringLiteral("20"));
        ui.pointsTable->item(1, 3)->setText(inAYear());
        // These three limits reappear in the prompt text that zeroAndSpanThroughTheWindow looks
        // for: 2 s, 8 ppm and 100 ppm/min. Change them in both places.
        ui.windowSpin->setValue(2);
        ui.spreadSpin->setValue(8);
        ui.slopeSpin->setValue(100);
    }
};

// The technician: puts the prompted gas on the sensor and presses 已通气, and presses 捕获
// whenever the window offers it.
class Technician : public QObject {
public:
    // Both arguments are kept by reference, the bench inside the timer's lambda. A Technician
    // therefore has to be declared after the bench and the Wizard, so that its timer is gone
    // before they are.
    Technician(Wizard& w, GasSensorLine& bench) : w_(w) {
        timer_.setInterval(50);
        // Runs from the event loop, so the technician acts only while the test is waiting in a
        // signal spy or a QTRY macro. At most one button is pressed per tick, and the gas button
        // comes before the capture button.
        connect(&timer_, &QTimer::timeout, this, [this, &bench] {
            // There is no procedure until start() has succeeded, and the timer is already running
            // by then.
            if (!w_.window.procedure()) return;
            if (w_.ui.gasButton->isEnabled()) {
                // The gas comes from the plan the window built from its form, not from the test's
                // constants, so the sensor gets the value the procedure asks for: 2000 ppm at the
                // span point.
                const int point = w_.window.procedure()->pointIndex();
                bench.sim.server()->setGas(
                    w_.window.plan().identity.points.at(point).reference.ppm);
                // Pressed only after the gas is set. The other way round, the procedure could take
                // readings of the old gas for the new point.
                w_.ui.gasButton->click();
            } else if (capturing && w_.ui.captureButton->isEnabled()) {
                w_.ui.captureButton->click();
            }
        });
        timer_.start();
    }
    // When false, gas prompts are still answered but nothing more is captured. Tests switch it off
    // before an abort so that the technician does not carry the run forward in the meantime.
    bool capturing = true;

private:
    Wizard& w_;
    QTimer timer_;
};

} // namespace

// Qt Test runs each private slot as a test, and a slot with the suffix _data supplies the rows for
// its namesake. Each test builds its own bench, window and temporary folder, so no test depends on
// what another left in a sensor or a store.
class TestCalibrationWindow : public QObject {
    Q_OBJECT
private slots:
    void zeroAndSpanThroughTheWindow();
    void closingTheWindowAbortsAndRestores();
    void fiveRunsInARowWhileTheWindowStaysOpen();
    void incompleteFormIsSaid_data();
    void incompleteFormIsSaid();
    void referenceGasTableShowsItsRows_data();
    void referenceGasTableShowsItsRows();
    void offersToRestoreWhatWasLeftUnverified();
    void restoresWhatWasLeftUnverified();
};

// Follows one passed calibration through every place its result shows: the record, the sensor's
// registers, the widgets, the store, a second window and both exports. The record r, taken once
// after the end, is the yardstick for the later comparisons.
void TestCalibrationWindow::zeroAndSpanThroughTheWindow() {
    GasSensorLine bench;
    QVERIFY(bench.open());
    QTemporaryDir dir;
    Wizard w(bench);
    QVERIFY2(w.window.openStore(dir.filePath("calibrations.sqlite")),
             qPrintable(w.window.store().error()));
    // Has to be read before start(), because the run overwrites these parameters. It serves twice:
    // as the expected "before" of the record, and to show that the sensor was really changed.
    const SensorParameters found = bench.held();
    w.ui.issuerEdit->setText(QStringLiteral("华东计量站"));
    w.ui.customerEdit->setText(QStringLiteral("滨江水厂"));
    w.ui.ambientTemperatureEdit->setText(QStringLiteral("21.5"));
    w.ui.ambientPressureEdit->setText(QStringLiteral("100.8")); // humidity not measured
    Technician technician(w, bench);
    // Created before start() so that no end of the run goes uncounted.
    QSignalSpy finished(&w.window, &CalibrationWindow::finished);
    QVERIFY(w.window.start());
    QVERIFY(!w.ui.startButton->isEnabled());
    QVERIFY(!w.ui.planGroup->isEnabled());
    QStringList prompts; // as the window words them, once it has
    // Can be connected only after start(), which creates the procedure. Qt calls slots in the
    // order they were connected, so the label is read after any slot the window connected during
    // start() has set it.
    connect(w.window.procedure(), &CalibrationProcedure::promptGas, &w.window,
            [&] { prompts << w.ui.promptLabel->text(); });
    QVERIFY(finished.wait(FinishMs));
    // Each prompt says what stable needs; the verdict shows the time so far.
    QVERIFY(prompts.size() >= 2); // the zero gas may be asked for once more
    for (const QString& p : prompts)
        QVERIFY2(
            p.contains(QStringLiteral("稳定须在 2 s 内波动不超过 8 ppm、斜率不超过 100 ppm/min")),
            qPrintable(p));
    QVERIFY2(w.ui.stabilityLabel->text().contains(QStringLiteral("已用")),
             qPrintable(w.ui.stabilityLabel->text()));
    QVERIFY2(w.boxes.messages.isEmpty(), qPrintable(w.boxes.texts().join('\n')));

    const CalibrationRecord r = w.window.lastRecord();
    QCOMPARE(r.outcome, CalibrationOutcome::Passed);
    QCOMPARE(r.sensorTag, QStringLiteral("CO2-工位5"));
    QCOMPARE(r.technician, QStringLiteral("赵工"));
    QCOMPARE(r.parties.issuer, QStringLiteral("华东计量站"));
    QCOMPARE(r.parties.customer, QStringLiteral("滨江水厂"));
    QCOMPARE(r.ambient.temperatureC, 21.5);
    // A field left empty has to stay unset in the record. A stored 0 would read as a measured
    // humidity of 0 %RH.
    QVERIFY(!r.ambient.humidityRh);
    QCOMPARE(r.ambient.pressureKpa, 100.8);
    QVERIFY(r.finalAsLeft(0) && r.finalAsLeft(1));
    QCOMPARE(r.line, bench.sim.devicePath());
    QCOMPARE(r.points.size(), 2);
    QCOMPARE(r.points[1].reference.certificate, QStringLiteral("CO2-2026-77"));
    QCOMPARE(r.points[1].reference.expiry, QDate::currentDate().addYears(1));
    QCOMPARE(r.before.value(), found);
    QVERIFY(!r.writes.isEmpty());
    QCOMPARE(r.after.value(), bench.held()); // as left is what the sensor holds
    // Without this, a run that wrote back the same values would also satisfy the comparisons
    // above.
    QVERIFY(bench.held() != found);
    // Passed is not taken on trust: the as-left error of each point is judged again, against the
    // tolerance at that point's own reference value.
    for (const CalibrationPoint& p : r.points)
        QVERIFY(r.tolerance.passes(*p.asLeftErrorPpm(), p.reference.ppm));

    // The window: the result, the buttons back, the history of this tag.
    QVERIFY(w.ui.startButton->isEnabled());
    QVERIFY(!w.ui.abortButton->isEnabled());
    QVERIFY(w.ui.pdfButton->isEnabled());
    QVERIFY2(w.ui.resultLabel->text().contains(QStringLiteral("合格")),
             qPrintable(w.ui.resultLabel->text()));
    QVERIFY(w.ui.progressList->count() > 0);
    // One row, because the store was created in an empty folder and this is its first calibration.
    QCOMPARE(w.ui.historyTable->rowCount(), 1);
    QCOMPARE(w.ui.historyTagCombo->currentText(), r.sensorTag);

    // The store holds the record as it ended, under the number the window shows.
    const QList<CalibrationRecord> kept = w.window.store().history(r.sensorTag);
    QCOMPARE(kept.size(), 1);
    // The comparison yields text that is empty when the records agree, so a failing QCOMPARE
    // prints what differs and not just that something does.
    QCOMPARE(calibrationRecordDifference(kept[0], r), QString());
    // The tag is remembered per line and address. The Wizard does not touch addressSpin, so 1 is
    // the address the window starts with.
    QCOMPARE(w.window.store().rememberedTag(r.line, 1), r.sensorTag);
    {
        // The next window on this settings folder starts with the issuer and customer given.
        Wizard next(bench);
        // The Wizard constructor fills neither issuer nor customer, so the texts found here can
        // only have come back from what the first window kept.
        QVERIFY(next.window.openStore(dir.filePath("calibrations.sqlite")));
        QCOMPARE(next.ui.issuerEdit->text(), QStringLiteral("华东计量站"));
        QCOMPARE(next.ui.customerEdit->text(), QStringLiteral("滨江水厂"));
    }

    // Exports: the JSON reads back as the record, the PDF carries it.
    QString error;
    const QString json = dir.filePath("r.json");
    QVERIFY2(w.window.exportJson(r, json, &error), qPrintable(error));
    QFile f(json);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Parsed from the file and not from memory, so the comparison covers both the writing and the
    // reading of each compared field.
    const auto back = recordFromJson(QJsonDocument::fromJson(f.readAll()).object());
    QVERIFY(back);
    QCOMPARE(calibrationRecordDifference(*back, r), QString());
    const QString pdf = dir.filePath("r.pdf");
    QVERIFY2(w.window.exportPdf(r, pdf, &error), qPrintable(error));
    QProcess text;
    // Needs the pdftotext program on the path; without it the wait below returns false and the
    // test fails. The "-" sends the text to standard output, and the encoding has to match the
    // fromUtf8 that reads it.
    text.start("pdftotext", {"-enc", "UTF-8", pdf, "-"});
    QVERIFY(text.waitForFinished(60000));
    const QString words = QString::fromUtf8(text.readAllStandardOutput());
    // Searching the extracted text shows that the Chinese fields are in the PDF as characters and
    // not merely as drawn shapes.
    for (const QString& field :
         {QStringLiteral("CO2-工位5"), QStringLiteral("华东计量站"), QStringLiteral("滨江水厂"),
          QStringLiteral("21.5 °C"), QStringLiteral("100.8 kPa")})
        QVERIFY2(words.contains(field), qPrintable(field));
}

// Closing in the middle of a run has to act as an abort: the sensor gets its old parameters back
// and the record is still finished and stored. The close comes only after the first write, since
// before that there would be nothing to put back.
void TestCalibrationWindow::closingTheWindowAbortsAndRestores() {
    GasSensorLine bench;
    QVERIFY(bench.open());
    QTemporaryDir dir;
    Wizard w(bench);
    QVERIFY(w.window.openStore(dir.filePath("calibrations.sqlite")));
    const SensorParameters found = bench.held();
    Technician technician(w, bench);
    QSignalSpy finished(&w.window, &CalibrationWindow::finished);
    w.window.show();
    QVERIFY(w.window.start());
    // Once something was written, the technician closes the window.
    QTRY_VERIFY_WITH_TIMEOUT(!w.window.procedure()->record().writes.isEmpty(), FinishMs);
    technician.capturing = false;
    // The window is a member of the Wizard and outlives its closing, which the restore needs.
    // wait() counts only a signal that arrives while it is waiting, so the end has to come later
    // from the event loop and not from within close().
    w.window.close();
    QVERIFY(finished.wait(FinishMs));
    const CalibrationRecord r = w.window.lastRecord();
    QCOMPARE(r.outcome, CalibrationOutcome::AbortedRestored);
    QCOMPARE(bench.held(), found);
    QCOMPARE(r.after.value(), found);
    const QList<CalibrationRecord> kept = w.window.store().history(r.sensorTag);
    // A single record, already carrying the final outcome: the run must not leave a second,
    // unfinished entry beside it.
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept[0].outcome, CalibrationOutcome::AbortedRestored);
    QVERIFY(w.window.store().unrestored(r.line, 1).isEmpty());
}

// Pass, abort, restore, check, pass: each run after the first takes the line from the one
// before it, and the one before must not give it back in the new run's name.
void TestCalibrationWindow::fiveRunsInARowWhileTheWindowStaysOpen() {
    GasSensorLine bench;
    QVERIFY(bench.open());
    QTemporaryDir dir;
    Wizard w(bench);
    QVERIFY(w.window.openStore(dir.filePath("calibrations.sqlite")));
    w.window.show();
    Technician technician(w, bench);
    // One spy serves all five runs. Each wait takes the next end, and the total is checked at the
    // bottom of the test.
    QSignalSpy finished(&w.window, &CalibrationWindow::finished);
    // Each run ends under a heading that says how it ended.
    auto ended = [&](CalibrationOutcome expected, const QString& heading) {
        // The result is empty when all is as expected and otherwise a sentence with the reason, so
        // that comparing it with QString() prints the reason on failure.
        if (!finished.wait(FinishMs))
            return QStringLiteral("no end; prompt: %1").arg(w.ui.promptLabel->text());
        const CalibrationRecord r = w.window.lastRecord();
        if (r.outcome != expected)
            return QStringLiteral("ended %1: %2").arg(outcomeKey(r.outcome), r.note);
        if (w.ui.promptLabel->text() != heading)
            return QStringLiteral("headed \"%1\"").arg(w.ui.promptLabel->text());
        // The line has to be free by the time the end is announced, because the next run is
        // started directly afterwards.
        if (bench.line.holder() != Origin::None) return QStringLiteral("the line is still held");
        return QString();
    };

    // 1: zero and span, passed.
    QVERIFY(w.window.start());
    QCOMPARE(ended(CalibrationOutcome::Passed, QStringLiteral("校准结束")), QString());

    // 2: the sensor drifted 60 ppm in zero; aborted once something was written: put back.
    QSignalSpy drifted(&bench.line, &Line::completed);
    // Writes the sensor's offset, the register after the scale factor, over the same line the
    // window uses. The cast keeps the sum in 16 bits: an offset of 65491 plus 60 is 65551, which
    // becomes 15.
    bench.line.submit(requestFrame(1, modbus::FnWriteSingle, modbus::RegScale + 1,
                                   uint16_t(bench.held().offset + 60)));
    QVERIFY(drifted.wait(FinishMs));
    // Despite its name this is the state after the drift was written, not what run 1 left. It is
    // what run 2 finds and has to put back.
    const SensorParameters passed = bench.held();
    QVERIFY(w.window.start());
    QTRY_VERIFY_WITH_TIMEOUT(!w.window.procedure()->record().writes.isEmpty(), FinishMs);
    technician.capturing = false;
    w.ui.abortButton->click();
    QCOMPARE(ended(CalibrationOutcome::AbortedRestored, QStringLiteral("校准已中止，已恢复原参数")),
             QString());
    QCOMPARE(bench.held(), passed);
    // Needed again for runs 4 and 5, which would otherwise stop at their first capture.
    technician.capturing = true;

    // 3: the restore of an earlier calibration left unverified (its offset 40 counts away).
    CalibrationRecord lost = fullCalibrationRecord();
    // Zero makes this a new record for the store and not a replacement for an existing one. Tag,
    // line and address are then set to the window's own, so that the record counts as belonging to
    // this sensor.
    lost.id = 0;
    lost.sensorTag = w.ui.tagEdit->text();
    lost.line = w.window.lineName();
    lost.device.clear();
    lost.address = 1;
    SensorParameters asFound = passed;
    // The sensor still holds the offset of passed, so the restore has a real difference of 40
    // counts to write and cannot succeed by doing nothing.
    asFound.offset = uint16_t(passed.offset + 40);
    lost.before = asFound;
    lost.after.reset();
    lost.outcome = CalibrationOutcome::NotVerified;
    QVERIFY(w.window.store().save(lost));
    // The record was saved straight into the store, without any action in the window. Showing the
    // window again is what the test relies on to bring up the offer.
    w.window.hide();
    w.window.show();
    QVERIFY(w.ui.restoreFrame->isVisible());
    w.ui.restoreButton->click();
    QCOMPARE(ended(CalibrationOutcome::AbortedRestored, QStringLiteral("已恢复原参数")), QString());
    QCOMPARE(bench.held(), asFound);

    // 4: a check, nothing written; 5: zero and span again.
    w.ui.procedureCombo->setCurrentIndex(int(CalibrationProcedureKind::Check));
    QVERIFY(w.window.start());
    // Either verdict will do, since run 3 has just moved the offset by 40 counts and the check may
    // find the sensor out of tolerance. What matters is that it ends with a verdict and writes
    // nothing.
    const CalibrationOutcome checked = [&] {
        finished.wait(FinishMs);
        return w.window.lastRecord().outcome;
    }();
    QVERIFY2(checked == CalibrationOutcome::Passed || checked == CalibrationOutcome::Failed,
             qPrintable(outcomeKey(checked) + ": " + w.window.lastRecord().note));
    QVERIFY(w.window.lastRecord().writes.isEmpty());
    QCOMPARE(bench.held(), asFound);
    w.ui.procedureCombo->setCurrentIndex(int(CalibrationProcedureKind::ZeroSpan));
    QVERIFY(w.window.start());
    QCOMPARE(ended(CalibrationOutcome::Passed, QStringLiteral("校准结束")), QString());

    // Exactly one end per run: a late second signal from an earlier run would make it six.
    QCOMPARE(finished.size(), 5);
    // Runs 1, 2, 4 and 5 add a record each, and run 3 carries on the one saved above as lost: 4 +
    // 1 = 5.
    QCOMPARE(w.window.store().history(w.ui.tagEdit->text()).size(), 5);
    QVERIFY(w.window.store().unrestored(lost.line, 1).isEmpty());
}

// The procedure travels as an int because it is used directly as the combo index. The second
// column is the number of table rows that have to be visible.
void TestCalibrationWindow::referenceGasTableShowsItsRows_data() {
    QTest::addColumn<int>("procedure");
    QTest::addColumn<int>("rows");
    QTest::newRow("zero and span") << int(CalibrationProcedureKind::ZeroSpan) << 2;
    QTest::newRow("zero") << int(CalibrationProcedureKind::Zero) << 1;
    QTest::newRow("check") << int(CalibrationProcedureKind::Check) << 2;
}

// Every row the procedure asks for shows whole, without scrolling, at whatever the font.
void TestCalibrationWindow::referenceGasTableShowsItsRows() {
    QFETCH(int, procedure);
    QFETCH(int, rows);
    GasSensorLine bench;
    Wizard w(bench);
    QTableWidget* t = w.ui.pointsTable;
    // Both sizes are tried on the same window. In the second pass the combo already stands at this
    // index and reports no change, so the table has to adapt to the larger font by itself.
    for (const int pointSize : {9, 16}) {
        QFont font = w.window.font();
        font.setPointSize(pointSize);
        w.window.setFont(font);
        w.ui.procedureCombo->setCurrentIndex(procedure);
        w.window.show();
        // The geometry is read only once the window is exposed; before that the layout may not
        // have given the table its final size.
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        int shown = 0;
        for (int row = 0; row < t->rowCount(); ++row) {
            if (t->isRowHidden(row)) continue;
            ++shown;
            for (int col = 0; col < t->columnCount(); ++col) {
                // visualRect is in viewport coordinates, so a cell that is cut off or scrolled
                // away reaches outside the viewport's rectangle and fails the check.
                const QRect cell = t->visualRect(t->model()->index(row, col));
                QVERIFY2(t->viewport()->rect().contains(cell),
                         qPrintable(QStringLiteral("row %1 at %2 pt: %3 px of %4 shown")
                                        .arg(row)
                                        .arg(pointSize)
                                        .arg(t->viewport()->rect().intersected(cell).height())
                                        .arg(cell.height())));
            }
        }
        // The last visible row is row 0 when one row is expected and row 1 otherwise.
        // QRect::bottom() is the last pixel inside, so a perfect fit leaves 1: two rows of 30 px
        // end at pixel 59 in a viewport of 60. The limit of 2 allows one spare pixel.
        QCOMPARE(shown, rows);
        // and no more than that: no empty band under the last row
        QVERIFY(t->viewport()->height() -
                    t->visualRect(t->model()->index(rows == 1 ? 0 : 1, 0)).bottom() <=
                2);
    }
}

// Each row spoils one field of an otherwise complete form and names a piece of text the message
// has to contain. A new field name needs its own branch in incompleteFormIsSaid, or the form stays
// valid and nothing is tested.
void TestCalibrationWindow::incompleteFormIsSaid_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("said");
    QTest::newRow("no tag") << "tag"
                            << ""
                            << "传感器编号";
    // A single space and not an empty text: blanks alone must not pass for a name.
    QTest::newRow("no technician") << "technician"
                                   << " "
                                   << "校准人员";
    QTest::newRow("no span value") << "span"
                                   << ""
                                   << "标准值";
    // The cell has to be a number as a whole; the leading 2000 must not be accepted with the rest
    // dropped. The message quotes the entry so that the technician can find it.
    QTest::newRow("span not a number") << "span"
                                       << "2000ppm"
                                       << "2000ppm";
    QTest::newRow("expiry not a date") << "expiry"
                                       << "31.05.2027"
                                       << "31.05.2027";
    QTest::newRow("uncertainty not a number") << "uncertainty"
                                              << "±20"
                                              << "±20";
    // The plan's own limits, said with the limit.
    QTest::newRow("span beyond the range") << "span"
                                           << "99999999"
                                           << "10000";
    // 300 is a valid number, so it is refused by the plan and not by the parsing. The text looked
    // for is the limit, 400, and not the value typed.
    QTest::newRow("span too close to the zero") << "span"
                                                << "300"
                                                << "400";
    // Well formed, so it gets past the date parsing and is refused for lying in the past.
    QTest::newRow("expired span gas") << "expiry"
                                      << "2020-01-31"
                                      << "过期";
    QTest::newRow("no certificate") << "certificate"
                                    << ""
                                    << "证书";
    // The room's conditions: optional, but a value given must be one.
    QTest::newRow("room pressure in hPa") << "pressure"
                                          << "1013"
                                          << "环境气压须为 50 至 120 kPa 的数值：1013";
    // A decimal comma is refused and not read as 21 or 215; with a point, 21.5 is accepted in
    // zeroAndSpanThroughTheWindow.
    QTest::newRow("room temperature not a number") << "temperature"
                                                   << "21,5"
                                                   << "环境温度须为 -40 至 85 °C 的数值：21,5";
    QTest::newRow("room humidity above 100") << "humidity"
                                             << "140"
                                             << "环境湿度须为 0 至 100 %RH 的数值：140";
}

void TestCalibrationWindow::incompleteFormIsSaid() {
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, said);
    GasSensorLine bench; // not started: nothing may go on the line
    Wizard w(bench);
    if (field == "tag") w.ui.tagEdit->setText(value);
    if (field == "technician") w.ui.technicianEdit->setText(value);
    if (field == "span") w.ui.pointsTable->item(1, 0)->setText(value);
    if (field == "expiry") w.ui.pointsTable->item(1, 3)->setText(value);
    if (field == "uncertainty") w.ui.pointsTable->item(1, 2)->setText(value);
    if (field == "certificate") w.ui.pointsTable->item(1, 1)->setText(value);
    if (field == "pressure") w.ui.ambientPressureEdit->setText(value);
    if (field == "temperature") w.ui.ambientTemperatureEdit->setText(value);
    if (field == "humidity") w.ui.ambientHumidityEdit->setText(value);
    QVERIFY(!w.window.start());
    // Exactly one box, since only one field is wrong. After the refusal there has to be no
    // procedure, no request queued on the line, and a start button ready for another try.
    QCOMPARE(w.boxes.messages.size(), 1);
    QVERIFY2(w.boxes.messages[0].text.contains(said), qPrintable(w.boxes.messages[0].text));
    QVERIFY(!w.window.procedure());
    QVERIFY(w.ui.startButton->isEnabled());
    QCOMPARE(bench.line.queued(), 0);
}

void TestCalibrationWindow::offersToRestoreWhatWasLeftUnverified() {
    GasSensorLine bench;
    QVERIFY(bench.open());
    QTemporaryDir dir;
    const QString path = dir.filePath("calibrations.sqlite");
    {
        // The store lives in its own block so that it is closed before the window opens the same
        // file.
        CalibrationStore store;
        QVERIFY(store.open(path));
        CalibrationRecord lost = fullCalibrationRecord();
        lost.id = 0;
        // Another spelling of the same device: a link to the pseudo-terminal the window is on.
        const QString link = dir.filePath("co2-link");
        // The record names the line by this link while the window knows it by the device path. A
        // plain comparison of the two strings would miss the record, so the offer appears only if
        // both are traced to the same device.
        QVERIFY(QFile::link(bench.sim.devicePath(), link));
        lost.line = link;
        lost.device.clear();
        lost.address = 1;
        lost.sensorTag = QStringLiteral("CO2-丢线");
        lost.outcome = CalibrationOutcome::NotVerified;
        QVERIFY(store.save(lost));
        CalibrationRecord elsewhere = lost;
        // The copy was made after lost had been saved. Zeroing the id makes it a second record and
        // keeps it from replacing the first.
        elsewhere.id = 0;
        elsewhere.address = 9;
        elsewhere.sensorTag = QStringLiteral("CO2-别处");
        QVERIFY(store.save(elsewhere));
    }
    Wizard w(bench);
    // The Wizard has filled in a tag; clearing it ensures that the tag checked below comes from
    // the store.
    w.ui.tagEdit->clear();
    QVERIFY(w.window.openStore(path));
    // isVisible() is true only when the parents are visible too, so the frame can be checked only
    // after the window is shown.
    w.window.show();
    QVERIFY(w.ui.restoreFrame->isVisible());
    QVERIFY(w.ui.restoreLabel->text().contains(QStringLiteral("CO2-丢线")));
    QVERIFY(w.ui.restoreLabel->text().contains(QStringLiteral("65491"))); // the offset as found
    // The tag last used at this address comes back by itself.
    QCOMPARE(w.ui.tagEdit->text(), QStringLiteral("CO2-丢线"));
    // No record exists for address 2, so the offer has to go; address 9 then brings up the other
    // record. Changing the spin box has to be enough, without reopening the window.
    w.ui.addressSpin->setValue(2);
    QVERIFY(!w.ui.restoreFrame->isVisible());
    w.ui.addressSpin->setValue(9);
    QVERIFY(w.ui.restoreFrame->isVisible());
    QVERIFY(w.ui.restoreLabel->text().contains(QStringLiteral("CO2-别处")));
    QCOMPARE(w.ui.tagEdit->text(), QStringLiteral("CO2-别处"));
}

void TestCalibrationWindow::restoresWhatWasLeftUnverified() {
    GasSensorLine bench;
    QVERIFY(bench.open());
    QTemporaryDir dir;
    const QString path = dir.filePath("calibrations.sqlite");
    // An earlier run wrote the scale factor and the offset and lost the line: as found, the
    // offset was 50 counts from what the sensor holds now.
    const SensorParameters now = bench.held();
    SensorParameters asFound = now;
    // Kept in 16 bits like the register itself, so an offset near the top wraps round: 65500 + 50
    // becomes 14.
    asFound.offset = uint16_t(now.offset + 50);
    CalibrationRecord lost = fullCalibrationRecord();
    lost.id = 0;
    lost.line = bench.sim.devicePath();
    lost.device.clear();
    lost.address = 1;
    lost.before = asFound;
    lost.after.reset();
    lost.outcome = CalibrationOutcome::NotVerified;
    lost.note = QStringLiteral("the line was lost");
    {
        CalibrationStore store;
        QVERIFY(store.open(path));
        // The comparison of r.id with lost.id further down relies on this save having put the
        // store's number into lost.
        QVERIFY(store.save(lost));
    }
    Wizard w(bench);
    QVERIFY(w.window.openStore(path));
    w.window.show();
    QVERIFY(w.ui.restoreFrame->isVisible());
    QSignalSpy finished(&w.window, &CalibrationWindow::finished);
    // No Technician is needed here: a restore only writes parameters back and has to finish
    // without any gas or capture.
    w.ui.restoreButton->click();
    QVERIFY(finished.wait(FinishMs));

    QCOMPARE(bench.held(), asFound);
    const CalibrationRecord r = w.window.lastRecord();
    QCOMPARE(r.id, lost.id); // the same calibration, carried on
    QCOMPARE(r.outcome, CalibrationOutcome::AbortedRestored);
    QCOMPARE(r.after.value(), asFound);
    QVERIFY(r.note.startsWith(lost.note));
    QVERIFY(r.writes.size() > lost.writes.size());
    // The writes of the lost run stay at the front of the list, so the check starts at the old
    // count. Each one added has to be marked as a restore and to have been read back correctly.
    for (qsizetype i = lost.writes.size(); i < r.writes.size(); ++i) {
        QVERIFY(r.writes[i].restore);
        QVERIFY(r.writes[i].verified());
    }
    const QList<CalibrationRecord> kept = w.window.store().history(lost.sensorTag);
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept[0].outcome, CalibrationOutcome::AbortedRestored);
    QVERIFY(w.window.store().unrestored(lost.line, 1).isEmpty());
    // The offer has to vanish once the restore is verified, without the window being shown again;
    // otherwise the technician would be asked to restore a second time.
    QVERIFY(!w.ui.restoreFrame->isVisible());
}

// Supplies main() with the application object that widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestCalibrationWindow)
#include "test_calibrationwindow.moc"
