// The serial control on a network line, against the virtual sensor served raw on a TCP port of
// 127.0.0.1 (ppmscope-sim --tcp 0): the control's own semantics (open in the background,
// receive events at the threshold, buffer drop, stamps, a lost connection), then whole
// transactions through the engine and the router the programs use, and the command line.
#include "judge.h"
#include "line.h"
#include "linerun.h"
#include "networktest.h"
#include "portmap.h"
#include "programrun.h"
#include "protocol.h"
#include "routedserialcontrol.h"
#include "tcpserialcontrol.h"
#include "transactionfeed.h"

#include <QElapsedTimer>
#include <QHostInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <memory>

namespace {

constexpr int Deadline = 5000;
constexpr int SensorPort = 7;
const QString SensorPortName = QStringLiteral("COM7");

const QByteArray kRead = withCrc(QByteArray::fromHex("010300000002")); // reply: 9 bytes

QByteArray readParam(int index) {
    QByteArray body = QByteArray::fromHex("010300000001");
    body[3] = char(modbus::RegParamRead + index);
    return withCrc(body);
}

QByteArray writeParam(int index, uint16_t value) {
    QByteArray body = QByteArray::fromHex("010600000000");
    const int reg = modbus::RegScale + index;
    body[2] = char(reg >> 8);
    body[3] = char(reg & 0xFF);
    body[4] = char(value >> 8);
    body[5] = char(value & 0xFF);
    return withCrc(body);
}

} // namespace

class TestTcpSerialControl : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void opensInTheBackground();
    void urlOpensAsGiven();
    void replyArrivesStamped();
    void dropGivesUpWhatWaits();
    void restFetchedInsideTheArrivalSignal();
    void outputWhileConnectingLeavesOnceConnected();
    void failedConnections_data();
    void failedConnections();
    void silentServerOnRfc2217TimesOut();
    void lostConnectionGivesDeviceLostOnce();
    void routerChoosesBackEndAtEachOpen();
    void pollingEvery50msThroughTheEngine();
    void parameterWriteAndReadBack();
    void serverStoppedMidPoll();
    void cliReads();
    void cliReportsConnectionFailures_data();
    void cliReportsConnectionFailures();

private:
    bool startSim(const QStringList& extra = {});
    std::shared_ptr<PortMap> mapTo(const QString& target);
    bool openAndWait(Transport& serial);

    std::unique_ptr<QProcess> sim_;
    QString url_;
};

void TestTcpSerialControl::init() {
    QVERIFY(startSim());
}

void TestTcpSerialControl::cleanup() {
    if (sim_ && sim_->state() != QProcess::NotRunning) {
        sim_->terminate();
        if (!sim_->waitForFinished(Deadline)) sim_->kill();
    }
    sim_.reset();
}

bool TestTcpSerialControl::startSim(const QStringList& extra) {
    sim_ = std::make_unique<QProcess>();
    sim_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim_->start(QStringLiteral(PPM_SIM_BINARY), QStringList{"--tcp", "0", "--baud", "0"} + extra);
    if (!waitUntil([this] { return sim_->canReadLine(); }, Deadline)) return false;
    url_ = QString::fromLocal8Bit(sim_->readLine()).trimmed();
    return url_.startsWith(QLatin1String("tcp://127.0.0.1:"));
}

std::shared_ptr<PortMap> TestTcpSerialControl::mapTo(const QString& target) {
    auto map = std::make_shared<PortMap>([] { return QStringList(); });
    map->setOverride(SensorPort, target);
    return map;
}

bool TestTcpSerialControl::openAndWait(Transport& serial) {
    if (!serial.setTarget(SensorPortName) || !serial.setPortOpen(true)) return false;
    return waitUntil([&serial] { return !serial.connecting(); }, Deadline) &&
           serial.portOpen().value_or(false);
}

