// Modbus TCP lines (modbus-tcp://HOST[:PORT]): the name itself, the MBAP framing and its
// checks, the transaction ids that tell a late reply from the answer, and the whole line
// against pymodbus's TCP server (an independent stack) through the command line.
#include "framelog.h"
#include "judge.h"
#include "line.h"
#include "mbap.h"
#include "mbaplink.h"
#include "networkline.h"
#include "networktest.h"
#include "portmap.h"
#include "programrun.h"
#include "protocol.h"
#include "routedserialcontrol.h"
#include "transactionfeed.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include <signal.h>

namespace {

constexpr int Deadline = 5000;
constexpr int CliDeadline = 30000; // a program started and done, on a busy host

// pymodbus's TCP server with the sensor's registers at one unit id
// (tests/helpers/modbus_tcp_sensor.py).
class PyModbusSensor {
public:
    static bool available() {
        QProcess probe;
        probe.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-c"), QStringLiteral("import pymodbus.datastore")});
        return probe.waitForFinished(Deadline) && probe.exitCode() == 0;
    }
    ~PyModbusSensor() { endServerProcess(process_); }
    bool start(quint16 port, int unit, const QStringList& extra = {}) {
        process_ = std::make_unique<QProcess>();
        process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_->start(QStringLiteral("/usr/bin/python3"),
                        QStringList{QStringLiteral(PPM_MBTCP_SENSOR), QString::number(port),
                                    QString::number(unit)} +
                            extra);
        port_ = port;
        return process_->waitForStarted(Deadline) &&
               waitUntil([this] { return process_->canReadLine() || !serverProcessRuns(process_); },
                         Deadline) &&
               process_->readLine().trimmed() == "listening";
    }
    void stop() { endServerProcess(process_); }
    QString url() const { return QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(port_); }

private:
    std::unique_ptr<QProcess> process_;
    quint16 port_ = 0;
};

// A Modbus TCP gateway of the test's own: it takes requests and answers only when the test
// says, with the transaction id the test picks, so a reply can come as late as a test needs.
class ScriptedGateway : public QObject {
    Q_OBJECT
public:
    ScriptedGateway() {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            client_ = server_.nextPendingConnection();
            connect(client_, &QTcpSocket::readyRead, this, [this] {
                reader_.append(client_->readAll());
                mbap::Adu adu;
                while (reader_.next(&adu, nullptr) == mbap::Reader::Result::Adu)
                    requests << adu;
            });
        });
    }
    QString url() const {
        return QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(server_.serverPort());
    }
    void send(const QByteArray& bytes) {
        client_->write(bytes);
        client_->flush();
    }
    // The reply to a read of two registers: CO2 and the next.
    void answerRead(quint16 transaction, uint8_t unit, int co2) {
        send(mbap::encode(transaction, unit,
                          QByteArray::fromHex("0304") + QByteArray(1, char(co2 >> 8)) +
                              QByteArray(1, char(co2 & 0xFF)) + QByteArray(2, 0)));
    }
    QList<mbap::Adu> requests;

private:
    QTcpServer server_;
    QTcpSocket* client_ = nullptr;
    mbap::Reader reader_;
};

int co2Of(const QByteArray& rtuReply) {
    return rtuReply.size() >= 5 ? uint8_t(rtuReply[3]) * 256 + uint8_t(rtuReply[4]) : -1;
}

const QByteArray kRead3 = withCrc(QByteArray::fromHex("030300000002"));

// A Line on the programs' own router, COM1 mapped to the url.
struct LineRig {
    explicit LineRig(const QString& url)
        : map(std::make_shared<PortMap>([] { return QStringList(); })), serial(map), line(&serial) {
        map->setOverride(1, url);
        serial.setTarget(QStringLiteral("COM1"));
        serial.setPortOpen(true);
        QObject::connect(&line.feed(), &TransactionFeed::finished, &line,
                         [this](const Transaction& t) { feed << t; });
    }
    bool ready() {
        return waitUntil([this] { return !serial.connecting(); }, Deadline) &&
               serial.portOpen().value_or(false);
    }
    std::shared_ptr<PortMap> map;
    RoutedSerialControl serial;
    Line line;
    QList<Transaction> feed;
};

} // namespace

