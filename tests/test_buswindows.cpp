// The bus tools as the operator uses them, offscreen, on a real pseudo-terminal with several
// virtual sensors on it: 工具 → 总线扫描 lists every responder as it is found (a garbled one
// marked), the operator window's poll pauses for the scan and resumes after it, the list
// exports as CSV, and 地址分配 moves a found sensor step by step.
#include "addressassignwindow.h"
#include "busscanwindow.h"
#include "csvread.h"
#include "fakecontrols.h"
#include "frmmain.h"
#include "keyboard.h"
#include "mainwindow.h"
#include "multipoller.h"
#include "multisensorwindow.h"
#include "portmap.h"
#include "qtserialcontrol.h"
#include "simthread.h"
#include "toolstart.h"
#include "ui_addressassignwindow.h"
#include "ui_busscanwindow.h"
#include "ui_frmmain.h"
#include "ui_multisensorwindow.h"

#include <QCheckBox>
#include <QFile>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

Q_DECLARE_METATYPE(AssignResult)
Q_DECLARE_METATYPE(SimConfig)

namespace {

constexpr int Deadline = 30000;

QAction* toolAction(QMenuBar* bar, const QString& text) {
    for (QAction* menu : bar->actions())
        if (plainMenuTitle(menu->text()) == QStringLiteral("工具"))
            for (QAction* a : menu->menu()->actions())
                if (a->text() == text) return a;
    return nullptr;
}

SimConfig busConfig() {
    SimConfig config;
    config.baudGate = true;
    config.sensors = {{1, 9600, 0},
                      {2, 9600, 0}, // where the operator window polls by default
                      {7, 9600, 0},
                      {12, 19200, 0},
                      {20, 9600, uint32_t(SimFault::BadCrc)}};
    return config;
}

// The tool on a bus: the operator window polling address 2 at 9600 baud, with sensors at
// 1, 2 and 7 (9600), 12 (19200 only) and 20 (9600, every reply with a broken CRC).
struct Desk {
    explicit Desk(const SimConfig& config = busConfig())
        : sim(config), map(std::make_shared<PortMap>([] { return QStringList(); })), serial(map) {
        QString error;
        started = sim.start(&error);
        if (!started) qWarning() << error;
        QObject::connect(
            sim.server(), &SimServer::requestSeen, QCoreApplication::instance(),
            [this](const QByteArray& r) { seen << r; }, Qt::QueuedConnection);
        map->setOverride(1, sim.devicePath());
        serial.setTarget(QStringLiteral("COM1"));
        serial.setSettings(QStringLiteral("9600,N,8,1"));
        opened = started && serial.setPortOpen(true);
        area = new FrmMain(&serial, &boxes);
        window = std::make_unique<MainWindow>(area, &settings);
        area->connectHandlers(QString());
        area->form().state.CommRate = 9600;
        area->form().state.CommReady = opened;
        QObject::connect(&area->feed(), &TransactionFeed::finished,
                         [this](const Transaction& t) { traffic << t; });
    }
    ~Desk() { window.reset(); }

    int windowTransactions() const {
        int n = 0;
        for (const Transaction& t : traffic)
            if (t.origin == Origin::Operator) ++n;
        return n;
    }
    // The operator presses 循环 with a period of 100 ms.
    void startPolling() {
        area->form().ui.txtTimerSet->setText(QStringLiteral("100"));
        area->form().ui.Timer2->setInterval(100);
        area->form().ui.Timer2->setEnabled(true);
    }
    BusScanWindow* scanWindow(int from, int to, QList<qint32> bauds) {
        QAction* open = toolAction(window->menuBar(), QStringLiteral("总线扫描"));
        if (!open) return nullptr;
        open->trigger();
        BusScanWindow* w = window->busScanWindow();
        Ui::BusScanWindow& ui = w->ui();
        ui.fromSpin->setValue(from);
        ui.toSpin->setValue(to);
        ui.baud4800Check->setChecked(bauds.contains(4800));
        ui.baud9600Check->setChecked(bauds.contains(9600));
        ui.baud14400Check->setChecked(bauds.contains(14400));
        ui.baud19200Check->setChecked(bauds.contains(19200));
        ui.timeoutSpin->setValue(80);
        return w;
    }