void TestTcpSerialControl::opensInTheBackground() {
    TcpSerialControl serial(mapTo(url_));
    QSignalSpy opened(&serial, &Transport::openChanged);
    QVERIFY(serial.setTarget(SensorPortName));
    QVERIFY(serial.setPortOpen(true));
    // Open at once, as the window reads it right after; ready a little later.
    QCOMPARE(serial.portOpen(), std::optional<bool>(true));
    QVERIFY(serial.connecting());
    QVERIFY(serial.lineDescription().contains(url_));
    QVERIFY(!serial.setTarget(QStringLiteral("COM3"))); // no other line while open
    QVERIFY(!serial.setPortOpen(true));
    QTRY_VERIFY_WITH_TIMEOUT(!serial.connecting(), Deadline);
    QCOMPARE(serial.portOpen(), std::optional<bool>(true));
    QCOMPARE(opened.size(), 2);
    QCOMPARE(opened.last().at(0).toBool(), true);
    QVERIFY(serial.lineProblem().isEmpty());
    QVERIFY(serial.setPortOpen(false));
    QCOMPARE(serial.portOpen(), std::optional<bool>(false));
    QVERIFY(serial.lineDescription().isEmpty());
    QCOMPARE(serial.take(), QByteArray());
    QVERIFY(!serial.write(kRead));
}

// A URL is the line itself: opened, described and named in messages as given.
void TestTcpSerialControl::urlOpensAsGiven() {
    TcpSerialControl serial; // no port map at all
    QVERIFY(serial.setTarget(url_));
    QVERIFY(serial.setPortOpen(true));
    QTRY_VERIFY_WITH_TIMEOUT(!serial.connecting(), Deadline);
    QCOMPARE(serial.portOpen(), std::optional<bool>(true));
    QCOMPARE(serial.target(), url_);
    QVERIFY2(serial.lineDescription().startsWith(url_ + QStringLiteral(" · ")),
             qPrintable(serial.lineDescription()));
    QVERIFY2(!serial.lineDescription().contains(QStringLiteral("COM")),
             qPrintable(serial.lineDescription()));
    QVERIFY(serial.write(kRead));
    QTRY_COMPARE_WITH_TIMEOUT(serial.bytesWaiting(), 9, Deadline);
    QCOMPARE(judgeReply(kRead, serial.take()).verdict, Verdict::Ok);
}

// A reply is announced as it arrives, stamped after its request, and waits until taken.
void TestTcpSerialControl::replyArrivesStamped() {
    TcpSerialControl serial(mapTo(url_));
    QVERIFY(openAndWait(serial));
    QSignalSpy arrived(&serial, &Transport::bytesArrived);
    QVERIFY(serial.write(kRead));
    const WireTime sent = serial.lastWriteTime();
    QVERIFY(sent.isValid());
    // Wait on the event loop's read, not on bytesWaiting(): that takes what the kernel holds
    // quietly, so a loaded machine could leave the arrival signal unsent.
    QVERIFY(arrived.wait(Deadline));
    QTRY_COMPARE_WITH_TIMEOUT(serial.bytesWaiting(), 9, Deadline);
    QVERIFY(serial.lastReadTime().monoUs >= sent.monoUs);
    QCOMPARE(serial.peek().size(), 9);
    QCOMPARE(judgeReply(kRead, serial.take()).verdict, Verdict::Ok);
    QCOMPARE(serial.bytesWaiting(), 0);
    QCOMPARE(serial.take(), QByteArray()); // nothing twice
}

