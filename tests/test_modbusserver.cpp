// The gateway's Modbus TCP server with real clients (mbpoll, pymodbus) in front and the
// virtual sensor on a pseudo-terminal behind, while the gateway polls the same sensors every
// 200 ms: every remote read answered, every poll ok, never two requests on the wire at once;
// the gateway's own exceptions; a crowd of clients and malformed headers that hold nothing up.
#include "gateway.h"
#include "gatewayconfig.h"
#include "mbap.h"
#include "modbusserver.h"
#include "networktest.h"
#include "programrun.h"
#include "sensorreading.h"
#include "simthread.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

// Bounds in milliseconds the waits on sockets, polls and program starts. They end as soon as their
// condition holds, so the figure costs time only when something has gone wrong.
constexpr int Deadline = 10000;
constexpr int ProgramDeadline = 60000; // a client program started and done, on a busy host

// Requests on the sensor's line, seen from the sensor: a request framed while the reply to the
// one before has not been sent yet is two on the wire at once. Only requests to a sensor that is
// there are answered, so only those are waited for.
class WireWatch : public QObject {
    Q_OBJECT
public:
    // Both connections are queued and have this object as context, so the lambdas run in the
    // watch's own thread, in the order the signals were emitted. The counters therefore need no
    // lock, and a reply cannot be seen before the request it answers.
    explicit WireWatch(SimServer* server) {
        connect(
            server, &SimServer::requestSeen, this,
            [this](const QByteArray& request) {
                // A request to 3 followed by one to 4 with no replySent between them adds one
                // overlap. The check must come before awaiting is set again, or each request to 3
                // or 4 would count itself.
                if (awaiting) ++overlaps;
                // The first byte is the sensor's address. A request to the ghost at 8 leaves
                // awaiting false; waiting for it would make the request after it look like an
                // overlap, as no reply comes to clear the flag.
                awaiting = request.size() > 0 && (request[0] == 3 || request[0] == 4);
                ++requests;
            },
            Qt::QueuedConnection);
        connect(
            server, &SimServer::replySent, this, [this] { awaiting = false; },
            Qt::QueuedConnection);
    }
    bool awaiting = false;
    int requests = 0;
    int overlaps = 0;
};

struct Output {
    // Stays -1 when the program did not start or had to be killed, so a comparison with 0 fails in
    // those cases too.
    int status = -1;
    QStringList lines;
};

// Runs a client program to its end while this thread's event loop (the gateway) goes on.
Output run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    Output out;
    if (!p.waitForStarted(Deadline)) return out;
    // Not waitForFinished(): that would block this thread and the gateway in it, which has to
    // answer the very client being waited for.
    waitUntil([&] { return p.state() == QProcess::NotRunning; }, ProgramDeadline);
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        // Waits for the killed process to be gone before p is destroyed; its output is dropped and
        // the caller gets status -1 with no lines.
        p.waitForFinished();
        return out;
    }
    out.status = p.exitCode();
    out.lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    return out;
}

// Asks the interpreter itself: a failed import ends python3 with a non-zero code, and a missing
// interpreter makes waitForFinished() return false. This blocks the thread, so it is called before
// the test notes its starting counts.
bool havePymodbus() {
    QProcess probe;
    probe.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"), QStringLiteral("import pymodbus.client")});
    return probe.waitForFinished(Deadline) && probe.exitCode() == 0;
}