class TestModbusTcp : public QObject {
    Q_OBJECT
private slots:
    void names_data();
    void names();
    void reader_data();
    void reader();
    void linkMatchesTransactions();
    void badRequestFrameIsNotSent();
    void lateReplyToOlderTransactionIsNotTheAnswer();
    void lateReplyToNewestIsPublishedLate();
    void gatewayExceptionsShownWithMeaning_data();
    void gatewayExceptionsShownWithMeaning();
    void monitorShowsUnitAndPdu();
    void badRepliesAreNoise_data();
    void badRepliesAreNoise();
    void againstPymodbus();
    void pymodbusServerGoesAway();
    void cliReadsOnOnceTheServerIsBack();
    void cliVerboseShowsFramesAsCarried();
    void simulatorBehindItsGateway();
};

void TestModbusTcp::names_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("named"); // text(): the port always written
    QTest::newRow("default port") << "modbus-tcp://192.0.2.7" << true << "192.0.2.7" << 502
                                  << "modbus-tcp://192.0.2.7:502";
    QTest::newRow("port given") << "modbus-tcp://gw.example.org:5020" << true << "gw.example.org"
                                << 5020 << "modbus-tcp://gw.example.org:5020";
    QTest::newRow("IPv6, capitals")
        << "MODBUS-TCP://[::1]:1502" << true << "::1" << 1502 << "modbus-tcp://[::1]:1502";
    QTest::newRow("IPv6, default port") << "modbus-tcp://[2001:db8::5]" << true << "2001:db8::5"
                                        << 502 << "modbus-tcp://[2001:db8::5]:502";
    QTest::newRow("port 0") << "modbus-tcp://h:0" << false << "" << 0 << "";
    QTest::newRow("no host") << "modbus-tcp://:502" << false << "" << 0 << "";
    QTest::newRow("a path") << "modbus-tcp://h:502/1" << false << "" << 0 << "";
    QTest::newRow("raw still wants its port") << "tcp://h" << false << "" << 0 << "";
}

void TestModbusTcp::names() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, named);
    QVERIFY(looksLikeNetworkLine(text));
    const auto line = parseNetworkLine(text);
    QCOMPARE(bool(line), valid);
    // comm.ports takes what the port option takes, and nothing else.
    QCOMPARE(PortMap::parsePortsFile(("COM4 = " + text).toUtf8()).contains(4), valid);
    if (!line) return;
    QCOMPARE(line->mode, NetworkLine::Mode::ModbusTcp);
    QCOMPARE(line->host, host);
    QCOMPARE(int(line->port), port);
    QCOMPARE(line->text(), named);
}

void TestModbusTcp::reader_data() {
    const QByteArray adu = QByteArray::fromHex("12340000000703030400010000");
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<int>>("results"); // mbap::Reader::Result, in order, NeedMore last
    QTest::addColumn<int>("discarded");
    QTest::addColumn<int>("held");
    using R = mbap::Reader::Result;
    QTest::newRow("whole") << QList<QByteArray>{adu} << QList<int>{int(R::Adu), int(R::NeedMore)}
                           << 0 << 0;
    QTest::newRow("a byte at a time") <<
        [&] {
            QList<QByteArray> bytes;
            for (char c : adu)
                bytes << QByteArray(1, c);
            return bytes;
        }() << QList<int>{int(R::Adu), int(R::NeedMore)}
                                      << 0 << 0;
    QTest::newRow("two in one chunk, half a third")
        << QList<QByteArray>{adu + adu + adu.left(5)}
        << QList<int>{int(R::Adu), int(R::Adu), int(R::NeedMore)} << 0 << 5;
    QTest::newRow("another protocol id is skipped, the next still read")
        << QList<QByteArray>{QByteArray::fromHex("000100010003030100") + adu}
        << QList<int>{int(R::Skipped), int(R::Adu), int(R::NeedMore)} << 9 << 0;
    QTest::newRow("length 1: broken, all given up")
        << QList<QByteArray>{QByteArray::fromHex("00010000000103") + adu}
        << QList<int>{int(R::Broken), int(R::NeedMore)} << 7 + int(adu.size()) << 0;
    QTest::newRow("length 300: broken") << QList<QByteArray>{QByteArray::fromHex("00010000012C03")}
                                        << QList<int>{int(R::Broken), int(R::NeedMore)} << 7 << 0;
}

