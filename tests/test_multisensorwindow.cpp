// 视图 → 多传感器 in the main window: one table row per sensor, the operator's Timer2 held
// while the poll has the line and ticking again afterwards, each sensor its own trend series,
// bad addresses refused with a message, and addresses and period kept in the settings.
#include "fakecontrols.h"
#include "faketransport.h"
#include "frmmain.h"
#include "judge.h"
#include "line.h"
#include "mainwindow.h"
#include "multipoller.h"
#include "multisensorwindow.h"
#include "polling.h"
#include "trendwindow.h"
#include "ui_frmmain.h"
#include "ui_multisensorwindow.h"
#include "windowshell.h"

#include <QMap>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <qcustomplot.h>

namespace {

constexpr int Deadline = 5000;

struct Shell : OpenSerialFirst, WindowShell {
    Shell() : WindowShell(&serial) {
        area->connectHandlers(QString());
        window->setReplyTimeoutMs(100);
        // The sensors on the bus answer whatever read went out for them.
        QObject::connect(&answering, &QTimer::timeout, [this] {
            while (answered < serial.written.size()) {
                const QByteArray request = serial.written.at(answered++);
                const int address = uint8_t(request.at(0));
                if (!values.contains(address) || request.size() < 2 || request.at(1) != 0x03)
                    continue;
                const uint16_t v = values.value(address);
                QByteArray body;
                body.append(char(address)).append(char(0x03)).append(char(2));
                body.append(char(v >> 8)).append(char(v & 0xFF));
                serial.receive(withCrc(body));
            }
        });
        answering.start(1);
    }
    QString cell(int row, int column) const {
        const QTableWidgetItem* item = multi->ui().table->item(row, column);
        return item ? item->text() : QString();
    }

    MultiSensorWindow* multi = nullptr;
    QMap<int, uint16_t> values{{1, 612}, {3, 700}};
    QTimer answering;
    int answered = 0;
};

} // namespace

class TestMultiSensorWindow : public QObject {
    Q_OBJECT
private slots:
    void menuOpensTheWindow();
    void tableHoldsOperatorPollAndResumes();
    void badAddressesAreRefused();
    void closingStopsThePoll();
    void settingsAreKept();
    void failingSensorsSayWhy_data();
    void failingSensorsSayWhy();
};

void TestMultiSensorWindow::menuOpensTheWindow() {
    Shell shell;
    QAction* entry = nullptr;
    for (QAction* a : shell.window->viewMenu()->actions())
        if (a->text() == QStringLiteral("多传感器")) entry = a;
    QVERIFY(entry);
    entry->trigger();
    MultiSensorWindow* multi = shell.window->multiSensor();
    QVERIFY(multi->isVisible());
    QVERIFY(multi->isWindow());
    QVERIFY(!multi->isModal());
    QCOMPARE(multi->windowTitle(), QStringLiteral("多传感器"));
}