// The gateway over the virtual sensors 3 and 4 (4 at unit 14, writable) polled every 200 ms,
// and a second line whose device server is not there (sensor 5): its line stays down.
struct GatewayRig {
    // Builds the chain from the wire upwards: the simulator first, because the configuration needs
    // its device path, then the watch, so that it is connected before the gateway sends anything,
    // then the gateway. A failure leaves ok false, and gateway may then be null, so ok has to be
    // checked before port() or the server is used.
    GatewayRig() {
        SimConfig sim;
        sim.sensors = {{3, -1, 0, -1}, {4, -1, 0, -1}};
        sim.baud = 19200;
        thread = std::make_unique<SimThread>(sim);
        ok = thread->start();
        watch = std::make_unique<WireWatch>(thread->server());
        // Port 0 lets the system pick the server's port, which port() reports afterwards. The
        // broker and the line "gone" get free ports on which this test starts nothing. Sensors
        // without a unit key are reached at their bus address: hall at 3, ghost at 8, roof at 5;
        // lab, at address 4, is reached at 14.
        const QString text = QStringLiteral("[broker]\n"
                                            "url = \"mqtt://127.0.0.1:%1\"\n"
                                            "[modbus_server]\n"
                                            "listen = \"127.0.0.1:0\"\n"
                                            "max_connections = 8\n"
                                            "idle_timeout_s = 30\n"
                                            "[[line]]\n"
                                            "port = \"%2\"\n"
                                            "baud = 19200\n"
                                            "timeout_ms = 300\n"
                                            "[[line.sensor]]\n"
                                            "address = 3\n"
                                            "id = \"hall\"\n"
                                            "period_ms = 200\n"
                                            "[[line.sensor]]\n"
                                            "address = 4\n"
                                            "id = \"lab\"\n"
                                            "unit = 14\n"
                                            "allow_writes = true\n"
                                            "period_ms = 200\n"
                                            "[[line.sensor]]\n"
                                            "address = 8\n"
                                            "id = \"ghost\"\n"
                                            "period_ms = 200\n"
                                            "[[line]]\n"
                                            "port = \"tcp://127.0.0.1:%3\"\n"
                                            "name = \"gone\"\n"
                                            "[[line.sensor]]\n"
                                            "address = 5\n"
                                            "id = \"roof\"\n"
                                            "period_ms = 200\n")
                                 .arg(freePort())
                                 .arg(thread->devicePath())
                                 .arg(freePort());
        const ConfigResult loaded = parseGatewayConfig(text.toUtf8(), QStringLiteral("test.toml"));
        for (const ConfigError& e : loaded.errors)
            qWarning("%s", qPrintable(e.text()));
        ok = ok && loaded.config;
        if (!ok) return;
        gateway = std::make_unique<Gateway>(*loaded.config, dir.filePath("queue.sqlite"));
        // Counts polls of hall and lab only. "line1" is the name the first line goes by, as it
        // sets none; roof is left out by its line and the ghost by its id, so failedPolls can be
        // expected to stand still.
        QObject::connect(
            gateway.get(), &Gateway::polled, gateway.get(), [this](const SensorReading& r) {
                // The ghost (address 8) has no sensor: its polls fail.
                if (r.line != QLatin1String("line1") || r.sensorId == QLatin1String("ghost"))
                    return;
                ++polls;
                if (!r.ok()) ++failedPolls;
            });
        QString why;
        // The calls run from left to right and stop at the first failure: the Modbus server
        // listens before the gateway starts to poll, and why carries the message of the call that
        // failed.
        ok = gateway->modbusServer() && gateway->modbusServer()->listen(&why) &&
             gateway->start(&why);
        if (!why.isEmpty()) qWarning("%s", qPrintable(why));
    }
    quint16 port() const { return gateway->modbusServer()->port(); }
    QString portText() const { return QString::number(port()); }
    // Waits for n more polls of the sensors' line; false when they did not come.
    bool pollsGoOn(int n) {
        // The target is relative to the count at the call, so polls made earlier do not satisfy
        // it. Failed polls count as well: a caller that needs them to be good compares failedPolls
        // too.
        const int until = polls + n;
        return waitUntil([&] { return polls >= until; }, Deadline);
    }