void TestModbusTcp::reader() {
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<int>, results);
    QFETCH(int, discarded);
    QFETCH(int, held);
    mbap::Reader reader;
    QList<int> seen;
    quint64 lost = 0;
    for (const QByteArray& chunk : chunks) {
        reader.append(chunk);
        for (;;) {
            mbap::Adu adu;
            const auto r = reader.next(&adu, &lost);
            if (r == mbap::Reader::Result::NeedMore) break;
            seen << int(r);
            if (r == mbap::Reader::Result::Adu) {
                QCOMPARE(adu.transaction, quint16(0x1234));
                QCOMPARE(adu.unit, uint8_t(3));
                QCOMPARE(adu.pdu, QByteArray::fromHex("0304000100 00").replace(' ', ""));
            }
        }
    }
    seen << int(mbap::Reader::Result::NeedMore);
    QCOMPARE(seen, results);
    QCOMPARE(int(lost), discarded);
    QCOMPARE(int(reader.held()), held);
}

void TestModbusTcp::linkMatchesTransactions() {
    MbapLink link;
    const QByteArray first = link.request(kRead3);
    // Header: transaction 1, protocol 0, length 6, unit 3; then the PDU without the CRC.
    QCOMPARE(first, QByteArray::fromHex("00010000000603 0300000002").replace(' ', ""));
    const QByteArray second = link.request(kRead3);
    QCOMPARE(quint16((uint8_t(second[0]) << 8) | uint8_t(second[1])), quint16(2));

    const QByteArray pdu = QByteArray::fromHex("030400010000");
    // The newest request's reply comes up as the RTU frame the Line judges; the first one's,
    // late, and a stranger's are given up and counted.
    const auto decoded =
        link.replies(mbap::encode(1, 3, pdu) + mbap::encode(7, 3, pdu) + mbap::encode(2, 3, pdu));
    QCOMPARE(decoded.rtu, mbap::rtuFrame(3, pdu));
    QCOMPARE(judgeReply(kRead3, decoded.rtu).verdict, Verdict::Ok);
    QCOMPARE(int(decoded.dropped), 2 * (7 + int(pdu.size())));
    QCOMPARE(link.lateReplies(), quint64(1));
    QCOMPARE(link.strayReplies(), quint64(1));
    // A new connection owes nothing: a reply to an earlier connection's id is a stranger's.
    link.reset();
    link.request(kRead3);
    QVERIFY(link.replies(mbap::encode(2, 3, pdu)).rtu.isEmpty());
    QCOMPARE(link.strayReplies(), quint64(2));
}

void TestModbusTcp::badRequestFrameIsNotSent() {
    MbapLink link;
    QByteArray bad = kRead3;
    bad[bad.size() - 1] = char(bad.back() ^ 0x55);
    QVERIFY(link.request(bad).isEmpty());
    QVERIFY(link.request(kRead3.left(3)).isEmpty());
    QVERIFY(!link.request(kRead3).isEmpty());
}