// A handler of the arrival signal that asks how many bytes wait (the line watch does, on every
// arrival) fetches the reply's rest if it has come meanwhile. Qt sends no second readyRead
// while the first is on its way: the bytes must not be left in the socket.
void TestTcpSerialControl::restFetchedInsideTheArrivalSignal() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    TcpSerialControl serial(mapTo(QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort())));
    QVERIFY(openAndWait(serial));
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), Deadline);
    QTcpSocket* sensor = server.nextPendingConnection();
    const QByteArray reply = QByteArray::fromHex("010304029A00007A4C");
    int arrivals = 0;
    int seen = 0;
    connect(&serial, &Transport::bytesArrived, this, [&] {
        if (++arrivals > 1) return;
        sensor->write(reply.mid(4));
        QVERIFY(sensor->flush());
        QThread::msleep(50); // loopback delivers it meanwhile; this thread reads nothing
        seen = serial.bytesWaiting();
    });
    sensor->write(reply.left(4));
    QVERIFY(sensor->flush());
    QTRY_VERIFY_WITH_TIMEOUT(arrivals > 0, Deadline);
    QCOMPARE(seen, 9);
    QCOMPARE(serial.take(), reply);
    QCoreApplication::processEvents();
    QCOMPARE(arrivals, 1); // the rest came in without a signal of its own
}

void TestTcpSerialControl::dropGivesUpWhatWaits() {
    TcpSerialControl serial(mapTo(url_));
    QVERIFY(openAndWait(serial));
    QSignalSpy arrived(&serial, &Transport::bytesArrived);
    QVERIFY(serial.write(kRead));
    QVERIFY(arrived.wait(Deadline));
    QTRY_COMPARE_WITH_TIMEOUT(serial.bytesWaiting(), 9, Deadline);
    serial.drop();
    QCOMPARE(serial.bytesWaiting(), 0);
    QCOMPARE(serial.peek(), QByteArray());
    QCOMPARE(serial.take(), QByteArray());
    // The line goes on: the next request is answered whole.
    QVERIFY(serial.write(kRead));
    QTRY_COMPARE_WITH_TIMEOUT(serial.bytesWaiting(), 9, Deadline);
    QCOMPARE(judgeReply(kRead, serial.take()).verdict, Verdict::Ok);
}

void TestTcpSerialControl::outputWhileConnectingLeavesOnceConnected() {
    TcpSerialControl serial(mapTo(url_));
    QVERIFY(serial.setTarget(SensorPortName));
    QVERIFY(serial.setPortOpen(true));
    QVERIFY(serial.connecting());
    // The window may send at once after choosing the port.
    QVERIFY(serial.write(kRead));
    QTRY_COMPARE_WITH_TIMEOUT(serial.bytesWaiting(), 9, Deadline);
    QCOMPARE(judgeReply(kRead, serial.take()).verdict, Verdict::Ok);
    QVERIFY(serial.lastWriteTime().isValid());
}

void TestTcpSerialControl::failedConnections_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("problem"); // in lineProblem()
    const QString refused = QStringLiteral("127.0.0.1:%1").arg(freePort());
    QTest::newRow("raw, refused") << "tcp://" + refused << QStringLiteral("连接被拒绝");
    QTest::newRow("RFC 2217, refused") << "rfc2217://" + refused << QStringLiteral("连接被拒绝");
}

void TestTcpSerialControl::failedConnections() {
    QFETCH(QString, target);
    QFETCH(QString, problem);
    TcpSerialControl serial(mapTo(target));
    QSignalSpy lost(&serial, &Transport::lost);
    QSignalSpy open(&serial, &Transport::openChanged);
    QVERIFY(serial.setTarget(SensorPortName));
    // Either refused at once (a failed open) or after the caller was told "open" (the line is
    // then lost once): never both, and it reads as closed in the end.
    if (serial.setPortOpen(true)) {
        QTRY_VERIFY_WITH_TIMEOUT(!serial.connecting(), Deadline);
        QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, Deadline);
        QCOMPARE(open.last().at(0).toBool(), false);
    }
    QCOMPARE(serial.portOpen(), std::optional<bool>(false));
    QVERIFY2(serial.lineProblem().contains(problem), qPrintable(serial.lineProblem()));
    QVERIFY(serial.lineProblem().startsWith(target));
    QVERIFY(!serial.write(kRead));
    QCOMPARE(serial.take(), QByteArray());
}