    SimThread sim;
    bool started = false;
    QList<QByteArray> seen; // every request the sensors saw
    std::shared_ptr<PortMap> map;
    QtSerialControl serial;
    bool opened = false;
    RecordingMessageBoxes boxes;
    MemorySettings settings;
    FrmMain* area = nullptr;
    std::unique_ptr<MainWindow> window;
    QList<Transaction> traffic;
};

QStringList rowTexts(QTableWidget* table, int row) {
    QStringList cells;
    for (int c = 0; c < table->columnCount(); ++c)
        cells << (table->item(row, c) ? table->item(row, c)->text() : QString());
    return cells;
}

} // namespace

class TestBusWindows : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qRegisterMetaType<AssignResult>(); }
    void scanListsRespondersAndPausesPolling();
    void cancelGivesTheLineBack();
    void exportCsv();
    void assignFoundSensor();
    void oneToolAtATime();
    void closingMidScan();
    void identifyLoneSensor();
    void simulatedSensorAnswersAtItsOwnRateOnly();
    void scanTriesTheTickedFramings();
    void toolsPutTheLineBack_data();
    void toolsPutTheLineBack();
    void assignmentOfTheWindowsSensorMovesItsAddress();
};

void TestBusWindows::scanListsRespondersAndPausesPolling() {
    Desk d;
    QVERIFY(d.opened);
    d.startPolling();
    QTRY_VERIFY_WITH_TIMEOUT(d.windowTransactions() >= 2, Deadline);
    QVERIFY(d.traffic.last().reading.ok());

    BusScanWindow* w = d.scanWindow(1, 20, {9600, 19200});
    QVERIFY(w);
    QVERIFY(w->isVisible());
    QSignalSpy found(&w->scan(), &BusScan::found);
    QSignalSpy finished(&w->scan(), &BusScan::finished);
    // Before the run the bar counts the tries planned, as it will during the run.
    QCOMPARE(w->ui().progressBar->maximum(), 40);
    QCOMPARE(w->ui().progressBar->value(), 0);
    const int tableTop = w->ui().resultTable->mapTo(w, QPoint(0, 0)).y();
    QVERIFY(!d.window->statusText().contains(QStringLiteral("主窗口已停用")));
    QTest::mouseClick(w->ui().startButton, Qt::LeftButton);

    QVERIFY(w->scan().running());
    QCOMPARE(w->ui().progressBar->maximum(), 40);
    QVERIFY(d.area->lineLent());
    // The main window says why it is greyed out.
    QVERIFY2(d.window->statusText().contains(QStringLiteral("主窗口已停用: 总线扫描正在使用串口")),
             qPrintable(d.window->statusText()));
    QVERIFY(!d.area->timer2().isActive());
    QVERIFY(!d.area->widgets().cmdOneM->isEnabled());
    QVERIFY(w->ui().cancelButton->isEnabled());
    QVERIFY(!w->ui().startButton->isEnabled());

    // The table grows while the scan runs: the window is never held up.
    QVERIFY(found.wait(Deadline));
    QVERIFY(w->scan().running());
    QCOMPARE(w->ui().resultTable->rowCount(), found.size());
    QVERIFY(w->ui().progressBar->value() > 0);
    QVERIFY(!w->ui().timeLeftLabel->text().isEmpty());
    // No poll went out while the scan has the line.
    const int windowDuring = d.windowTransactions();
    QVERIFY(finished.wait(Deadline));
    QCOMPARE(finished.first().first().toBool(), false);
    QVERIFY(d.windowTransactions() <= windowDuring + 1); // at most the one pending before

    QTableWidget* table = w->ui().resultTable;
    QCOMPARE(table->rowCount(), 5);
    QStringList rows;
    for (int r = 0; r < table->rowCount(); ++r) {
        const QStringList cells = rowTexts(table, r);
        rows << cells.mid(0, 2).join(QLatin1Char('@')) + QLatin1Char(' ') + cells[4];
        if (cells[0] != QStringLiteral("20")) {
            bool number = false;
            const int co2 = cells[2].toInt(&number);
            QVERIFY2(number && co2 > 0, qPrintable(cells.join(QLatin1Char('|'))));
        }
    }
    QCOMPARE(rows,
             (QStringList{QStringLiteral("1@9600 成功"), QStringLiteral("2@9600 成功"),
                          QStringLiteral("7@9600 成功"), QStringLiteral("20@9600 CRC错误 (可疑)"),
                          QStringLiteral("12@19200 成功")}));
    QCOMPARE(table->item(3, 0)->background().color(), QColor(0xff, 0xe0, 0xb0));
    QVERIFY(table->item(0, 0)->background().style() == Qt::NoBrush);
    QVERIFY(w->findings().at(3).doubtful);
    QVERIFY(!w->findings().at(0).doubtful);
    // A sensor at another baud than the window's is pointed out.
    const QString note = w->ui().noteLabel->text();
    QVERIFY2(note.contains(QStringLiteral("19200")) && note.contains(QStringLiteral("9600")),
             qPrintable(note));
    QCOMPARE(w->ui().progressBar->value(), w->ui().progressBar->maximum());
    QCOMPARE(w->ui().progressBar->maximum(), 40);
    // The summary above took room, but the rows stayed where the pointer found them.
    QTRY_COMPARE(w->ui().resultTable->mapTo(w, QPoint(0, 0)).y(), tableTop);
    QVERIFY(!d.window->statusText().contains(QStringLiteral("主窗口已停用")));

    // The line is back: the poll resumes at the window's baud and is answered again.
    QVERIFY(!d.area->lineLent());
    QVERIFY(d.area->widgets().cmdOneM->isEnabled());
    QVERIFY(d.area->timer2().isActive());
    const int before = d.windowTransactions();
    QTRY_VERIFY_WITH_TIMEOUT(d.windowTransactions() >= before + 2, Deadline);
    QVERIFY(d.traffic.last().reading.ok());
    QVERIFY(w->ui().exportButton->isEnabled());
}