void TestModbusTcp::lateReplyToOlderTransactionIsNotTheAnswer() {
    // The gateway answers the first request only after the line has given it up, its late
    // guard is over and the second request is on the wire, and then answers both at once,
    // the late one first. Same shape, other values: on a raw line the first would be taken
    // for the second's answer. Here it is known late by its transaction id.
    ScriptedGateway gw;
    LineRig rig(gw.url());
    QVERIFY(rig.ready());
    rig.line.setTimeoutMs(100);
    rig.line.setLateGuardMs(0);
    QSignalSpy done(&rig.line, &Line::completed);
    const quint64 first = rig.line.submit(kRead3);
    QVERIFY(done.wait(Deadline));
    QCOMPARE(done.at(0).at(1).value<Transaction>().reading.verdict, Verdict::NoReply);
    const quint64 second = rig.line.submit(kRead3);
    QTRY_COMPARE_WITH_TIMEOUT(gw.requests.size(), 2, Deadline);
    QCOMPARE(gw.requests.at(1).transaction, quint16(gw.requests.at(0).transaction + 1));
    gw.answerRead(gw.requests.at(0).transaction, 3, 111);
    gw.answerRead(gw.requests.at(1).transaction, 3, 222);
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 2, Deadline);
    const Transaction t = done.at(1).at(1).value<Transaction>();
    QCOMPARE(done.at(1).at(0).toULongLong(), second);
    QCOMPARE(t.reading.verdict, Verdict::Ok);
    QCOMPARE(co2Of(t.reply), 222);
    QCOMPARE(rig.serial.network().mbapLink().lateReplies(), quint64(1));
    // Counted as what it is to the line: bytes that answered nothing it waits for.
    QTRY_VERIFY_WITH_TIMEOUT(rig.line.noiseBytes() >= 7 + 6, Deadline);
    for (const Transaction& each : rig.feed)
        QVERIFY(!(each.ticket == first && each.reading.verdict == Verdict::Ok));
}

void TestModbusTcp::lateReplyToNewestIsPublishedLate() {
    // A reply to the newest request after its timeout, within the late guard: it is that
    // request's, and the Line publishes it as late for it.
    ScriptedGateway gw;
    LineRig rig(gw.url());
    QVERIFY(rig.ready());
    rig.line.setTimeoutMs(100);
    rig.line.setLateGuardMs(5000);
    QSignalSpy done(&rig.line, &Line::completed);
    const quint64 ticket = rig.line.submit(kRead3);
    QVERIFY(done.wait(Deadline));
    QTRY_COMPARE_WITH_TIMEOUT(gw.requests.size(), 1, Deadline);
    gw.answerRead(gw.requests.at(0).transaction, 3, 333);
    QTRY_COMPARE_WITH_TIMEOUT(rig.feed.size(), 2, Deadline);
    const Transaction late = rig.feed.at(1);
    QCOMPARE(late.ticket, ticket);
    QVERIFY(late.late);
    QCOMPARE(late.reading.verdict, Verdict::Ok);
    QCOMPARE(co2Of(late.reply), 333);
}

void TestModbusTcp::gatewayExceptionsShownWithMeaning_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("key");
    QTest::newRow("0x0A") << 0x0A << "gateway path unavailable";
    QTest::newRow("0x0B") << 0x0B << "gateway target device failed to respond";
}

void TestModbusTcp::gatewayExceptionsShownWithMeaning() {
    QFETCH(int, code);
    QFETCH(QString, key);
    ScriptedGateway gw;
    LineRig rig(gw.url());
    QVERIFY(rig.ready());
    QSignalSpy done(&rig.line, &Line::completed);
    rig.line.submit(kRead3);
    QTRY_COMPARE_WITH_TIMEOUT(gw.requests.size(), 1, Deadline);
    gw.send(
        mbap::encode(gw.requests.at(0).transaction, 3, mbap::exceptionPdu(0x03, uint8_t(code))));
    QVERIFY(done.wait(Deadline));
    const Transaction t = done.at(0).at(1).value<Transaction>();
    QCOMPARE(t.reading.verdict, Verdict::Exception);
    QCOMPARE(int(t.reading.exceptionCode), code);
    QCOMPARE(modbus::exceptionKey(uint8_t(code)), key);
    QVERIFY(!modbus::exceptionMeaning(uint8_t(code)).isEmpty());
}