    // The order of these members matters, as they are destroyed from the last to the first: the
    // gateway goes before the watch and the simulator it talks to, and the directory holding its
    // queue.sqlite goes after it.
    QTemporaryDir dir;
    std::unique_ptr<SimThread> thread;
    std::unique_ptr<WireWatch> watch;
    std::unique_ptr<Gateway> gateway;
    int polls = 0;
    int failedPolls = 0;
    bool ok = false;
};

// The PDU is function 3, start register 0, two registers. A good reply has a PDU of 6 bytes:
// function, byte count and four bytes of data, which is where the "HeaderBytes + 6" in the tests
// comes from.
QByteArray readRequest(quint16 transaction, uint8_t unit) {
    return mbap::encode(transaction, unit, QByteArray::fromHex("0300000002"));
}

} // namespace

class TestModbusServer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void config_data();
    void config();
    void realClientsWhileItPolls();
    void gatewaysOwnAnswers_data();
    void gatewaysOwnAnswers();
    void crowdAndMalformedHeaders();
    void theProgramsServer();
    void cleanupTestCase() { rig.reset(); }

private:
    // Qt Test runs the slots in the order they are declared, so counts carry over from one case to
    // the next. The cases therefore compare with a value noted at their start, not with zero.
    std::unique_ptr<GatewayRig> rig; // one gateway for every case: a slow fixture, shared
};

void TestModbusServer::initTestCase() {
    // When a check fails here, Qt Test skips the test functions, so none of them runs on a rig
    // without a gateway.
    rig = std::make_unique<GatewayRig>();
    QVERIFY(rig->ok);
    QVERIFY(rig->pollsGoOn(4));
}

// In rows with an error text the last three columns are just fillers, as config() returns before
// it reads them. An accepted row checks the listen address and the unit of the first sensor.
void TestModbusServer::config_data() {
    QTest::addColumn<QString>("extra");  // after one line with sensor 3
    QTest::addColumn<QString>("sensor"); // keys added to sensor 3
    QTest::addColumn<QString>("error");  // empty: accepted
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("unit");
    QTest::newRow("loopback and 5020 by default") << "[modbus_server]\n"
                                                  << ""
                                                  << ""
                                                  << "127.0.0.1" << 5020 << 3;
    QTest::newRow("listen named, unit of its own") << "[modbus_server]\nlisten = \"0.0.0.0:1502\"\n"
                                                   << "unit = 30"
                                                   << ""
                                                   << "0.0.0.0" << 1502 << 30;
    QTest::newRow("listen without a port") << "[modbus_server]\nlisten = \"127.0.0.1\"\n"
                                           << ""
                                           << "modbus_server.listen"
                                           << "" << 0 << 0;
    QTest::newRow("unknown key") << "[modbus_server]\nmax_clients = 3\n"
                                 << ""
                                 << "unknown key \"max_clients\""
                                 << "" << 0 << 0;
    QTest::newRow("unit 0") << "[modbus_server]\n"
                            << "unit = 0"
                            << "unit must be"
                            << "" << 0 << 0;
    QTest::newRow("allow_writes not a boolean") << "[modbus_server]\n"
                                                << "allow_writes = 1"
                                                << "allow_writes must be true or false"
                                                << "" << 0 << 0;
    // Neither sensor sets a unit, so both take their address, 3, and collide although they are on
    // different lines. The next row is the same file but for unit = 103, and is accepted.
    QTest::newRow("two sensors at one unit")
        << "[modbus_server]\n[[line]]\nport = \"COM2\"\n[[line.sensor]]\naddress = 3\nid = \"b\"\n"
        << ""
        << "unit 3 is already a sensor's"
        << "" << 0 << 0;
    QTest::newRow("the same addresses on two lines apart by unit")
        << "[modbus_server]\n[[line]]\nport = \"COM2\"\n[[line.sensor]]\naddress = 3\nid = "
           "\"b\"\nunit = 103\n"
        << ""
        << ""
        << "127.0.0.1" << 5020 << 3;
}