void TestTcpSerialControl::silentServerOnRfc2217TimesOut() {
    // A server that takes the connection and says nothing: no RFC 2217 there.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    TcpSerialControl serial(
        mapTo(QStringLiteral("rfc2217://127.0.0.1:%1").arg(silent.serverPort())));
    serial.setConnectTimeoutMs(300);
    QSignalSpy lost(&serial, &Transport::lost);
    QVERIFY(serial.setTarget(SensorPortName));
    QVERIFY(serial.setPortOpen(true));
    QVERIFY(serial.write(kRead)); // waits for the negotiation that never comes
    QVERIFY(lost.wait(Deadline));
    QCOMPARE(serial.portOpen(), std::optional<bool>(false));
    QVERIFY2(serial.lineProblem().contains(QStringLiteral("RFC 2217")),
             qPrintable(serial.lineProblem()));
    // What the server got: our offer, never the request, which is no Telnet.
    QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), Deadline);
    QTcpSocket* peer = silent.nextPendingConnection();
    QTRY_VERIFY_WITH_TIMEOUT(
        peer->bytesAvailable() >= 12 || peer->state() != QAbstractSocket::ConnectedState, Deadline);
    const QByteArray got = peer->readAll();
    QVERIFY(got.startsWith(QByteArray::fromHex("fffb2c")));
    QVERIFY(!got.contains(kRead));
}

void TestTcpSerialControl::lostConnectionGivesDeviceLostOnce() {
    TcpSerialControl serial(mapTo(url_));
    QVERIFY(openAndWait(serial));
    QSignalSpy comm(&serial, &Transport::lost);
    QSignalSpy open(&serial, &Transport::openChanged);
    sim_->terminate(); // the server goes away
    QVERIFY(comm.wait(Deadline));
    QCOMPARE(serial.portOpen(), std::optional<bool>(false));
    QCOMPARE(open.size(), 1);
    QCOMPARE(open.at(0).at(0).toBool(), false);
    QVERIFY(!serial.lineProblem().isEmpty());
    QVERIFY(!serial.write(kRead));
    QCOMPARE(serial.bytesWaiting(), 0);
    // Once only, whatever else the socket reports while it is torn down.
    for (int turn = 0; turn < 20; ++turn)
        QCoreApplication::processEvents();
    QCOMPARE(comm.size(), 1);
    QCOMPARE(open.size(), 1);
    // And it opens again when the server is back.
    if (sim_->state() != QProcess::NotRunning) QVERIFY(sim_->waitForFinished(Deadline));
    QVERIFY(startSim());
    auto map = mapTo(url_);
    TcpSerialControl again(map);
    QVERIFY(openAndWait(again));
}

void TestTcpSerialControl::routerChoosesBackEndAtEachOpen() {
    auto map = mapTo(url_);
    RoutedSerialControl serial(map);
    QVERIFY(serial.setSettings(QStringLiteral("19200,E,8,1")));
    QVERIFY(openAndWait(serial));
    QVERIFY(serial.usesNetwork());
    QVERIFY(serial.write(kRead));
    QTRY_COMPARE_WITH_TIMEOUT(serial.bytesWaiting(), 9, Deadline);
    QCOMPARE(judgeReply(kRead, serial.take()).verdict, Verdict::Ok);
    // The same number moved to a device path: the local back end takes it, with the
    // settings set before.
    QVERIFY(serial.setPortOpen(false));
    map->setOverride(SensorPort, QStringLiteral("/dev/ppmscope-no-such-device"));
    QVERIFY(!serial.setPortOpen(true));
    QVERIFY(!serial.usesNetwork());
    QCOMPARE(serial.settings(), QStringLiteral("19200,E,8,1"));
    QCOMPARE(serial.target(), SensorPortName);
    QCOMPARE(serial.portOpen(), std::optional<bool>(false));
}