void TestModbusTcp::badRepliesAreNoise_data() {
    // What the gateway sends back in place of the answer: a read's reply of 13 bytes whose
    // header fails a check.
    QTest::addColumn<QByteArray>("header"); // protocol id and length, after the transaction id
    QTest::addColumn<bool>("useRequestsId");
    QTest::addColumn<int>("noise"); // bytes the line counts as noise
    QTest::newRow("protocol id 1") << QByteArray::fromHex("00010007") << true << 13;
    QTest::newRow("length 1: the stream is broken")
        << QByteArray::fromHex("00000001") << true << 13;
    QTest::newRow("a transaction id never sent") << QByteArray::fromHex("00000007") << false << 13;
}

void TestModbusTcp::badRepliesAreNoise() {
    // A reply that fails the MBAP checks is no answer, whatever its PDU says: the request
    // times out, and the bytes are line noise.
    QFETCH(QByteArray, header);
    QFETCH(bool, useRequestsId);
    QFETCH(int, noise);
    ScriptedGateway gw;
    LineRig rig(gw.url());
    QVERIFY(rig.ready());
    rig.line.setTimeoutMs(200);
    QSignalSpy done(&rig.line, &Line::completed);
    rig.line.submit(kRead3);
    QTRY_COMPARE_WITH_TIMEOUT(gw.requests.size(), 1, Deadline);
    const quint16 tid = useRequestsId ? gw.requests.at(0).transaction
                                      : quint16(gw.requests.at(0).transaction + 100);
    QByteArray reply;
    reply.append(char(tid >> 8));
    reply.append(char(tid & 0xFF));
    reply += header + QByteArray::fromHex("03030400010000");
    gw.send(reply);
    QVERIFY(done.wait(Deadline));
    QCOMPARE(done.at(0).at(1).value<Transaction>().reading.verdict, Verdict::NoReply);
    QTRY_COMPARE_WITH_TIMEOUT(int(rig.line.noiseBytes()), noise, Deadline);
}

void TestModbusTcp::monitorShowsUnitAndPdu() {
    // The monitor's rows are the frames as the line carried them: the unit id and the PDU,
    // without the CRC the transport computed for the judge. A serial line's keep theirs.
    ScriptedGateway gw;
    LineRig rig(gw.url());
    QVERIFY(rig.ready());
    QSignalSpy done(&rig.line, &Line::completed);
    rig.line.submit(kRead3);
    QTRY_COMPARE_WITH_TIMEOUT(gw.requests.size(), 1, Deadline);
    gw.answerRead(gw.requests.at(0).transaction, 3, 0x1234);
    QVERIFY(done.wait(Deadline));
    const Transaction t = done.at(0).at(1).value<Transaction>();
    QCOMPARE(t.reading.verdict, Verdict::Ok);
    QVERIFY(!t.crcOnWire);
    const QList<LineFrame> rows = framesOf(t, WireTime::now());
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).bytes.toHex(), QByteArray("030300000002"));
    QCOMPARE(rows.at(1).bytes.toHex(), QByteArray("0303041234"
                                                  "0000"));
    Transaction serial = t;
    serial.crcOnWire = true;
    QCOMPARE(framesOf(serial, WireTime::now()).at(0).bytes, kRead3);
}