void TestBusWindows::cancelGivesTheLineBack() {
    Desk d;
    QVERIFY(d.opened);
    d.startPolling();
    BusScanWindow* w = d.scanWindow(1, 247, {4800, 9600, 14400, 19200});
    QSignalSpy finished(&w->scan(), &BusScan::finished);
    QTest::mouseClick(w->ui().startButton, Qt::LeftButton);
    QVERIFY(!d.area->timer2().isActive());
    QTRY_VERIFY_WITH_TIMEOUT(w->scan().triesDone() >= 2, Deadline);
    QTest::mouseClick(w->ui().cancelButton, Qt::LeftButton);
    QVERIFY(finished.wait(Deadline));
    QCOMPARE(finished.first().first().toBool(), true);
    QVERIFY(w->scan().triesDone() < w->scan().triesTotal());
    QVERIFY(d.area->timer2().isActive());
    QVERIFY(!d.area->lineLent());
    QVERIFY(w->ui().startButton->isEnabled());
}

void TestBusWindows::exportCsv() {
    Desk d;
    QVERIFY(d.opened);
    BusScanWindow* w = d.scanWindow(18, 21, {9600});
    QSignalSpy finished(&w->scan(), &BusScan::finished);
    w->startScan();
    QVERIFY(finished.wait(Deadline));
    QCOMPARE(w->findings().size(), 1);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("scan.csv"));
    QString error;
    QVERIFY2(w->exportCsv(path, &error), qPrintable(error));
    const CsvRead csv = readCsvFile(path);
    QVERIFY(csv.bom);
    QVERIFY(csv.whole);
    QCOMPARE(csv.rows.size(), 2);
    QCOMPARE(csv.rows[0], (QStringList{"address", "baud", "co2_ppm", "reply_ms", "verdict",
                                       "doubtful", "request", "reply"}));
    const QStringList row = csv.rows[1];
    QCOMPARE(row.mid(0, 3), (QStringList{"20", "9600", ""}));
    QCOMPARE(row[4], QStringLiteral("bad_crc"));
    QCOMPARE(row[5], QStringLiteral("yes"));
    QVERIFY(row[3].toDouble() > 0);
    QVERIFY(row[6].startsWith(QStringLiteral("14 03 ")));
    QVERIFY(row[7].startsWith(QStringLiteral("14 03 ")));

    // A place it cannot write: a reason, and nothing half written.
    QVERIFY(!w->exportCsv(QStringLiteral("/proc/ppmscope-scan.csv"), &error));
    QVERIFY(error.contains(QStringLiteral("/proc/ppmscope-scan.csv")));
}