void TestTcpSerialControl::pollingEvery50msThroughTheEngine() {
    RoutedSerialControl serial(mapTo(url_));
    QVERIFY(openAndWait(serial));
    LineRun run(&serial);
    Line& engine = run.line;
    engine.setTimeoutMs(1000);
    const QList<Transaction>& done = run.done;
    QTimer tick;
    tick.setInterval(50);
    int submitted = 0;
    connect(&tick, &QTimer::timeout, this, [&] {
        if (submitted < 20) {
            engine.submit(kRead);
            ++submitted;
        }
    });
    tick.start();
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 20, 20 * Deadline);
    for (const Transaction& t : done) {
        QCOMPARE(t.reading.verdict, Verdict::Ok);
        QVERIFY(t.reading.replyMicros() >= 0);
        QVERIFY(t.reading.registers.first() >= 300); // a CO2 value, in ppm
    }
}

void TestTcpSerialControl::parameterWriteAndReadBack() {
    RoutedSerialControl serial(mapTo(url_));
    QVERIFY(openAndWait(serial));
    LineRun run(&serial);
    Line& engine = run.line;
    const QList<Transaction>& done = run.done;
    // A value with 0xFF in it crosses the line unharmed.
    const uint16_t value = 0xFF9C; // -100
    engine.submit(writeParam(1, value));
    engine.submit(readParam(1));
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 2, Deadline);
    QCOMPARE(done[0].reading.verdict, Verdict::Ok);
    QCOMPARE(done[1].reading.verdict, Verdict::Ok);
    QCOMPARE(done[1].reading.registers.first(), value);
}

void TestTcpSerialControl::serverStoppedMidPoll() {
    RoutedSerialControl serial(mapTo(url_));
    QVERIFY(openAndWait(serial));
    LineRun run(&serial);
    Line& engine = run.line;
    engine.setTimeoutMs(1000);
    const QList<Transaction>& done = run.done;
    QSignalSpy open(&serial, &Transport::openChanged);
    QSignalSpy lost(&serial, &Transport::lost);
    QTimer tick;
    tick.setInterval(50);
    int submitted = 0;
    connect(&tick, &QTimer::timeout, this, [&] {
        if (done.size() >= 3 && sim_->state() != QProcess::NotRunning)
            sim_->kill(); // mid-poll, without a word
        engine.submit(kRead);
        ++submitted;
    });
    tick.start();
    QTRY_VERIFY_WITH_TIMEOUT(!serial.portOpen().value_or(true), Deadline);
    tick.stop();
    // Everything submitted finishes, nothing hangs: what was on the line or waiting gets no
    // reply.
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), submitted, Deadline);
    QVERIFY(done.size() >= 4);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(done[i].reading.verdict, Verdict::Ok);
    QCOMPARE(done.last().reading.verdict, Verdict::NoReply);
    QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, Deadline);
    QCOMPARE(open.size(), 1); // closed once
    QVERIFY(!serial.lineProblem().isEmpty());
    // Further requests are refused at once, as on a closed port.
    const int before = done.size();
    engine.submit(kRead);
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), before + 1, Deadline);
    QCOMPARE(done.last().reading.verdict, Verdict::NoReply);
}

void TestTcpSerialControl::cliReads() {
    QTemporaryDir dir;
    const ProgramRun cli = runProgram(QStringLiteral(PPM_CLI_BINARY),
                                      {"--config-dir", dir.path(), "--port", url_, "--format",
                                       "csv", "read", "--repeat", "3", "--interval", "50"},
                                      4 * Deadline);
    const QString& out = cli.out;
    const QString& err = cli.err;
    QCOMPARE(cli.status, 0);
    QCOMPARE(out.count(QLatin1String(",\"ok\",")), 3);
    QVERIFY2(out.contains(url_), qPrintable(out)); // the port column names the line
    QVERIFY2(err.contains(QLatin1String("3 readings: 3 ok")), qPrintable(err));
}

