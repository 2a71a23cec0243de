// 只监听 in the traffic monitor: the window's line held for listening (the operator's area
// greyed like for the other tools, nothing sent, not even the operator's own request), what is
// heard in the monitor's rows with 来源 监听, and the per-address table of any traffic.
#include "csvread.h"
#include "devicestatsmodel.h"
#include "devicestatswindow.h"
#include "fakecontrols.h"
#include "faketransport.h"
#include "frame.h"
#include "frametablemodel.h"
#include "frmmain.h"
#include "judge.h"
#include "line.h"
#include "mainwindow.h"
#include "protocol.h"
#include "recorder.h"
#include "trafficmonitor.h"
#include "transactionrecord.h"
#include "ui_devicestatswindow.h"
#include "ui_trafficmonitor.h"
#include "virtualsensor.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// Each test builds its own Rig, so no line state or recorded call carries over. Members are
// destroyed in reverse order: window goes before the serial and boxes whose addresses were given
// to area.
struct Rig {
    FakeTransport serial;
    RecordingMessageBoxes boxes;
    FrmMain* area;
    std::unique_ptr<MainWindow> window;

    // The port is set up and opened before FrmMain is built, so area starts on an open 9600 8N1
    // line.
    Rig() {
        serial.setTarget(QStringLiteral("COM1"));
        serial.setSettings(QStringLiteral("9600,N,8,1"));
        serial.setPortOpen(true);
        area = new FrmMain(&serial, &boxes);
        window = std::make_unique<MainWindow>(area, nullptr);
    }
    TrafficMonitor* monitor() { return window->monitor(); }
    Ui::TrafficMonitor& ui() { return monitor()->ui(); }
    // The monitor is refreshed before the rows are counted, so what has just been heard is in the
    // texts returned.
    QStringList column(int c) {
        FrameTableModel* model = monitor()->model();
        monitor()->refresh();
        QStringList texts;
        for (int r = 0; r < model->rowCount(); ++r)
            texts << model->index(r, c).data().toString();
        return texts;
    }
    // Counts by the prefix of the recorded call names. The count runs from the Rig's construction
    // unless a test clears serial.calls.
    int outputs() const {
        int n = 0;
        for (const QString& call : serial.calls)
            if (call.startsWith(QLatin1String("Write"))) ++n;
        return n;
    }
};

} // namespace

class TestListenWindow : public QObject {
    Q_OBJECT
private slots:
    void listeningHoldsTheLineAndSendsNothing();
    void heardRowsAndDeviceTable();
    void noListeningWhileAToolHoldsTheLine();
    void heardIsRecorded();
};

void TestListenWindow::listeningHoldsTheLineAndSendsNothing() {
    Rig rig;
    rig.monitor()->show();
    rig.ui().chkListen->setChecked(true);
    // Compared with no wait: ticking the box must take the hold before setChecked returns. The
    // greying below may come later, so it is polled for.
    QCOMPARE(rig.area->line().holder(), Origin::Listen);
    QTRY_VERIFY(!rig.area->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).first()->isEnabled());
    // The operator's own request waits while the bus is listened to.
    rig.serial.calls.clear();
    rig.area->line().submit(requestFrame(1, 3, 0, 2), Origin::Operator);
    // A request goes out from the event loop: give it every chance to.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    // Without this check, a request that was dropped rather than queued would also pass the two
    // checks for silence below.
    QVERIFY(rig.area->line().pending(Origin::Operator));
    QCOMPARE(rig.outputs(), 0);
    QVERIFY(rig.serial.written.isEmpty());
    // Given back, the line sends it.
    rig.ui().chkListen->setChecked(false);
    QCOMPARE(rig.area->line().holder(), Origin::None);
    // Nothing is submitted a second time, so the single write is the request that was queued
    // during the hold.
    QTRY_COMPARE(rig.outputs(), 1);
    QTRY_VERIFY(rig.area->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).first()->isEnabled());
}