void TestModbusTcp::againstPymodbus() {
    if (!PyModbusSensor::available()) QSKIP("python3-pymodbus is not installed (scripts/deps.sh)");
    PyModbusSensor sensor;
    QVERIFY(sensor.start(freePort(), 3, {QStringLiteral("--wrong-tid-unit"), QStringLiteral("4")}));
    const QStringList on{QStringLiteral("--port"), sensor.url(), QStringLiteral("--format"),
                         QStringLiteral("csv")};
    auto cli = [&](int address, const QStringList& args) {
        return runProgram(PPM_CLI_BINARY,
                          on +
                              QStringList{QStringLiteral("--address"), QString::number(address),
                                          QStringLiteral("--timeout"), QStringLiteral("500")} +
                              args,
                          CliDeadline);
    };
    const ProgramRun read = cli(3, {QStringLiteral("read")});
    QCOMPARE(read.status, 0);
    QVERIFY2(read.out.contains(QStringLiteral("\"612\",\"ok\"")), qPrintable(read.out));

    ProgramRun get = cli(3, {QStringLiteral("param"), QStringLiteral("get"), QStringLiteral("1")});
    QCOMPARE(get.status, 0);
    QVERIFY2(get.out.contains(QStringLiteral("700")), qPrintable(get.out));
    const ProgramRun set = cli(3, {QStringLiteral("param"), QStringLiteral("set"),
                                   QStringLiteral("1"), QStringLiteral("650")});
    QVERIFY2(set.status == 0, qPrintable(set.err));
    get = cli(3, {QStringLiteral("param"), QStringLiteral("get"), QStringLiteral("1")});
    QVERIFY2(get.out.contains(QStringLiteral("650")), qPrintable(get.out));

    // A unit the server has not: nothing answers, as from a gateway whose target is silent.
    const ProgramRun silent = cli(9, {QStringLiteral("read")});
    QCOMPARE(silent.status, 4);
    QVERIFY2(silent.out.contains(QStringLiteral("no_reply")), qPrintable(silent.out));

    // A reply with the wrong transaction id is no answer, however right it looks.
    const ProgramRun wrongTid = cli(4, {QStringLiteral("--verbose"), QStringLiteral("read")});
    QCOMPARE(wrongTid.status, 4);
    QVERIFY2(wrongTid.out.contains(QStringLiteral("no_reply")), qPrintable(wrongTid.out));
    QVERIFY2(wrongTid.err.contains(QStringLiteral("given up")), qPrintable(wrongTid.err));
}

void TestModbusTcp::pymodbusServerGoesAway() {
    if (!PyModbusSensor::available()) QSKIP("python3-pymodbus is not installed (scripts/deps.sh)");
    // The server closes the connection under a line that polls: the port closes, the request
    // on it ends without an answer, nothing hangs, and once the server is back a reopened line
    // reads again.
    PyModbusSensor sensor;
    const quint16 port = freePort();
    QVERIFY(sensor.start(port, 3));
    LineRig rig(sensor.url());
    QVERIFY(rig.ready());
    QSignalSpy done(&rig.line, &Line::completed);
    rig.line.submit(kRead3);
    QVERIFY(done.wait(Deadline));
    QCOMPARE(done.at(0).at(1).value<Transaction>().reading.verdict, Verdict::Ok);
    QCOMPARE(co2Of(done.at(0).at(1).value<Transaction>().reply), 612);

    QSignalSpy open(&rig.serial, &Transport::openChanged);
    sensor.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.serial.portOpen().value_or(true), Deadline);
    QVERIFY(rig.serial.lineProblem().contains(sensor.url()));
    rig.line.submit(kRead3);
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 2, Deadline);
    QCOMPARE(done.at(1).at(1).value<Transaction>().reading.verdict, Verdict::NoReply);

    QVERIFY(sensor.start(port, 3));
    rig.serial.setPortOpen(false);
    QVERIFY(rig.serial.setPortOpen(true));
    QVERIFY(rig.ready());
    rig.line.submit(kRead3);
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 3, Deadline);
    QCOMPARE(done.at(2).at(1).value<Transaction>().reading.verdict, Verdict::Ok);
}

