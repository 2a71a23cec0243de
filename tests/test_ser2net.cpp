// Network lines through a real serial device server: ser2net on 127.0.0.1 in front of the
// virtual sensor's pseudo-terminal, in raw mode (tcp://) and in RFC 2217 mode (rfc2217://).
// The sensor's line must run at the rate this tool asked for over RFC 2217, and the server
// going away mid-poll must close the port, with every request finished and nothing hanging.
#include "judge.h"
#include "portmap.h"
#include "routedserialcontrol.h"
#include "simthread.h"
#include "transactionengine.h"
#include "transactionfeed.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

qint32 ptySlaveSpeed(int fd); // tests/support/ptyspeed.cpp

namespace {

constexpr int Deadline = 5000;
constexpr int SensorPort = 4;
const QByteArray kRead = withCrc(QByteArray::fromHex("010300000002"));

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QTest::qWait(1);
    }
    return true;
}

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The speed the sensor's line runs at, read from its own pseudo-terminal.
qint32 lineSpeed(const QString& device) {
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    const qint32 speed = ptySlaveSpeed(fd);
    ::close(fd);
    return speed;
}

QString ser2netBinary() {
    QString found = QStandardPaths::findExecutable(QStringLiteral("ser2net"));
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(QStringLiteral("ser2net"),
                                               {"/usr/sbin", "/sbin", "/usr/local/sbin"});
    return found;
}

} // namespace

class TestSer2net : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void readsThroughTheServer_data();
    void readsThroughTheServer();
    void serverStoppedMidPoll_data();
    void serverStoppedMidPoll();

private:
    bool startServer(bool rfc2217);
    QString url(bool rfc2217) const;

    std::unique_ptr<SimThread> sim_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> server_;
    quint16 port_ = 0;
};