void TestBusWindows::assignFoundSensor() {
    Desk d;
    QVERIFY(d.opened);
    d.startPolling();
    BusScanWindow* w = d.scanWindow(1, 1, {9600});
    QSignalSpy finished(&w->scan(), &BusScan::finished);
    w->startScan();
    QVERIFY(finished.wait(Deadline));
    QCOMPARE(w->findings().size(), 1);
    w->ui().resultTable->selectRow(0);
    QTest::mouseClick(w->ui().assignButton, Qt::LeftButton);

    AddressAssignWindow* a = d.window->addressWindow();
    QVERIFY(a->isVisible());
    QCOMPARE(a->ui().foundCombo->count(), 1);
    QCOMPARE(a->ui().presentSpin->value(), 1);
    QCOMPARE(a->ui().baudCombo->currentText(), QStringLiteral("9600"));
    a->ui().newSpin->setValue(9);
    QSignalSpy done(a, &AddressAssignWindow::finished);
    QSignalSpy steps(&a->assignment(), &AddressAssignment::step);
    QTest::mouseClick(a->ui().startButton, Qt::LeftButton);
    QVERIFY(d.area->lineLent());
    QVERIFY(!d.area->timer2().isActive());
    // The steps show one by one while it runs.
    QVERIFY(steps.wait(Deadline));
    QVERIFY(a->ui().stepList->count() >= 1);
    QVERIFY(done.wait(Deadline));
    QCOMPARE(done.first().first().value<AssignResult>(), AssignResult::Changed);
    QCOMPARE(d.sim.server()->sensorAddress(), 9);
    QCOMPARE(a->ui().stepList->count(), 5);
    for (int i = 0; i < 5; ++i)
        QVERIFY2(a->ui().stepList->item(i)->text().startsWith(QStringLiteral("✔")),
                 qPrintable(a->ui().stepList->item(i)->text()));
    QVERIFY2(a->resultText().contains(QStringLiteral("地址已修改")), qPrintable(a->resultText()));
    QCOMPARE(a->ui().presentSpin->value(), 9); // ready for the next run from where it is
    QVERIFY(d.area->timer2().isActive());
    QVERIFY(!d.area->lineLent());

    // Onto a taken address: refused, and no change goes out.
    a->ui().newSpin->setValue(7);
    QTest::mouseClick(a->ui().startButton, Qt::LeftButton);
    QVERIFY(done.wait(Deadline));
    QCOMPARE(done.last().first().value<AssignResult>(), AssignResult::Refused);
    QCOMPARE(d.sim.server()->sensorAddress(), 9);
    const QString last = a->ui().stepList->item(a->ui().stepList->count() - 1)->text();
    QVERIFY2(last.startsWith(QStringLiteral("✘")), qPrintable(last));
    QVERIFY(a->resultText().contains(QStringLiteral("已被占用")));
    int changes = 0;
    QTest::qWait(50); // the queued notices of the last requests
    for (const QByteArray& r : d.seen)
        if (r.size() == 8 && uint8_t(r[1]) == 0x06 && uint8_t(r[2]) == 0x0B) ++changes;
    QCOMPARE(changes, 1);
}

void TestBusWindows::oneToolAtATime() {
    Desk d;
    QVERIFY(d.opened);
    BusScanWindow* w = d.scanWindow(1, 35, {9600, 19200});
    QSignalSpy finished(&w->scan(), &BusScan::finished);
    w->startScan();
    QVERIFY(w->scan().running());
    AddressAssignWindow* a = d.window->addressWindow();
    a->choose(1, 9600);
    a->ui().newSpin->setValue(30);
    a->start();
    QVERIFY(!a->assignment().running());
    QVERIFY(a->resultText().contains(QStringLiteral("其他工具")));
    w->scan().cancel();
    QVERIFY(finished.wait(Deadline));
    QVERIFY(!d.area->lineLent());
}

// The program closes while a scan runs: the windows go in any order, nothing is left behind.
void TestBusWindows::closingMidScan() {
    Desk d;
    QVERIFY(d.opened);
    d.startPolling();
    BusScanWindow* w = d.scanWindow(1, 247, {9600});
    w->startScan();
    QTRY_VERIFY_WITH_TIMEOUT(w->scan().triesDone() >= 1, Deadline);
    d.window.reset();
    QTest::qWait(200); // whatever the scan had queued runs into nothing
    QVERIFY(d.serial.portOpen().value_or(false));
}