void TestModbusServer::config() {
    QFETCH(QString, extra);
    QFETCH(QString, sensor);
    QFETCH(QString, error);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(int, unit);
    // The sensor's keys have to go in before the extra text: in TOML a key belongs to the table
    // header above it, so "unit = 30" placed after [modbus_server] would be a key of the server.
    const QString text = QStringLiteral("[[line]]\nport = \"COM1\"\n[[line.sensor]]\naddress = "
                                        "3\nid = \"a\"\n%1\n%2")
                             .arg(sensor, extra);
    const ConfigResult r = parseGatewayConfig(text.toUtf8(), QStringLiteral("g.toml"));
    if (!error.isEmpty()) {
        // A rejected file yields no configuration at all, besides the error texts. These are
        // joined before the search, so the expected one may be at any place among several.
        QVERIFY(!r.config);
        QStringList all;
        for (const ConfigError& e : r.errors)
            all << e.text();
        QVERIFY2(all.join('\n').contains(error), qPrintable(all.join('\n')));
        return;
    }
    QVERIFY(r.config);
    QVERIFY(r.config->modbusServer.enabled);
    QCOMPARE(r.config->modbusServer.host, host);
    QCOMPARE(r.config->modbusServer.port, port);
    QCOMPARE(r.config->lines.first().sensors.first().modbusUnit(), unit);
}

void TestModbusServer::realClientsWhileItPolls() {
    if (QStandardPaths::findExecutable(QStringLiteral("mbpoll")).isEmpty())
        QSKIP("mbpoll is not installed (scripts/deps.sh)");
    if (!havePymodbus()) QSKIP("python3-pymodbus is not installed (scripts/deps.sh)");
    const int overlapsBefore = rig->watch->overlaps;
    const int failedBefore = rig->failedPolls;
    const int pollsBefore = rig->polls;
    // Noted before either client starts, so that the difference at the end is made up of their
    // requests alone; value() gives 0 while no request has had that verdict.
    const quint64 okBefore = rig->gateway->modbusServer()->requestsByVerdict().value("ok");
    // Both clients at once, each reading both sensors, while the polls go on.
    QProcess pymodbus;
    // Started but not waited for here, so its reads run alongside the mbpoll runs below. Its
    // output stays in the process object until it has ended.
    pymodbus.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral(PPM_MBTCP_READER), rig->portText(), QStringLiteral("14"),
                    QStringLiteral("20")});
    QVERIFY(pymodbus.waitForStarted(Deadline));
    int mbpollAnswers = 0;
    for (int i = 0; i < 5; ++i) {
        // Five polls of two registers from 0 (PDU addressing), once each run.
        const Output out =
            run(QStringLiteral("mbpoll"),
                {QStringLiteral("-m"), QStringLiteral("tcp"), QStringLiteral("-p"), rig->portText(),
                 QStringLiteral("-a"), QStringLiteral("3"), QStringLiteral("-r"),
                 QStringLiteral("0"), QStringLiteral("-c"), QStringLiteral("2"),
                 QStringLiteral("-0"), QStringLiteral("-1"), QStringLiteral("127.0.0.1")});
        QCOMPARE(out.status, 0);
        // Each run prints one line for register 0 and one for register 1. Counting those with
        // "[0]:" gives one per run, 5 in the end; filter() with a string looks for plain text, so
        // the brackets need no escape.
        mbpollAnswers += int(out.lines.filter(QStringLiteral("[0]:")).size());
    }
    QVERIFY(waitUntil([&] { return pymodbus.state() == QProcess::NotRunning; }, ProgramDeadline));
    const QStringList answers =
        QString::fromUtf8(pymodbus.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(answers.size(), 20);
    for (const QString& a : answers)
        QVERIFY2(a.startsWith(QStringLiteral("ok ")) && a.split(' ').size() == 3, qPrintable(a));
    QCOMPARE(mbpollAnswers, 5);
    // 20 reads by pymodbus and 5 by mbpoll make 25. More would mean a client had to repeat a
    // request, fewer that one got another verdict.
    QCOMPARE(rig->gateway->modbusServer()->requestsByVerdict().value("ok") - okBefore, quint64(25));
    // The gateway's own polls went on, every one ok, and the line carried one at a time.
    QVERIFY(rig->polls > pollsBefore);
    QCOMPARE(rig->failedPolls, failedBefore);
    QCOMPARE(rig->watch->overlaps, overlapsBefore);
}

