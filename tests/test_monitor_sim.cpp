// The traffic monitor over a real line: the tool's window and its QSerialPort back end on one
// side of a pseudo-terminal, the virtual sensor (in a thread of this process) on the other.
// The monitor's rows, verdicts and reply times must be what the sensor did, fault by fault,
// and with the monitor open a 50 ms poll must lose no row.
#include "fakecontrols.h"
#include "frametablemodel.h"
#include "frmmain.h"
#include "hex.h"
#include "judge.h"
#include "mainwindow.h"
#include "portmap.h"
#include "portsetup.h"
#include "qtserialcontrol.h"
#include "simthread.h"
#include "trafficmonitor.h"
#include "ui_frmmain.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <chrono>
#include <memory>

namespace {

constexpr int Deadline = 3000;
constexpr int LatencyMs = 20;
constexpr int ReplyTimeoutMs = 300;
constexpr int StampSlackMs = 5;

qint64 nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What the sensor saw and did, stamped on its own thread on the same monotonic clock as the
// tool's wire times.
class SensorLog : public QObject {
    Q_OBJECT
public:
    explicit SensorLog(SimServer* server) {
        connect(
            server, &SimServer::requestSeen, this,
            [this](const QByteArray& request) {
                QMutexLocker lock(&mutex_);
                requests << request;
                requestAt << nowUs();
            },
            Qt::DirectConnection);
        connect(
            server, &SimServer::replySent, this,
            [this](const QByteArray& reply) {
                QMutexLocker lock(&mutex_);
                replies << reply;
                replyAt << nowUs();
            },
            Qt::DirectConnection);
    }
    int replyCount() const {
        QMutexLocker lock(&mutex_);
        return int(replies.size());
    }
    mutable QMutex mutex_;
    QList<QByteArray> requests, replies;
    QList<qint64> requestAt, replyAt;
};

bool writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

class TestMonitorSim : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qRegisterMetaType<Transaction>(); }
    void cleanup();
    void rowsAreWhatTheSensorDid_data();
    void rowsAreWhatTheSensorDid();
    void fastPollLosesNoRow();

private:
    bool start(SimConfig config);
    QLineEdit* box(const QString& name) const { return area->findChild<QLineEdit*>(name); }
    void click(const QString& name) {
        QPushButton* button = area->findChild<QPushButton*>(name);
        QVERIFY2(button, qPrintable(name));
        QTest::mouseClick(button, Qt::LeftButton);
    }
    int rowsWith(int column, const QString& text) const {
        int n = 0;
        for (int r = 0; r < model()->rowCount(); ++r)
            n += model()->index(r, column).data().toString() == text;
        return n;
    }
    FrameTableModel* model() const { return window->monitor()->model(); }

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<SimThread> sim;
    std::unique_ptr<SensorLog> sensor;
    RecordingMessageBoxes boxes;
    std::shared_ptr<PortMap> map;
    std::unique_ptr<QtSerialControl> serial;
    FrmMain* area = nullptr;
    std::unique_ptr<MainWindow> window;
};

bool TestMonitorSim::start(SimConfig config) {
    dir = std::make_unique<QTemporaryDir>();
    config.linkPath = dir->filePath(QStringLiteral("co2-sensor"));
    config.baud = 19200;
    config.latencyMs = LatencyMs;
    sim = std::make_unique<SimThread>(config);
    QString error;
    if (!sim->start(&error)) {
        qWarning("virtual sensor: %s", qPrintable(error));
        return false;
    }
    sensor = std::make_unique<SensorLog>(sim->server());
    const QString portsFile = dir->filePath(PortMap::portsFileName());
    const QString commSet = dir->filePath(QStringLiteral("comm.set"));
    if (!writeFile(portsFile, QStringLiteral("COM1 = %1\n").arg(sim->devicePath()).toUtf8()) ||
        !writeFile(commSet, "1,19200\r\n"))
        return false;
    map = std::make_shared<PortMap>([] { return QStringList(); });
    if (!map->loadPortsFile(portsFile)) return false;
    serial = std::make_unique<QtSerialControl>(map);
    area = new FrmMain(serial.get(), &boxes);
    window = std::make_unique<MainWindow>(area, nullptr);
    window->setReplyTimeoutMs(ReplyTimeoutMs);
    area->connectHandlers(commSet);
    Form_Load(area->form(), commSet);
    window->show();
    window->showMonitor();
    return serial->portOpen() == std::optional<bool>(true);
}

void TestMonitorSim::cleanup() {
    window.reset(); // and the area with it
    area = nullptr;
    serial.reset();
    map.reset();
    sim.reset(); // before the log: the sensor's thread writes there
    sensor.reset();
    dir.reset();
}