void TestMultiSensorWindow::tableHoldsOperatorPollAndResumes() {
    Shell shell;
    // The operator polls every 200 ms.
    shell.area->widgets().txtTimerSet->setText(QStringLiteral("200"));
    cmdOneM_Click(shell.area->form());
    QVERIFY(shell.area->timer2().isActive());
    QCOMPARE(shell.area->timer2().interval(), 200);

    shell.window->showMultiSensor();
    shell.multi = shell.window->multiSensor();
    Ui::MultiSensorWindow& ui = shell.multi->ui();
    ui.addresses->setText(QStringLiteral("1,3,9"));
    ui.period->setValue(150);
    ui.start->click();
    MultiPoller& poller = shell.multi->poller();
    QVERIFY(poller.running());
    // The operator's poll is held and its controls take no input, all before the first request.
    QVERIFY(shell.area->lineLent());
    QVERIFY(!shell.area->timer2().isActive());
    QVERIFY(!shell.area->widgets().cmdOneM->isEnabled());
    QVERIFY(shell.serial.written.isEmpty());
    QVERIFY(!ui.start->isEnabled());
    QVERIFY(ui.stop->isEnabled());
    // The poll's handler run again meanwhile (a restart from a script) does not tick either.
    cmdOneM_Click(shell.area->form());
    QVERIFY(!shell.area->timer2().isActive());

    QCOMPARE(ui.table->rowCount(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(shell.cell(0, 1), QStringLiteral("612"), Deadline);
    QTRY_COMPARE_WITH_TIMEOUT(shell.cell(1, 1), QStringLiteral("700"), Deadline);
    QTRY_VERIFY_WITH_TIMEOUT(poller.sensor(9)->polls >= 2, Deadline);
    shell.multi->refresh();
    QCOMPARE(shell.cell(0, 0), QStringLiteral("1"));
    QCOMPARE(shell.cell(1, 0), QStringLiteral("3"));
    QCOMPARE(shell.cell(2, 0), QStringLiteral("9"));
    QVERIFY(shell.cell(0, 2).endsWith(QStringLiteral(" s")));
    QVERIFY(!shell.cell(0, 3).isEmpty());
    QVERIFY(shell.cell(0, 4).startsWith(QStringLiteral("0 / ")));
    QVERIFY(!shell.cell(0, 5).isEmpty());
    // The silent address: no value, no age, no reply, every poll an error.
    QCOMPARE(shell.cell(2, 1), QString());
    QCOMPARE(shell.cell(2, 2), QString());
    QCOMPARE(shell.cell(2, 3), QString());
    const qint64 polls = poller.sensor(9)->polls;
    QCOMPARE(shell.cell(2, 4), QStringLiteral("%1 / %1").arg(polls));
    // Only the poll's requests went out while it had the line.
    for (const QByteArray& frame : shell.serial.written)
        QCOMPARE(frame.mid(1, 5), QByteArray::fromHex("0300000001"));

    // Each sensor a trend series of its own; the operator's own series stays out of it.
    TrendWindow& trend = shell.window->trend();
    QCOMPARE(trend.sensorAddresses(), (QList<int>{1, 3, 9}));
    QVERIFY(trend.sensorHistory(1)->readings() > 0);
    QVERIFY(trend.sensorHistory(3)->readings() > 0);
    QCOMPARE(trend.sensorHistory(9)->readings(), 0);
    QCOMPARE(trend.history().readings(), 0);
    // Nor do the bus's sensors go into the status bar's verdict on the operator's one.
    QCOMPARE(shell.window->stabilityNow().samples, 0);
    QCOMPARE(trend.sensorGraph(3)->name(), QStringLiteral("CO2 #3 (ppm)"));
    shell.window->showTrend();
    QVERIFY(trend.sensorGraph(1)->dataCount() > 0);
    // The trend knows the poll runs: one sensor's readings are a line, not points apart.
    QTRY_VERIFY_WITH_TIMEOUT(trend.sensorHistory(1)->readings() >= 3, Deadline);
    const TrendHistory* one = trend.sensorHistory(1);
    QVERIFY(
        !trendRuns(one->view(TrendCo2, one->firstTime(), one->lastTime(), 1000)).lines.isEmpty());

    // Stopped: the line comes back once the last request has ended, and the operator's
    // poll ticks again at its own period.
    QSignalSpy finished(&poller, &MultiPoller::finished);
    ui.stop->click();
    if (poller.holdsLine()) QVERIFY(finished.wait(Deadline));
    QVERIFY(!shell.area->lineLent());
    QVERIFY(shell.area->timer2().isActive());
    QCOMPARE(shell.area->timer2().interval(), 200);
    QVERIFY(shell.area->widgets().cmdOneM->isEnabled());
    QVERIFY(ui.start->isEnabled());
    QVERIFY(!ui.stop->isEnabled());
    // The values stay for the operator to read, and their age keeps growing.
    QCOMPARE(shell.cell(0, 1), QStringLiteral("612"));
    const auto ageOf = [&shell] { return shell.cell(0, 2).chopped(2).toDouble(); };
    const double ageAtStop = ageOf();
    QTRY_VERIFY_WITH_TIMEOUT(ageOf() > ageAtStop, Deadline);
    QVERIFY(shell.cell(0, 2).endsWith(QStringLiteral(" s")));
}

void TestMultiSensorWindow::badAddressesAreRefused() {
    Shell shell;
    shell.area->widgets().txtTimerSet->setText(QStringLiteral("300"));
    cmdOneM_Click(shell.area->form());
    shell.window->showMultiSensor();
    shell.multi = shell.window->multiSensor();
    Ui::MultiSensorWindow& ui = shell.multi->ui();
    ui.addresses->setText(QStringLiteral("1,300"));
    QVERIFY(!shell.multi->startPolling());
    QVERIFY(ui.error->isVisible());
    QVERIFY2(ui.error->text().contains(QStringLiteral("300")), qPrintable(ui.error->text()));
    // Nothing started, nothing lost: the text stays for correcting, the operator still polls.
    QVERIFY(!shell.multi->poller().holdsLine());
    QCOMPARE(ui.addresses->text(), QStringLiteral("1,300"));
    QVERIFY(shell.area->timer2().isActive());
    QVERIFY(!shell.settings.values.contains(MultiSensorWindow::addressesKey()));
    // Corrected, it starts and the message goes.
    ui.addresses->setText(QStringLiteral("1"));
    QVERIFY(shell.multi->startPolling());
    QVERIFY(!ui.error->isVisible());
    shell.multi->stopPolling();
}

void TestMultiSensorWindow::closingStopsThePoll() {
    Shell shell;
    shell.window->showMultiSensor();
    shell.multi = shell.window->multiSensor();
    shell.multi->ui().addresses->setText(QStringLiteral("1-2"));
    QVERIFY(shell.multi->startPolling());
    QVERIFY(shell.area->lineLent());
    shell.multi->close();
    QVERIFY(!shell.multi->poller().running());
    QTRY_VERIFY_WITH_TIMEOUT(!shell.area->lineLent(), Deadline);
}

void TestMultiSensorWindow::settingsAreKept() {
    MemorySettings settings;
    FakeTransport serial;
    Line line(&serial);
    {
        MultiSensorWindow first(&line, &settings);
        first.ui().addresses->setText(QStringLiteral(" 2,4-6 "));
        first.ui().period->setValue(2500);
        QVERIFY(first.startPolling());
        first.stopPolling();
    }
    QCOMPARE(settings.values.value(MultiSensorWindow::addressesKey()).toString(),
             QStringLiteral("2,4-6"));
    QCOMPARE(settings.values.value(MultiSensorWindow::periodKey()).toInt(), 2500);
    MultiSensorWindow second(&line, &settings);
    QCOMPARE(second.ui().addresses->text(), QStringLiteral("2,4-6"));
    QCOMPARE(second.ui().period->value(), 2500);

    // A damaged period falls back to the default.
    settings.setValue(MultiSensorWindow::periodKey(), QStringLiteral("fast"));
    MultiSensorWindow third(&line, &settings);
    QCOMPARE(third.ui().period->value(), 1000);
}

void TestMultiSensorWindow::failingSensorsSayWhy_data() {
    QTest::addColumn<int>("errors");
    QTest::addColumn<int>("lastVerdict");
    QTest::addColumn<int>("lineBaud");
    QTest::addColumn<int>("foundAt"); // the last scan's clean answer from address 7; 0: none
    QTest::addColumn<QString>("why");
    const int noReply = int(Verdict::NoReply);
    QTest::newRow("answers") << 0 << int(Verdict::Ok) << 9600 << 0 << "";
    QTest::newRow("answers again") << 2 << int(Verdict::Ok) << 9600 << 0 << "";
    QTest::newRow("silent") << 7 << noReply << 9600 << 0 << "9600 波特下无应答";
    QTest::newRow("silent, found at another rate")
        << 7 << noReply << 9600 << 19200 << "9600 波特下无应答; 上次扫描在 19200 波特找到";
    QTest::newRow("silent, found at this rate")
        << 7 << noReply << 9600 << 9600 << "9600 波特下无应答";
    QTest::newRow("silent on a raw line, found at a rate")
        << 7 << noReply << int(BusScan::NoRate) << 19200 << "无应答; 上次扫描在 19200 波特找到";
    QTest::newRow("a bad reply") << 3 << int(Verdict::BadCrc) << 9600 << 19200 << "CRC错误";
}

// Beside each failing sensor, why: no reply at this rate, and where the last scan found it.
void TestMultiSensorWindow::failingSensorsSayWhy() {
    QFETCH(int, errors);
    QFETCH(int, lastVerdict);
    QFETCH(int, lineBaud);
    QFETCH(int, foundAt);
    QFETCH(QString, why);
    SensorState sensor;
    sensor.address = 7;
    sensor.polls = 7;
    sensor.errors = errors;
    sensor.lastVerdict = Verdict(lastVerdict);
    QList<ScanFinding> scan;
    ScanFinding other; // another sensor, at another rate: says nothing about this one
    other.address = 3;
    other.baud = 4800;
    other.verdict = Verdict::Ok;
    scan << other;
    if (foundAt) {
        ScanFinding found;
        found.address = 7;
        found.baud = foundAt;
        found.verdict = Verdict::Ok;
        scan << found;
    }
    QCOMPARE(sensorProblem(sensor, lineBaud, scan), why);
}

QTEST_MAIN(TestMultiSensorWindow)
#include "test_multisensorwindow.moc"