// An exception answer is the function code with its top bit set, then the exception code: function
// 03 refused with 0B is 830B. The verdict column tells apart answers that look alike on the wire,
// such as the two 830B rows, unknown_unit and no_reply.
void TestModbusServer::gatewaysOwnAnswers_data() {
    QTest::addColumn<QByteArray>("pdu");
    QTest::addColumn<int>("unit");
    QTest::addColumn<QByteArray>("answer"); // the PDU that comes back
    QTest::addColumn<QString>("verdict");   // as counted
    QTest::newRow("a unit nobody has: 0x0B")
        << QByteArray::fromHex("0300000002") << 9 << QByteArray::fromHex("830B") << "unknown_unit";
    QTest::newRow("a sensor that does not answer in the line's timeout: 0x0B")
        << QByteArray::fromHex("0300000002") << 8 << QByteArray::fromHex("830B") << "no_reply";
    QTest::newRow("a line that is down: 0x0A")
        << QByteArray::fromHex("0300000002") << 5 << QByteArray::fromHex("830A") << "line_down";
    QTest::newRow("a function the sensor has not: 01")
        << QByteArray::fromHex("0100000001") << 3 << QByteArray::fromHex("8101")
        << "refused_function";
    // The PDU has 4 bytes where a read needs 5: the register count is cut to one byte.
    QTest::newRow("a read of the wrong length: 01")
        << QByteArray::fromHex("03000000") << 3 << QByteArray::fromHex("8301")
        << "refused_function";
    QTest::newRow("a write without allow_writes: 01")
        << QByteArray::fromHex("060A050258") << 3 << QByteArray::fromHex("8601") << "refused_write";
    QTest::newRow("a write of the bus address, even with allow_writes: 01")
        << QByteArray::fromHex("060B000009") << 14 << QByteArray::fromHex("8601")
        << "refused_write";
    // Register 0A06 is set to 0001. A single-register write is confirmed by repeating the request,
    // so the expected answer equals the PDU sent.
    QTest::newRow("a write with allow_writes: echoed by the sensor")
        << QByteArray::fromHex("060A060001") << 14 << QByteArray::fromHex("060A060001") << "ok";
    // Nine registers are asked for from 0. The request is well formed, so it goes to the sensor,
    // and the sensor's 03 comes back unchanged, counted as "exception" and not as one of the
    // refusals.
    QTest::newRow("a sensor's own exception passes through")
        << QByteArray::fromHex("0300000009") << 3 << QByteArray::fromHex("8303") << "exception";
}

void TestModbusServer::gatewaysOwnAnswers() {
    QFETCH(QByteArray, pdu);
    QFETCH(int, unit);
    QFETCH(QByteArray, answer);
    QFETCH(QString, verdict);
    // Verdicts are counted for the whole server, so the exact step of one checked below holds only
    // while no other client is asking.
    const quint64 before = rig->gateway->modbusServer()->requestsByVerdict().value(verdict);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, rig->port());
    QVERIFY(client.waitForConnected(Deadline));
    client.write(mbap::encode(0x4242, uint8_t(unit), pdu));
    // (The condition is asked once more after it held: it must not take anything.)
    QVERIFY(waitUntil([&] { return client.bytesAvailable() >= mbap::HeaderBytes + answer.size(); },
                      Deadline));
    mbap::Reader reader;
    mbap::Adu adu;
    reader.append(client.readAll());
    QCOMPARE(reader.next(&adu, nullptr), mbap::Reader::Result::Adu);
    QCOMPARE(adu.transaction, quint16(0x4242));
    // The client must see the unit it asked for, not the bus address behind it: a write to unit 14
    // is answered as 14 although the sensor is 4 on its line.
    QCOMPARE(int(adu.unit), unit);
    QCOMPARE(adu.pdu.toHex(), answer.toHex());
    QCOMPARE(rig->gateway->modbusServer()->requestsByVerdict().value(verdict), before + 1);
    QVERIFY(rig->gateway->modbusServer()->metricsText().contains("verdict=\"" + verdict.toUtf8() +
                                                                 "\""));
}