void TestMonitorSim::rowsAreWhatTheSensorDid_data() {
    QTest::addColumn<int>("fault"); // SimFault bits
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<int>("minReplyMs"); // what the sensor took at least
    QTest::newRow("clean") << 0 << "成功" << QColor() << LatencyMs;
    QTest::newRow("bad-crc") << int(SimFault::BadCrc) << "CRC错误" << QColor(Qt::red) << LatencyMs;
    QTest::newRow("exception") << int(SimFault::Exception) << "异常应答 04 从站设备故障"
                               << QColor(0xE0, 0x70, 0x00) << LatencyMs;
    QTest::newRow("no-reply") << int(SimFault::NoReply) << "无应答" << QColor(Qt::gray) << -1;
    QTest::newRow("split") << int(SimFault::Split) << "成功" << QColor() << LatencyMs + 30;
    QTest::newRow("garbage") << int(SimFault::Garbage) << QString() << QColor() << LatencyMs;
}

void TestMonitorSim::rowsAreWhatTheSensorDid() {
    QFETCH(int, fault);
    QFETCH(QString, verdict);
    QFETCH(QColor, colour);
    QFETCH(int, minReplyMs);
    SimConfig config;
    config.faults = uint32_t(fault);
    QVERIFY(start(config));
    TrafficMonitor* monitor = window->monitor();
    QVERIFY(monitor->isVisible());

    click(QStringLiteral("comDoOnce"));
    // The request's row and its answer's, brought in by the monitor's own timer.
    QTRY_COMPARE_WITH_TIMEOUT(model()->rowCount(), 2, ReplyTimeoutMs + Deadline);
    QCOMPARE(sim->server()->requestsSeen(), 1);
    const LineFrame* sent = model()->frameAt(0);
    const LineFrame* answer = model()->frameAt(1);
    QVERIFY(sent && answer);
    QMutexLocker lock(&sensor->mutex_);
    QCOMPARE(sensor->requests.size(), 1);

    // The request as the sensor read it.
    QVERIFY(sent->sent());
    QCOMPARE(sent->bytes, sensor->requests.first());
    QCOMPARE(model()->index(0, FrameTableModel::Bytes).data().toString(),
             hexText(sensor->requests.first()));
    QCOMPARE(model()->index(0, FrameTableModel::Direction).data().toString(),
             QStringLiteral("发送"));
    QCOMPARE(model()->index(0, FrameTableModel::Function).data().toString(),
             QStringLiteral("3 读保持寄存器"));
    // Stamped as it went to the driver, which is about when the sensor read it (either may
    // come first: the stamp is taken once the write returns).
    QVERIFY(qAbs(sent->at.monoUs - sensor->requestAt.first()) < 200000);

    QCOMPARE(model()->index(1, FrameTableModel::Direction).data().toString(),
             QStringLiteral("接收"));
    const QString shownVerdict = model()->index(1, FrameTableModel::Result).data().toString();
    const QString ms = model()->index(1, FrameTableModel::ReplyMs).data().toString();
    if (fault == int(SimFault::NoReply)) {
        QCOMPARE(sensor->replies.size(), 0);
        QCOMPARE(shownVerdict, verdict);
        QVERIFY(answer->bytes.isEmpty());
        QCOMPARE(ms, QString());
        // Given up after the reply timeout.
        QVERIFY(answer->at.monoUs - sent->at.monoUs >= ReplyTimeoutMs * 1000);
    } else {
        QCOMPARE(sensor->replies.size(), 1);
        const QByteArray made = sensor->replies.first();
        const QString log = area->widgets().txtState->toPlainText();
        if (fault == int(SimFault::BadCrc)) { // the data as made, the CRC spoilt on the line
            QCOMPARE(answer->bytes.chopped(2), made.chopped(2));
            QVERIFY(answer->bytes.right(2) != made.right(2));
        } else if (fault == int(SimFault::Garbage)) { // as much of noise + reply as was taken
            const QByteArray onLine = QByteArray::fromHex("FF00A5") + made;
            QVERIFY(answer->bytes.size() >= 9 && onLine.startsWith(answer->bytes));
            const Verdict judged = judgeReply(sent->bytes, answer->bytes).verdict;
            verdict = verdictText(judged);
            if (judged != Verdict::Ok) colour = QColor(Qt::red); // taken before it was whole
        } else {
            QCOMPARE(answer->bytes, made);
        }
        // The bytes the window logged, in the receive log's style.
        QCOMPARE(log, hexText(answer->bytes, HexStyle::BlankBefore));
        QCOMPARE(shownVerdict, verdict);
        // The reply time: from the request sent to the reply read, which brackets what the
        // sensor did; no less than its latency (and split gap), read soon after its last byte.
        QCOMPARE(ms, QString::number(double(answer->replyUs) / 1000.0, 'f', 3));
        QCOMPARE(answer->replyUs, answer->at.monoUs - sent->at.monoUs);
        // The request's stamp is taken once its write returns, which may be a few ms after
        // the sensor read it.
        QVERIFY2(answer->replyUs >= (minReplyMs - StampSlackMs) * 1000, qPrintable(ms));
        QVERIFY(answer->at.monoUs >= sensor->replyAt.first() ||
                fault == int(SimFault::Garbage)); // taken before its last byte
        QVERIFY2(answer->at.monoUs - sensor->replyAt.first() < 1000000, qPrintable(ms));
        if (verdict == verdictText(Verdict::Ok) && fault != int(SimFault::Garbage))
            QCOMPARE(answer->registers.first(),
                     uint16_t(uint8_t(made[3]) * 256 + uint8_t(made[4])));
    }
    QCOMPARE(model()->index(1, FrameTableModel::Bytes).data(Qt::ForegroundRole).value<QColor>(),
             colour);
    // The statistics count it as the status bar does.
    lock.unlock();
    QCOMPARE(window->stats().requests(), quint64(1));
    QCOMPARE(window->stats().noReply(), quint64(fault == int(SimFault::NoReply)));
}