void TestListenWindow::heardRowsAndDeviceTable() {
    Rig rig;
    QList<Transaction> feed;
    // Collects transactions in the order they finish: the answered poll of address 1 first, then
    // the unanswered one of address 4.
    QObject::connect(&rig.area->feed(), &TransactionFeed::finished,
                     [&](const Transaction& t) { feed << t; });
    rig.monitor()->show();
    rig.ui().chkListen->setChecked(true);
    VirtualSensor sensor(1, 1);
    const QByteArray poll = requestFrame(1, 3, 0, 2);
    rig.serial.receive(poll);
    // The sensor is not attached to the port. Its answer is worked out here and fed in as heard
    // bytes, so request and reply can be paired only from what was received.
    rig.serial.receive(*sensor.handle(poll));
    rig.serial.receive(requestFrame(4, 3, 0, 2));    // nobody at 4
    QTRY_COMPARE_WITH_TIMEOUT(feed.size(), 2, 5000); // the second once its reply time is up
    QCOMPARE(feed.at(0).origin, Origin::Listen);
    QCOMPARE(feed.at(0).reading.verdict, Verdict::Ok);
    QCOMPARE(feed.at(1).reading.verdict, Verdict::NoReply);
    const QStringList sources = rig.column(FrameTableModel::Source);
    // An empty list would let the loop below pass without comparing anything.
    QVERIFY(!sources.isEmpty());
    for (const QString& s : sources)
        QCOMPARE(s, QStringLiteral("监听"));
    QCOMPARE(rig.outputs(), 0);

    rig.ui().btnDevices->click();
    auto* devices = rig.window->findChild<DeviceStatsWindow*>();
    QVERIFY(devices);
    QVERIFY(devices->isVisible());
    QAbstractItemModel* table = devices->ui().tblDevices->model();
    QCOMPARE(table->rowCount(), 2);
    // Finds the column by its heading, so the checks survive a reordering of columns. An unknown
    // heading comes back as a text that names it, which makes the failed comparison readable.
    auto cell = [&](int row, const char* heading) {
        for (int c = 0; c < table->columnCount(); ++c)
            if (table->headerData(c, Qt::Horizontal).toString() == QString::fromUtf8(heading))
                return table->index(row, c).data().toString();
        return QStringLiteral("no column %1").arg(QString::fromUtf8(heading));
    };
    QCOMPARE(cell(0, "地址"), QStringLiteral("1"));
    QCOMPARE(cell(0, "请求"), QStringLiteral("1"));
    QCOMPARE(cell(0, "成功"), QStringLiteral("1"));
    QCOMPARE(cell(1, "地址"), QStringLiteral("4"));
    QCOMPARE(cell(1, "无应答"), QStringLiteral("1"));
    // Address 4 was asked once and answered nothing: 1 lost of 1 is 100.0, shown with one decimal.
    QCOMPARE(cell(1, "丢包率 %"), QStringLiteral("100.0"));
    devices->ui().btnClear->click();
    QCOMPARE(table->rowCount(), 0);
}

void TestListenWindow::noListeningWhileAToolHoldsTheLine() {
    Rig rig;
    rig.monitor()->show();
    QVERIFY(rig.area->line().hold(Origin::Scan));
    rig.ui().chkListen->setChecked(true);
    // The refusal shows in the box itself, which is unticked again by the time setChecked returns,
    // and the scan keeps its hold.
    QVERIFY(!rig.ui().chkListen->isChecked());
    QCOMPARE(rig.area->line().holder(), Origin::Scan);
}

void TestListenWindow::heardIsRecorded() {
    Rig rig;
    rig.window->recorder().setPort(QStringLiteral("COM1"));
    QTemporaryDir dir;
    QString error;
    QVERIFY2(rig.window->startRecording(dir.path(), &error), qPrintable(error));
    rig.monitor()->show();
    rig.ui().chkListen->setChecked(true);
    VirtualSensor sensor(2, 2);
    const QByteArray poll = requestFrame(2, 3, 0, 2);
    const QByteArray reply = *sensor.handle(poll);
    rig.serial.receive(poll);
    rig.serial.receive(reply);
    rig.serial.receive(requestFrame(0, 6, modbus::RegAlarm, 1800)); // a broadcast write
    // Three frames make two rows: the poll and its reply share one, and the broadcast, which no
    // device answers, has its own.
    QTRY_COMPARE_WITH_TIMEOUT(rig.window->recorder().rows(), 2, 5000);
    const QString path = rig.window->recorder().path();
    rig.window->recorder().stop(); // the writer's thread closes the file
    // Stopping does not wait for the file, so it is read again until it is whole and has 3 rows:
    // the header and two transactions.
    QTRY_VERIFY_WITH_TIMEOUT(readCsvFile(path).whole && readCsvFile(path).rows.size() == 3, 5000);
    const CsvRead csv = readCsvFile(path);
    QCOMPARE(csv.rows.at(0), recordColumns()); // the same columns as the window's own traffic
    const int address = int(recordColumns().indexOf(QStringLiteral("address")));
    const int co2 = int(recordColumns().indexOf(QStringLiteral("co2_ppm")));
    const int verdict = int(recordColumns().indexOf(QStringLiteral("verdict")));
    QCOMPARE(csv.rows.at(1).at(address), QStringLiteral("2"));
    QCOMPARE(csv.rows.at(1).at(verdict), QStringLiteral("ok"));
    // The expected value comes from judging the same two frames directly, so the test holds
    // whatever reading the sensor gives. The first register is the one recorded as co2_ppm.
    QCOMPARE(csv.rows.at(1).at(co2), QString::number(judgeReply(poll, reply).registers.first()));
    QCOMPARE(csv.rows.at(2).at(address), QStringLiteral("0"));
    QCOMPARE(rig.outputs(), 0);
}

QTEST_MAIN(TestListenWindow)
#include "test_listenwindow.moc"