// 单台识别: a sensor alone on the line, at a baud other than the window's, names its address.
void TestBusWindows::identifyLoneSensor() {
    SimConfig config;
    config.baudGate = true;
    config.sensors = {{17, 19200, 0}};
    Desk d(config);
    QVERIFY(d.opened);
    BusScanWindow* w = d.scanWindow(1, 35, {4800, 9600, 14400, 19200});
    QSignalSpy finished(&w->scan(), &BusScan::finished);
    QTest::mouseClick(w->ui().identifyButton, Qt::LeftButton);
    QVERIFY(d.area->lineLent());
    QVERIFY(finished.wait(Deadline));
    QCOMPARE(w->ui().resultTable->rowCount(), 1);
    QCOMPARE(rowTexts(w->ui().resultTable, 0).mid(0, 2), (QStringList{"17", "19200"}));
    QVERIFY(w->ui().noteLabel->text().contains(QStringLiteral("19200")));
    QVERIFY(!d.area->lineLent());
}

// ppmscope --simulate as it starts: its sensor answers at its own rate only (the saved one),
// as ppmscope-cli --simulate's does, so a scan finds it once and advises nothing.
void TestBusWindows::simulatedSensorAnswersAtItsOwnRateOnly() {
    QTemporaryDir config;
    QFile commSet(config.filePath(QStringLiteral("comm.set")));
    QVERIFY(commSet.open(QIODevice::WriteOnly));
    commSet.write("1,19200\r\n");
    commSet.close();
    StartOptions options;
    options.configDir = config.path();
    options.simulate = true;
    const auto tool = startTool(options);
    QVERIFY(tool);
    BusScanWindow* w = tool->window().busScanWindow();
    w->ui().fromSpin->setValue(1);
    w->ui().toSpin->setValue(2);
    for (QCheckBox* rate : {w->ui().baud4800Check, w->ui().baud9600Check, w->ui().baud14400Check,
                            w->ui().baud19200Check})
        rate->setChecked(true);
    w->ui().timeoutSpin->setValue(80);
    QSignalSpy finished(&w->scan(), &BusScan::finished);
    w->startScan();
    QVERIFY(finished.wait(Deadline));
    QStringList found;
    for (const ScanFinding& f : w->findings())
        found << QStringLiteral("%1@%2").arg(f.address).arg(f.baud);
    QCOMPARE(found, QStringList{QStringLiteral("1@19200")});
    // Found at the window's own rate: no advice to change it.
    QVERIFY2(!w->ui().noteLabel->text().contains(QStringLiteral("不同")),
             qPrintable(w->ui().noteLabel->text()));
}

void TestBusWindows::scanTriesTheTickedFramings() {
    // Sensors with two stop bits (what a pseudo-terminal shows of a framing) hear nothing at
    // 8N1: ticking 8N2 finds them, named with the framing, and the line is given back at 8N1.
    SimConfig config;
    config.baudGate = true;
    config.stopBits = 2;
    config.sensors = {{3, 9600, 0}, {5, 9600, 0}};
    Desk desk(config);
    QVERIFY(desk.opened);
    BusScanWindow* w = desk.scanWindow(1, 6, {9600});
    QVERIFY(w);
    QVERIFY(w->ui().framing8N1Check->isChecked());
    w->ui().framing8N2Check->setChecked(true);
    QSignalSpy finished(&w->scan(), &BusScan::finished);
    QTest::mouseClick(w->ui().startButton, Qt::LeftButton);
    QVERIFY(finished.wait(Deadline));
    QStringList found;
    for (const ScanFinding& f : w->findings())
        found << QStringLiteral("%1@%2 %3").arg(f.address).arg(f.baud).arg(f.framing.key());
    QCOMPARE(found, (QStringList{"3@9600 8N2", "5@9600 8N2"}));
    QCOMPARE(w->ui().resultTable->item(0, 1)->text(), QStringLiteral("9600 8N2"));
    QCOMPARE(desk.serial.settings(), QStringLiteral("9600,N,8,1"));
}

void TestBusWindows::toolsPutTheLineBack_data() {
    QTest::addColumn<QString>("tool"); // identify (单台识别), scan (总线扫描), multi (多传感器)
    QTest::addColumn<SimConfig>("config");
    QTest::addColumn<QString>("foundAt"); // "address@baud" of a finding, or of a reading

    SimConfig alone;
    alone.baudGate = true;
    alone.sensors = {{17, 19200, 0}};
    QTest::newRow("identify at 19200") << "identify" << alone << "17@19200";
    QTest::newRow("scan over 9600 and 19200") << "scan" << busConfig() << "12@19200";
    // The poll asks at the line's rate only: 12 (19200) stays silent, 7 answers.
    QTest::newRow("multi-sensor poll") << "multi" << busConfig() << "7@9600";
}