// The command line on a line it cannot use: one clear line on standard error, and the status
// that says so; a silent server on an RFC 2217 line ends with the connection timeout (5 s in
// the program), a silent raw line only with the reply timeout, as it cannot be told from a
// silent sensor.
void TestTcpSerialControl::cliReportsConnectionFailures_data() {
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("silentServer"); // false: nobody listens on the port
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says"); // right after "ppmscope-cli: TARGET: "

    const QString local = QStringLiteral("127.0.0.1");
    const QString unknown = QStringLiteral("no-such-host.invalid"); // never resolves (RFC 6761)
    const QString refused = QStringLiteral("cannot connect: connection refused");
    const QString notFound = QStringLiteral("cannot connect: host not found");
    QTest::newRow("raw, refused") << "tcp" << local << false << 3 << refused;
    QTest::newRow("RFC 2217, refused") << "rfc2217" << local << false << 3 << refused;
    QTest::newRow("raw, host not found") << "tcp" << unknown << false << 3 << notFound;
    QTest::newRow("RFC 2217, host not found") << "rfc2217" << unknown << false << 3 << notFound;
    QTest::newRow("RFC 2217, server never negotiates")
        << "rfc2217" << local << true << 3
        << "cannot connect: timed out after 5000 ms waiting for the RFC 2217 negotiation";
    QTest::newRow("raw, server silent") << "tcp" << local << true << 4 << QString();
}

void TestTcpSerialControl::cliReportsConnectionFailures() {
    QFETCH(QString, scheme);
    QFETCH(QString, host);
    QFETCH(bool, silentServer);
    QFETCH(int, status);
    QFETCH(QString, says);
    constexpr int CliDeadline = 60000; // a name lookup and a connection timeout, on a busy host

    if (host != QLatin1String("127.0.0.1")) {
        // The program gives its lookup the connection timeout; a resolver that cannot tell
        // within that (no network, a dead name server) is no fault of the program.
        QElapsedTimer took;
        took.start();
        QHostInfo answer;
        bool answered = false;
        QHostInfo::lookupHost(host, this, [&](const QHostInfo& info) {
            answer = info;
            answered = true;
        });
        if (!waitUntil([&] { return answered; }, CliDeadline) ||
            answer.error() != QHostInfo::HostNotFound || took.elapsed() > 2000)
            QSKIP("this host's resolver does not tell quickly that a .invalid name is unknown");
    }
    QTcpServer silent; // takes the connection and says nothing
    quint16 port = 4001;
    if (silentServer) {
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        port = silent.serverPort();
    } else if (host == QLatin1String("127.0.0.1")) {
        port = freePort();
    }
    const QString target = QStringLiteral("%1://%2:%3").arg(scheme, host).arg(port);

    QTemporaryDir dir;
    const ProgramRun cli = runProgram(
        QStringLiteral(PPM_CLI_BINARY),
        {"--config-dir", dir.path(), "--port", target, "--timeout", "300", "read"}, CliDeadline);
    const QString& out = cli.out;
    const QString& err = cli.err;
    QVERIFY2(cli.status == status, qPrintable(err));
    QCOMPARE(err.count(QLatin1Char('\n')), 1);
    if (status == 3) {
        QVERIFY2(err.startsWith("ppmscope-cli: " + target + ": " + says), qPrintable(err));
        // The cause from the line, the advice from the program, once.
        QVERIFY2(err.count(QLatin1String("check the host and port"), Qt::CaseInsensitive) == 1,
                 qPrintable(err));
        QVERIFY2(!err.contains(QLatin1String("COM")), qPrintable(err));
        QVERIFY(out.isEmpty());
    } else {
        // Connected at once: the request went out and nothing came back.
        QVERIFY2(
            err.startsWith(QStringLiteral("ppmscope-cli: no reply from address 1 on ") + target),
            qPrintable(err));
        QVERIFY2(out.contains(QLatin1String("verdict=no_reply")), qPrintable(out));
    }
}

QTEST_GUILESS_MAIN(TestTcpSerialControl)
#include "test_tcpserialcontrol.moc"