void TestModbusTcp::cliReadsOnOnceTheServerIsBack() {
    if (!PyModbusSensor::available()) QSKIP("python3-pymodbus is not installed (scripts/deps.sh)");
    // ppmscope-cli reading without pause while pymodbus's server goes away and comes back on
    // its port: the loss told once, no rows while it is gone, the line reopened with the
    // common back-off by itself, and rows again.
    PyModbusSensor sensor;
    const quint16 port = freePort();
    QVERIFY(sensor.start(port, 3));
    QTemporaryDir config;
    QProcess cli;
    QString out;
    QString err;
    connect(&cli, &QProcess::readyReadStandardOutput, this,
            [&] { out += QString::fromUtf8(cli.readAllStandardOutput()); });
    connect(&cli, &QProcess::readyReadStandardError, this,
            [&] { err += QString::fromUtf8(cli.readAllStandardError()); });
    cli.start(QStringLiteral(PPM_CLI_BINARY),
              {QStringLiteral("--config-dir"), config.path(), QStringLiteral("--port"),
               sensor.url(), QStringLiteral("--address"), QStringLiteral("3"),
               QStringLiteral("--timeout"), QStringLiteral("500"), QStringLiteral("--format"),
               QStringLiteral("csv"), QStringLiteral("read"), QStringLiteral("--repeat"),
               QStringLiteral("0"), QStringLiteral("--interval"), QStringLiteral("20")});
    QVERIFY(cli.waitForStarted(Deadline));
    QTRY_VERIFY_WITH_TIMEOUT(out.count(QLatin1String("\"ok\"")) >= 5, CliDeadline);
    sensor.stop();
    QTRY_VERIFY_WITH_TIMEOUT(err.contains(QLatin1String("closed the connection")) ||
                                 err.contains(QLatin1String("the line is lost")),
                             CliDeadline);
    QVERIFY(sensor.start(port, 3));
    QTRY_VERIFY_WITH_TIMEOUT(err.contains(QLatin1String("the line is back")), CliDeadline);
    const qsizetype okAtReturn = out.count(QLatin1String("\"ok\""));
    QTRY_VERIFY_WITH_TIMEOUT(out.count(QLatin1String("\"ok\"")) >= okAtReturn + 5, CliDeadline);
    ::kill(pid_t(cli.processId()), SIGINT);
    QVERIFY(cli.waitForFinished(CliDeadline));
    out += QString::fromUtf8(cli.readAllStandardOutput());
    err += QString::fromUtf8(cli.readAllStandardError());
    QCOMPARE(err.count(QLatin1String("the line is back")), 1);
    QVERIFY2(!out.contains(QLatin1String("no_reply")), qPrintable(out.left(2000)));
}