// However a tool tried other rates, the line ends at the window's rate: the control says so and
// the window's next request goes out at it (the sensor reads the line's speed on every request).
void TestBusWindows::toolsPutTheLineBack() {
    QFETCH(QString, tool);
    QFETCH(SimConfig, config);
    QFETCH(QString, foundAt);
    Desk d(config);
    QVERIFY(d.opened);
    const QString before = d.serial.settings();
    QCOMPARE(before, QStringLiteral("9600,N,8,1"));
    QStringList found;
    if (tool == QLatin1String("multi")) {
        d.window->showMultiSensor();
        MultiSensorWindow* m = d.window->multiSensor();
        m->ui().addresses->setText(QStringLiteral("7,12"));
        m->ui().period->setValue(MultiPoller::MinPeriodMs);
        QVERIFY(m->startPolling());
        QVERIFY(d.area->lineLent());
        MultiPoller& poller = m->poller();
        QTRY_VERIFY_WITH_TIMEOUT(poller.sensor(12)->polls >= 2, Deadline);
        QSignalSpy finished(&poller, &MultiPoller::finished);
        m->stopPolling();
        if (poller.holdsLine()) QVERIFY(finished.wait(Deadline));
        QVERIFY(!poller.sensor(12)->co2); // silent at the line's rate
        for (const SensorState& s : poller.sensors())
            if (s.co2)
                found << QStringLiteral("%1@%2").arg(s.address).arg(d.sim.server()->lineBaud());
    } else {
        BusScanWindow* w = d.scanWindow(1, 20, {9600, 19200});
        QSignalSpy finished(&w->scan(), &BusScan::finished);
        if (tool == QLatin1String("identify"))
            QTest::mouseClick(w->ui().identifyButton, Qt::LeftButton);
        else
            w->startScan();
        QVERIFY(finished.wait(Deadline));
        for (const ScanFinding& f : w->findings())
            found << QStringLiteral("%1@%2").arg(f.address).arg(f.baud);
    }
    QVERIFY2(found.contains(foundAt), qPrintable(found.join(' ')));
    QTRY_VERIFY_WITH_TIMEOUT(!d.area->lineLent(), Deadline);
    QCOMPARE(d.serial.settings(), before);

    const int operatorBefore = d.windowTransactions();
    d.area->widgets().comDoOnce->click();
    QTRY_VERIFY_WITH_TIMEOUT(d.windowTransactions() > operatorBefore, Deadline);
    QCOMPARE(d.sim.server()->lineBaud(), 9600);
}

// 地址分配 moves the sensor the operator's area polls: the area's address box follows.
void TestBusWindows::assignmentOfTheWindowsSensorMovesItsAddress() {
    Desk d;
    QVERIFY(d.opened);
    d.area->widgets().txtStationID->setText(QStringLiteral("2"));
    AddressAssignWindow* a = d.window->addressWindow();
    a->choose(2, 9600);
    a->ui().newSpin->setValue(9);
    QSignalSpy done(a, &AddressAssignWindow::finished);
    a->start();
    QVERIFY(done.wait(Deadline));
    QCOMPARE(done.first().first().value<AssignResult>(), AssignResult::Changed);
    d.area->showPendingNow();
    QCOMPARE(d.area->widgets().txtStationID->text(), QStringLiteral("9"));
    // The window's next query goes to the sensor where it is now, and is answered.
    const int operatorBefore = d.windowTransactions();
    d.area->widgets().comDoOnce->click();
    QTRY_VERIFY_WITH_TIMEOUT(d.windowTransactions() > operatorBefore, Deadline);
    const Transaction& last = d.traffic.last();
    QCOMPARE(uint8_t(last.request.at(0)), uint8_t(9));
    QVERIFY(last.reading.ok());

    // Moving another sensor leaves the window's address alone.
    a->choose(7, 9600);
    a->ui().newSpin->setValue(30);
    a->start();
    QVERIFY(done.wait(Deadline));
    QCOMPARE(done.last().first().value<AssignResult>(), AssignResult::Changed);
    d.area->showPendingNow();
    QCOMPARE(d.area->widgets().txtStationID->text(), QStringLiteral("9"));
}

QTEST_MAIN(TestBusWindows)
#include "test_buswindows.moc"