void TestModbusServer::crowdAndMalformedHeaders() {
    ModbusServer* server = rig->gateway->modbusServer();
    // The server may notice the earlier clients' disconnects late. A connection still counted
    // would take one of the 8 places and change the 8 and 42 expected below.
    QVERIFY(waitUntil([&] { return server->connections() == 0; }, Deadline));
    const quint64 refusedBefore = server->refusedConnections();
    const int failedBefore = rig->failedPolls;
    const int overlapsBefore = rig->watch->overlaps;
    // 50 clients at once: max_connections are served, the rest closed at connection.
    std::vector<std::unique_ptr<QTcpSocket>> crowd;
    for (int i = 0; i < 50; ++i) {
        crowd.push_back(std::make_unique<QTcpSocket>());
        crowd.back()->connectToHost(QHostAddress::LocalHost, rig->port());
    }
    QVERIFY(waitUntil(
        [&] {
            int settled = 0;
            // Settled means either connected or closed again. A client the gateway turns away can
            // still read as connected here, because the system completes the connection before the
            // gateway closes it; so the wait after the writes accepts a closed socket as well as
            // an answered one.
            for (auto& c : crowd)
                settled += c->state() == QAbstractSocket::ConnectedState ||
                           c->state() == QAbstractSocket::UnconnectedState;
            return settled == 50 && rig->gateway->modbusServer()->connections() == 8;
        },
        Deadline));
    // Every one that stays asks at once, each gets its own answer.
    for (std::size_t i = 0; i < crowd.size(); ++i)
        if (crowd[i]->state() == QAbstractSocket::ConnectedState)
            crowd[i]->write(readRequest(quint16(1000 + i), 3));
    QVERIFY(waitUntil(
        [&] {
            int closedOrAnswered = 0;
            for (auto& c : crowd)
                closedOrAnswered += c->state() != QAbstractSocket::ConnectedState ||
                                    c->bytesAvailable() >= mbap::HeaderBytes + 6;
            return closedOrAnswered == 50;
        },
        Deadline));
    int answered = 0;
    for (std::size_t i = 0; i < crowd.size(); ++i) {
        // Clients that were turned away have nothing to read and are passed over. For the rest the
        // transaction, 1000 plus the index, shows that the answer belongs to this socket and was
        // not mixed up with another's.
        if (crowd[i]->bytesAvailable() == 0) continue;
        mbap::Reader reader;
        mbap::Adu adu;
        reader.append(crowd[i]->readAll());
        QCOMPARE(reader.next(&adu, nullptr), mbap::Reader::Result::Adu);
        QCOMPARE(adu.transaction, quint16(1000 + i));
        QCOMPARE(uint8_t(adu.pdu.at(0)), uint8_t(0x03));
        ++answered;
    }
    QCOMPARE(answered, 8);
    crowd.clear();
    // The places must be free again before the next three clients connect; one turned away would
    // fail its own check and also raise the refused count above 42.
    QVERIFY(waitUntil([&] { return rig->gateway->modbusServer()->connections() == 0; }, Deadline));

    // Malformed headers: another protocol id is dropped and the connection stays; a length no
    // request has closes that connection; a half header waits. None stops the polls.
    QTcpSocket odd;
    odd.connectToHost(QHostAddress::LocalHost, rig->port());
    QVERIFY(odd.waitForConnected(Deadline));
    // The first message has transaction 7 and protocol id 1, its length 6 covering the unit and
    // five PDU bytes, so the server can step over it to the request with transaction 8 in the same
    // write. An answer to the dropped one would start with 0007.
    odd.write(QByteArray::fromHex("000700010006030300000002") + readRequest(8, 3));
    QVERIFY(waitUntil([&] { return odd.bytesAvailable() >= mbap::HeaderBytes + 6; }, Deadline));
    QCOMPARE(odd.read(2), QByteArray::fromHex("0008")); // the good one's answer only
    QTcpSocket broken;
    broken.connectToHost(QHostAddress::LocalHost, rig->port());
    QVERIFY(broken.waitForConnected(Deadline));
    // The length field says 255, one above the 254 that a unit byte and the largest PDU of 253
    // bytes make. The 300 bytes behind it exceed that length, so the message is not merely
    // incomplete.
    broken.write(QByteArray::fromHex("0001000000FF03") + QByteArray(300, 'x'));
    QVERIFY(
        waitUntil([&] { return broken.state() == QAbstractSocket::UnconnectedState; }, Deadline));
    QTcpSocket half;
    half.connectToHost(QHostAddress::LocalHost, rig->port());
    QVERIFY(half.waitForConnected(Deadline));
    half.write(QByteArray::fromHex("000100"));
    // Three bytes of a header are in, and six more polls have to come meanwhile. The wait ends
    // after 10 s at the latest, well inside idle_timeout_s = 30, so the half connection is not
    // closed for being idle.
    QVERIFY(rig->pollsGoOn(6));
    QCOMPARE(half.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(rig->failedPolls, failedBefore);
    QCOMPARE(rig->watch->overlaps, overlapsBefore);
    // 50 clients less the 8 served are 42; the three odd connections after them were accepted and
    // add none.
    QCOMPARE(server->refusedConnections() - refusedBefore, quint64(42));
    QVERIFY(server->metricsText().contains("ppmscope_modbus_tcp_malformed_total"));
}

void TestModbusServer::theProgramsServer() {
    // ppmscope-gateway itself: --check-config says what it serves; running, a client's burst
    // past max_queued gets "busy" for the rest, an idle client is closed, and the metrics
    // count the remote requests by origin and verdict.
    SimThread sim(SimConfig{});
    QVERIFY(sim.start());
    QTemporaryDir dir;
    // The gateway is another process here, so the test cannot ask it for the port it got, as the
    // rig does; the ports have to be chosen beforehand and written into the file.
    const quint16 modbusPort = freePort();
    const quint16 metricsPort = freePort();
    const QString path = dir.filePath(QStringLiteral("gateway.toml"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("[broker]\nurl = \"mqtt://127.0.0.1:%1\"\n"
                              "[metrics]\nlisten = \"127.0.0.1:%2\"\n"
                              "[modbus_server]\nlisten = \"127.0.0.1:%3\"\nmax_queued = 2\n"
                              "idle_timeout_s = 1\n"
                              "[[line]]\nport = \"%4\"\n"
                              "[[line.sensor]]\naddress = 1\nid = \"hall\"\nunit = 21\n"
                              "period_ms = 200\n")
                   .arg(freePort())
                   .arg(metricsPort)
                   .arg(modbusPort)
                   .arg(sim.devicePath())
                   .toUtf8());
    // Closing writes out what QFile still buffers; the programs started below read the file from
    // disk.
    file.close();
    const ProgramRun check =
        runProgram(PPM_GATEWAY_BINARY,
                   {QStringLiteral("--config"), path, QStringLiteral("--check-config")}, Deadline);
    QCOMPARE(check.status, 0);
    QVERIFY2(check.out.contains(QStringLiteral("modbus server: 127.0.0.1:%1").arg(modbusPort)),
             qPrintable(check.out));
    QVERIFY2(check.out.contains(QStringLiteral("unit 21: sensor hall on line line1")),
             qPrintable(check.out));

    auto gateway = std::make_unique<QProcess>();
    gateway->setProcessChannelMode(QProcess::ForwardedChannels);
    gateway->start(PPM_GATEWAY_BINARY,
                   {QStringLiteral("--config"), path, QStringLiteral("--state-dir"), dir.path()});
    QVERIFY(gateway->waitForStarted(Deadline));
    QTcpSocket client;
    QVERIFY(waitUntil(
        [&] {
            // A started process need not be listening yet. A refused attempt brings the socket
            // back to unconnected, and the next round tries again; an attempt still under way is
            // left alone.
            if (client.state() == QAbstractSocket::ConnectedState) return true;
            if (client.state() == QAbstractSocket::UnconnectedState)
                client.connectToHost(QHostAddress::LocalHost, modbusPort);
            return false;
        },
        Deadline));
    // Six at once: two wait for the line, four are answered busy (06) at once.
    QByteArray burst;
    for (int i = 0; i < 6; ++i)
        burst += readRequest(quint16(i), 21);
    client.write(burst);
    const qsizetype busyBytes = mbap::HeaderBytes + 2;
    const qsizetype readBytes = mbap::HeaderBytes + 6;
    // With the 7-byte MBAP header a busy answer takes 9 bytes and a read 13, so 4 * 9 + 2 * 13 =
    // 62 bytes are awaited. The answers are then counted by kind and not by order, since the busy
    // ones need not wait for the line.
    QVERIFY(waitUntil([&] { return client.bytesAvailable() >= 4 * busyBytes + 2 * readBytes; },
                      Deadline));
    mbap::Reader reader;
    reader.append(client.readAll());
    int busy = 0;
    int ok = 0;
    mbap::Adu adu;
    while (reader.next(&adu, nullptr) == mbap::Reader::Result::Adu) {
        if (adu.pdu == QByteArray::fromHex("8306")) ++busy;
        if (uint8_t(adu.pdu.at(0)) == 0x03 && adu.pdu.size() == 6) ++ok;
    }
    QCOMPARE(busy, 4);
    QCOMPARE(ok, 2);
    // Silent for idle_timeout_s: closed by the gateway.
    QVERIFY(
        waitUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }, Deadline));

    QTcpSocket http;
    http.connectToHost(QHostAddress::LocalHost, metricsPort);
    QVERIFY(http.waitForConnected(Deadline));
    http.write("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // The server's own figures come last.
    QVERIFY(waitUntil(
        [&] {
            // peek() leaves the bytes in the socket, so the condition can be asked repeatedly and
            // readAll() below still gets the whole reply. The closing newline keeps a
            // half-received last line from passing.
            const QByteArray got = http.peek(http.bytesAvailable());
            return got.contains("ppmscope_modbus_tcp_malformed_total ") && got.endsWith('\n');
        },
        Deadline));
    const QByteArray metrics = http.readAll();
    // The labels carry the unit, 21, and not the bus address, 1; the 4 is the number of busy
    // answers the client counted above.
    QVERIFY2(metrics.contains("ppmscope_origin_requests_total{origin=\"modbus-tcp\",unit=\"21\","
                              "sensor=\"hall\",line=\"line1\",verdict=\"busy\"} 4"),
             metrics.constData());
    QVERIFY2(metrics.contains("verdict=\"ok\"} 2"), metrics.constData());
    // This needs the wait for the client's disconnect to come first, as that is the one idle
    // connection counted here.
    QVERIFY(metrics.contains("ppmscope_modbus_tcp_idle_closed_total 1"));
    endServerProcess(gateway);
}

QTEST_GUILESS_MAIN(TestModbusServer)
#include "test_modbusserver.moc"