void TestModbusTcp::simulatorBehindItsGateway() {
    // ppmscope-sim --modbus-tcp: two sensors behind one gateway, each at its unit id; a unit
    // nobody has gets exception 0x0B from the gateway once its timeout has passed.
    auto sim = std::make_unique<QProcess>();
    sim->start(PPM_SIM_BINARY, {QStringLiteral("--modbus-tcp"), QStringLiteral("0"),
                                QStringLiteral("--address"), QStringLiteral("5,6")});
    QVERIFY(sim->waitForStarted(Deadline));
    QVERIFY(waitUntil([&] { return sim->canReadLine(); }, Deadline));
    const QString url = QString::fromUtf8(sim->readLine()).trimmed();
    QVERIFY2(url.startsWith(QStringLiteral("modbus-tcp://127.0.0.1:")), qPrintable(url));
    LineRig rig(url);
    QVERIFY(rig.ready());
    rig.line.setTimeoutMs(3000); // beyond the simulator's own gateway timeout
    QSignalSpy done(&rig.line, &Line::completed);
    const QByteArray read5 = withCrc(QByteArray::fromHex("050300000002"));
    const QByteArray read6 = withCrc(QByteArray::fromHex("060300000002"));
    const QByteArray read7 = withCrc(QByteArray::fromHex("070300000002"));
    rig.line.submit(read5);
    rig.line.submit(read6);
    rig.line.submit(read7);
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 3, 3 * Deadline);
    const Transaction at5 = done.at(0).at(1).value<Transaction>();
    const Transaction at6 = done.at(1).at(1).value<Transaction>();
    const Transaction at7 = done.at(2).at(1).value<Transaction>();
    QCOMPARE(at5.reading.verdict, Verdict::Ok);
    QCOMPARE(at5.reading.address, uint8_t(5));
    QCOMPARE(at6.reading.verdict, Verdict::Ok);
    QCOMPARE(at6.reading.address, uint8_t(6));
    QCOMPARE(at7.reading.verdict, Verdict::Exception);
    QCOMPARE(at7.reading.exceptionCode, mbap::GatewayTargetFailed);
    // The command line says whose the exception is.
    const ProgramRun cli =
        runProgram(PPM_CLI_BINARY,
                   {QStringLiteral("--port"), url, QStringLiteral("--address"), QStringLiteral("7"),
                    QStringLiteral("--timeout"), QStringLiteral("3000"), QStringLiteral("read")},
                   CliDeadline);
    QVERIFY2(cli.err.contains(QStringLiteral("gateway")), qPrintable(cli.err));

    // The scan: the two sensors, and nothing where only the gateway answered (0x0B).
    const ProgramRun scan =
        runProgram(PPM_CLI_BINARY,
                   {QStringLiteral("--port"), url, QStringLiteral("scan"), QStringLiteral("--from"),
                    QStringLiteral("4"), QStringLiteral("--to"), QStringLiteral("6")},
                   CliDeadline);
    QCOMPARE(scan.status, 0);
    QCOMPARE(scan.outLines().size(), 2);
    QVERIFY2(scan.outLines().at(0).startsWith(QStringLiteral("address=5 ")), qPrintable(scan.out));
    QVERIFY2(scan.outLines().at(1).startsWith(QStringLiteral("address=6 ")), qPrintable(scan.out));

    // A gateway's [[line]] on it: every sensor once.
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("gateway.toml"));
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("[[line]]\nport = \"%1\"\ntimeout_ms = 3000\n"
                              "[[line.sensor]]\naddress = 5\nid = \"a\"\n"
                              "[[line.sensor]]\naddress = 6\nid = \"b\"\n")
                   .arg(url)
                   .toUtf8());
    file.close();
    const ProgramRun once =
        runProgram(PPM_GATEWAY_BINARY,
                   {QStringLiteral("--config"), config, QStringLiteral("--state-dir"), dir.path(),
                    QStringLiteral("--once")},
                   CliDeadline);
    QCOMPARE(once.status, 0);
    QCOMPARE(once.outLines().size(), 2);
    for (const QString& row : once.outLines())
        QVERIFY2(row.contains(QStringLiteral("\"verdict\":\"ok\"")), qPrintable(row));
    endServerProcess(sim);
}

// --verbose names the line as given and its settings once, as the gateway's own, and shows the
// frames as they cross it: the unit id and the PDU, never the CRC the judge works with.
void TestModbusTcp::cliVerboseShowsFramesAsCarried() {
    QTcpServer gateway; // takes the connection and never answers
    QVERIFY(gateway.listen(QHostAddress::LocalHost, 0));
    const QString url = QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(gateway.serverPort());
    QTemporaryDir config;
    const ProgramRun cli = runProgram(QStringLiteral(PPM_CLI_BINARY),
                                      {"--config-dir", config.path(), "--port", url, "--timeout",
                                       "200", "--retries", "0", "--verbose", "read"},
                                      CliDeadline);
    QVERIFY2(cli.status == 4, qPrintable(cli.err));
    QVERIFY2(cli.err.contains(url + QStringLiteral(": baud rate and framing set by the server, "
                                                   "echo auto, rs485 off")),
             qPrintable(cli.err));
    QVERIFY2(cli.err.contains(QStringLiteral("#1 sent 01 03 00 00 00 02, got nothing: no_reply\n")),
             qPrintable(cli.err));
    QVERIFY2(!cli.err.contains(QLatin1String("C4 0B")), qPrintable(cli.err)); // the read's CRC
    QVERIFY2(!cli.err.contains(QLatin1String("COM")), qPrintable(cli.err));
}

QTEST_GUILESS_MAIN(TestModbusTcp)
#include "test_modbustcp.moc"