void TestSer2net::init() {
    if (ser2netBinary().isEmpty())
        QSKIP("ser2net is not installed (Debian package ser2net; scripts/deps.sh installs it)");
    SimConfig config;
    config.baud = 0; // the pseudo-terminal itself is not paced; the speed is read from it
    sim_ = std::make_unique<SimThread>(config);
    QString why;
    QVERIFY2(sim_->start(&why), qPrintable(why));
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

void TestSer2net::cleanup() {
    if (server_ && server_->state() != QProcess::NotRunning) {
        server_->terminate();
        if (!server_->waitForFinished(Deadline)) server_->kill();
        server_->waitForFinished(Deadline);
    }
    server_.reset();
    sim_.reset();
    dir_.reset();
}

QString TestSer2net::url(bool rfc2217) const {
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(rfc2217 ? QStringLiteral("rfc2217") : QStringLiteral("tcp"))
        .arg(port_);
}

bool TestSer2net::startServer(bool rfc2217) {
    port_ = freePort();
    // ser2net 4 reads YAML; the line starts at 9600 baud, 8N1, modem lines ignored (local).
    const QString config = QStringLiteral("%YAML 1.1\n---\nconnection: &sensor\n"
                                          "  accepter: %1tcp,127.0.0.1,%2\n"
                                          "  connector: serialdev,%3,9600n81,local\n"
                                          "  options:\n    kickolduser: true\n")
                               .arg(rfc2217 ? QStringLiteral("telnet(rfc2217),") : QString())
                               .arg(port_)
                               .arg(sim_->server()->slavePath());
    const QString path = dir_->filePath(QStringLiteral("ser2net.yaml"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0) return false;
    file.close();
    server_ = std::make_unique<QProcess>();
    server_->setProcessChannelMode(QProcess::ForwardedChannels);
    // In the foreground, no UUCP lock files, its pid file in our folder.
    server_->start(ser2netBinary(), {"-n", "-u", "-c", path, "-P", dir_->filePath("ser2net.pid")});
    if (!server_->waitForStarted(Deadline)) return false;
    // Ready once it takes connections.
    return waitUntil(
               [this] {
                   QTcpSocket probe;
                   probe.connectToHost(QHostAddress::LocalHost, port_);
                   const bool up = probe.waitForConnected(200);
                   probe.abort();
                   return up || server_->state() == QProcess::NotRunning;
               },
               Deadline) &&
           server_->state() == QProcess::Running;
}

void TestSer2net::readsThroughTheServer_data() {
    QTest::addColumn<bool>("rfc2217");
    QTest::newRow("raw") << false;
    QTest::newRow("RFC 2217") << true;
}

void TestSer2net::readsThroughTheServer() {
    QFETCH(bool, rfc2217);
    QVERIFY(startServer(rfc2217));
    auto map = std::make_shared<PortMap>([] { return QStringList(); });
    map->setOverride(SensorPort, url(rfc2217));
    RoutedSerialControl serial(map);
    QVERIFY(serial.setCommPort(SensorPort));
    QVERIFY(serial.setSettings(QStringLiteral("19200,N,8,1")));
    QVERIFY(serial.setPortOpen(true));
    QVERIFY(waitUntil([&] { return !serial.connecting(); }, Deadline));
    QCOMPARE(serial.portOpen(), std::optional<bool>(true));

    TransactionFeed feed;
    TransactionEngine engine(&serial, &feed);
    QList<Transaction> done;
    connect(&engine, &TransactionEngine::completed, this,
            [&](quint64, const Transaction& t, int) { done << t; });
    engine.submit(kRead);
    QVERIFY(waitUntil([&] { return done.size() == 1; }, Deadline));
    QCOMPARE(done[0].reading.verdict, Verdict::Ok);

    const QString device = sim_->server()->slavePath();
    if (!rfc2217) {
        // Raw: the server's own setting holds, whatever this side keeps.
        QCOMPARE(lineSpeed(device), 9600);
        QVERIFY(serial.lineDescription().contains(url(false)));
        return;
    }
    // The sensor's line runs at the rate asked for over RFC 2217 ...
    QCOMPARE(lineSpeed(device), 19200);
    QVERIFY(serial.lineDescription().endsWith(QLatin1String("19200 8N1")));
    // ... and follows a change while open.
    QVERIFY(serial.setSettings(QStringLiteral("38400,N,8,1")));
    QVERIFY(waitUntil([&] { return lineSpeed(device) == 38400; }, Deadline));
    engine.submit(kRead);
    QVERIFY(waitUntil([&] { return done.size() == 2; }, Deadline));
    QCOMPARE(done[1].reading.verdict, Verdict::Ok);
}

void TestSer2net::serverStoppedMidPoll_data() {
    readsThroughTheServer_data();
}

void TestSer2net::serverStoppedMidPoll() {
    QFETCH(bool, rfc2217);
    QVERIFY(startServer(rfc2217));
    auto map = std::make_shared<PortMap>([] { return QStringList(); });
    map->setOverride(SensorPort, url(rfc2217));
    RoutedSerialControl serial(map);
    QVERIFY(serial.setCommPort(SensorPort));
    QVERIFY(serial.setPortOpen(true));
    QVERIFY(waitUntil([&] { return !serial.connecting(); }, Deadline));

    TransactionFeed feed;
    TransactionEngine engine(&serial, &feed);
    engine.setTimeoutMs(1000);
    QList<Transaction> done;
    connect(&engine, &TransactionEngine::completed, this,
            [&](quint64, const Transaction& t, int) { done << t; });
    QList<int> events;
    connect(&serial, &SerialControl::onComm, this,
            [&] { events << serial.commEvent().value_or(0); });
    QTimer tick;
    tick.setInterval(50);
    int submitted = 0;
    connect(&tick, &QTimer::timeout, this, [&] {
        if (done.size() == 3 && server_->state() == QProcess::Running)
            server_->kill(); // the server goes, mid-poll
        engine.submit(kRead);
        ++submitted;
    });
    tick.start();
    QVERIFY(waitUntil([&] { return !serial.portOpen().value_or(true); }, Deadline));
    tick.stop();
    QVERIFY(waitUntil([&] { return done.size() == submitted; }, Deadline));
    QVERIFY(done.size() >= 4);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(done[i].reading.verdict, Verdict::Ok);
    QCOMPARE(done.last().reading.verdict, Verdict::NoReply);
    QCOMPARE(events.count(CommEventCode::DeviceLost), 1);
    QVERIFY(!serial.lineProblem().isEmpty());
    QVERIFY(serial.lineDescription().isEmpty());
}

QTEST_GUILESS_MAIN(TestSer2net)
#include "test_ser2net.moc"