void TestMonitorSim::fastPollLosesNoRow() {
    QVERIFY(start(SimConfig()));
    constexpr int Ticks = 60;
    box(QStringLiteral("txtTimerSet"))->setText(QStringLiteral("50"));
    click(QStringLiteral("cmdOneM"));
    QTRY_VERIFY_WITH_TIMEOUT(sim->server()->requestsSeen() >= Ticks, Ticks * 50 * 4);
    click(QStringLiteral("cmdStopOnce"));
    QVERIFY(!area->timer2().isActive());
    QTRY_VERIFY_WITH_TIMEOUT(!area->line().busy(), ReplyTimeoutMs + Deadline);
    QTest::qWait(ReplyTimeoutMs); // a late reply, the sensor's last read
    const int sent = int(window->stats().requests());
    const int seen = sim->server()->requestsSeen();
    const int late = int(window->stats().late());
    // Every request the tool sent has its 发送 row and one answer row; a reply that came after
    // its request was given up has a row of its own after that request's "no reply".
    QTRY_COMPARE_WITH_TIMEOUT(model()->rowCount(), 2 * sent + late, Deadline);
    QCOMPARE(rowsWith(FrameTableModel::Direction, QStringLiteral("发送")), sent);
    QCOMPARE(rowsWith(FrameTableModel::Direction, QStringLiteral("接收")), sent + late);
    QCOMPARE(int(window->frames().size()), 2 * sent + late);
    QCOMPARE(int(area->feed().published()), sent + late);
    // The tool drops what waits in the output queue before each request it sends, so on a host
    // too busy for the sensor's thread to read a request within a tick the sensor never sees
    // it, and never answers it. Every request is the same bytes, so which rows those were
    // cannot be told (a late reply to the request before may be taken as this one's answer),
    // but the monitor can never show more ok answers than the sensor sent replies.
    QVERIFY2(seen <= sent && seen >= Ticks,
             qPrintable(QStringLiteral("sensor saw %1, tool sent %2").arg(seen).arg(sent)));
    QMutexLocker lock(&sensor->mutex_);
    QVERIFY(!sensor->requests.isEmpty());
    int answered = 0; // each a whole verified reply, which no two requests can share
    for (int r = 0; r < model()->rowCount(); ++r) {
        const LineFrame* f = model()->frameAt(r);
        QVERIFY(f);
        if (!f->sent()) continue;
        QCOMPARE(f->bytes, sensor->requests.first());
        answered += f->verdict == Verdict::Ok;
    }
    QVERIFY2(answered <= sim->server()->repliesSent(),
             qPrintable(QStringLiteral("%1 answered rows, %2 replies sent")
                            .arg(answered)
                            .arg(sim->server()->repliesSent())));
    if (seen < sent) qInfo() << sent - seen << "of" << sent << "requests never reached the sensor";
    // The monitor's statistics and the status bar name the same counts.
    const TrafficStats& stats = window->stats();
    QCOMPARE(stats.ok() + stats.errors() + stats.noReply(), quint64(sent));
    QVERIFY2(stats.ok() >= quint64(sent) * 8 / 10,
             qPrintable(QStringLiteral("%1 of %2 ok").arg(stats.ok()).arg(sent)));
    QCOMPARE(rowsWith(FrameTableModel::Result, QStringLiteral("成功")), int(stats.ok()));
    QVERIFY(window->statusText().contains(QStringLiteral("成功 %1 /").arg(stats.ok())));
    window->monitor()->refresh();
    QCOMPARE(window->monitor()->findChild<QLabel*>(QStringLiteral("lblRequests"))->text(),
             QStringLiteral("请求 %1").arg(sent));
}

QTEST_MAIN(TestMonitorSim)
#include "test_monitor_sim.moc"
