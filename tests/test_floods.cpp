// Floods from a hostile or broken far end, each against the bound that keeps it from taking
// the program's memory: an unterminated Telnet subnegotiation, a stream of option requests
// that must each be refused to a server that reads nothing, bytes pouring in between
// requests on a network line and on a pseudo-terminal, and chunk-sized frames in the
// monitor's ring. Resident memory is read from /proc after each flood. Then the programs
// themselves (the command line, the gateway, the window) polling a line whose server floods
// it, each flood on a raw and on an RFC 2217 line: their resident memory while it lasts, and
// their end on SIGTERM.
#include "eventwait.h"
#include "floodserver.h"
#include "framelog.h"
#include "line.h"
#include "portmap.h"
#include "pty.h"
#include "qtserialcontrol.h"
#include "tcpserialcontrol.h"
#include "telnetcodec.h"
#include "trafficstats.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

Q_DECLARE_METATYPE(FloodedProgram)
Q_DECLARE_METATYPE(FloodKind)

namespace {

constexpr int16_t Port = 7;
constexpr int Deadline = 60000; // a flood of some hundred megabytes on a busy host
constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 ResidentLimit = 100 * MiB;
// Under AddressSanitizer resident memory holds its shadow and the quarantine of freed blocks
// (hundreds of MB of a bounded program): there the bounds are shown by what was dropped and
// counted, not by the resident size.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool ResidentTellsTheBound = false;
#else
constexpr bool ResidentTellsTheBound = true;
#endif
// IAC DO COM-PORT-OPTION: the server takes the line settings, and the line is ready.
const QByteArray Agreed("\xff\xfd\x2c", 3);

// VmRSS of this process.
qint64 residentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return -1;
}

// A TCP server on 127.0.0.1 that, to its one client, sends `opening` and then `chunk` again
// and again until `total` bytes went out, never queueing more than a little itself. It reads
// almost nothing, so what the client sends backs up on the client's side.
class Flooder : public QObject {
public:
    Flooder(QByteArray opening, QByteArray chunk, qint64 total)
        : opening_(std::move(opening)), chunk_(std::move(chunk)), total_(total) {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            client_ = server_.nextPendingConnection();
            client_->setReadBufferSize(4096);
            connect(client_, &QTcpSocket::bytesWritten, this, &Flooder::more);
            client_->write(opening_);
            more();
        });
    }
    quint16 port() const { return server_.serverPort(); }
    qint64 sent() const { return sent_; }
    bool done() const { return sent_ >= total_; }

private:
    void more() {
        while (client_ && sent_ < total_ && client_->bytesToWrite() < 256 * 1024) {
            client_->write(chunk_);
            sent_ += chunk_.size();
        }
    }

    QTcpServer server_;
    QTcpSocket* client_ = nullptr;
    QByteArray opening_;
    QByteArray chunk_;
    qint64 total_;
    qint64 sent_ = 0;
};

QString binaryOf(FloodedProgram program) {
    switch (program) {
    case FloodedProgram::Cli:
        return QStringLiteral(PPM_CLI_BINARY);
    case FloodedProgram::Window:
        return QStringLiteral(PPM_APP_BINARY);
    case FloodedProgram::Gateway:
        return QStringLiteral(PPM_GATEWAY_BINARY);
    }
    return QString();
}

std::shared_ptr<PortMap> mapTo(const QString& target) {
    auto map = std::make_shared<PortMap>([] { return QStringList(); });
    map->setOverride(Port, target);
    return map;
}

bool open(Transport& serial) {
    return serial.setTarget(QStringLiteral("COM%1").arg(Port)) &&
           serial.setSettings(QStringLiteral("9600,N,8,1")) && serial.setPortOpen(true);
}

} // namespace

class TestFloods : public QObject {
    Q_OBJECT
private slots:
    void unterminatedSubnegotiation();
    void refusalsToAServerThatDoesNotRead();
    void shortSubnegotiationsPerRead();
    void subnegotiationFloodIsLineNoise();
    void networkLineFloodsBetweenRequests_data();
    void networkLineFloodsBetweenRequests();
    void ptyFloodsBetweenRequests();
    void droppedBytesAreLineNoise();
    void frameRingUnderAFlood();
    void replyTimeHistogramHasAFixedSize();
    void programUnderAFlood_data();
    void programUnderAFlood();
};

// IAC SB COM-PORT-OPTION, then bytes without end: once 514 MB gathered in 8 s. The line now
// reads a flood at its read budget's pace, so some MB show the bound.
void TestFloods::unterminatedSubnegotiation() {
    const qint64 total = 24 * MiB;
    Flooder flood(Agreed + QByteArray("\xff\xfa\x2c", 3), QByteArray(64 * 1024, 'x'), total);
    TcpSerialControl serial(mapTo(QStringLiteral("rfc2217://127.0.0.1:%1").arg(flood.port())));
    QVERIFY(open(serial));
    QVERIFY(waitUntil([&] { return flood.done(); }, Deadline));
    QVERIFY(waitUntil([&] { return serial.droppedSubnegotiationBytes() >= quint64(total) - 1; },
                      Deadline));
    QCOMPARE(serial.bytesWaiting(), 0); // none of it is line data
    const qint64 rss = residentBytes();
    QVERIFY2(rss > 0 && (!ResidentTellsTheBound || rss < ResidentLimit),
             qPrintable(QString::number(rss / MiB)));
}

// IAC DO 0x99 again and again: each is refused with IAC WONT 0x99, and the server reads none
// of them. Once 341 MB of refusals waited to leave.
void TestFloods::refusalsToAServerThatDoesNotRead() {
    QByteArray requests;
    for (int i = 0; i < 16 * 1024; ++i)
        requests += QByteArray("\xff\xfd\x99", 3);
    const qint64 total = 32 * MiB;
    Flooder flood(Agreed, requests, total);
    TcpSerialControl serial(mapTo(QStringLiteral("rfc2217://127.0.0.1:%1").arg(flood.port())));
    QVERIFY(open(serial));
    QVERIFY(waitUntil([&] { return flood.done(); }, Deadline));
    // Answers beyond what the socket may queue are given up, and counted.
    QVERIFY(waitUntil([&] { return serial.droppedAnswers() > 0; }, Deadline));
    const qint64 rss = residentBytes();
    QVERIFY2(rss > 0 && (!ResidentTellsTheBound || rss < ResidentLimit),
             qPrintable(QString::number(rss / MiB)));
}

// A read full of short, well-formed subnegotiations hands back a handful; the rest are counted,
// and the next read hands back a handful again.
void TestFloods::shortSubnegotiationsPerRead() {
    const QByteArray one = QByteArray::fromHex("fffa2c6500002580fff0"); // 5 payload bytes
    TelnetCodec codec;
    const auto first = codec.decode(one.repeated(1000) + "ab");
    QCOMPARE(first.subnegotiations.size(), TelnetCodec::MaxSubnegotiationsPerDecode);
    QCOMPARE(first.subnegotiations.first().payload, QByteArray::fromHex("6500002580"));
    QCOMPARE(first.data, QByteArray("ab"));
    QCOMPARE(codec.droppedSubnegotiationBytes(),
             quint64(1000 - TelnetCodec::MaxSubnegotiationsPerDecode) * 5);
    const auto second = codec.decode(one.repeated(3));
    QCOMPARE(second.subnegotiations.size(), 3);
}

// Endless short subnegotiations on an RFC 2217 line: what is given up is line noise, and the
// line's bound drops none of it, as none of it is line data.
void TestFloods::subnegotiationFloodIsLineNoise() {
    const QByteArray one = QByteArray::fromHex("fffa2c6500002580fff0");
    const qint64 total = 16 * MiB;
    Flooder flood(Agreed, one.repeated(64 * 1024 / one.size()), total);
    TcpSerialControl serial(mapTo(QStringLiteral("rfc2217://127.0.0.1:%1").arg(flood.port())));
    Line line(&serial);
    QVERIFY(open(serial));
    QVERIFY(waitUntil([&] { return flood.done(); }, Deadline));
    // Each read hands back a handful; most of the flood is counted.
    const quint64 payload = quint64(total / one.size() * 5);
    QVERIFY(waitUntil([&] { return serial.droppedSubnegotiationBytes() > payload / 2; }, Deadline));
    QCOMPARE(serial.droppedInput(), serial.droppedSubnegotiationBytes());
    QTRY_COMPARE_WITH_TIMEOUT(line.noiseBytes(), serial.droppedInput(), Deadline);
    QCOMPARE(serial.bytesWaiting(), 0);
}

void TestFloods::networkLineFloodsBetweenRequests_data() {
    QTest::addColumn<QString>("scheme");
    QTest::newRow("raw") << "tcp";
    QTest::newRow("rfc2217") << "rfc2217";
}

// Line bytes that nobody asked for: once 912 MB waited on a raw line. The newest stay, the
// rest are dropped and counted.
void TestFloods::networkLineFloodsBetweenRequests() {
    QFETCH(QString, scheme);
    const qint64 total = 24 * MiB;
    Flooder flood(scheme == QLatin1String("rfc2217") ? Agreed : QByteArray(),
                  QByteArray(64 * 1024, '\x5a'), total);
    TcpSerialControl serial(
        mapTo(QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(flood.port())));
    QVERIFY(open(serial));
    QVERIFY(waitUntil([&] { return flood.done(); }, Deadline));
    QVERIFY(waitUntil(
        [&] { return serial.droppedInput() + quint64(serial.bytesWaiting()) >= quint64(total); },
        Deadline));
    QCOMPARE(serial.bytesWaiting(), int(Transport::MaxBufferedInput));
    QCOMPARE(serial.droppedInput(), quint64(total - Transport::MaxBufferedInput));
    QCOMPARE(serial.take().size(), Transport::MaxBufferedInput);
    const qint64 rss = residentBytes();
    QVERIFY2(rss > 0 && (!ResidentTellsTheBound || rss < ResidentLimit),
             qPrintable(QString::number(rss / MiB)));
}

// The same on a pseudo-terminal: once 937 MB in 20 s.
void TestFloods::ptyFloodsBetweenRequests() {
    PtyPair pty;
    QVERIFY(pty.isValid());
    QtSerialControl serial(mapTo(pty.slavePath()));
    QVERIFY(open(serial));
    const QByteArray chunk(MiB, '\x5a');
    const qint64 total = 150 * MiB;
    for (qint64 sent = 0; sent < total; sent += chunk.size())
        QVERIFY(pty.write(chunk)); // runs the event loop while the line is full
    QVERIFY(waitUntil(
        [&] { return serial.droppedInput() + quint64(serial.bytesWaiting()) >= quint64(total); },
        Deadline));
    QVERIFY(serial.bytesWaiting() <= Transport::MaxBufferedInput);
    QVERIFY(serial.droppedInput() >= quint64(total - Transport::MaxBufferedInput));
    const qint64 rss = residentBytes();
    QVERIFY2(rss > 0 && (!ResidentTellsTheBound || rss < ResidentLimit),
             qPrintable(QString::number(rss / MiB)));
}

// What the input bound dropped is line noise in the counts, beside the noise the Line took:
// every byte of the flood is either counted as noise or still waits.
void TestFloods::droppedBytesAreLineNoise() {
    const qint64 total = 24 * MiB;
    Flooder flood(QByteArray(), QByteArray(256 * 1024, '\x5a'), total);
    TcpSerialControl serial(mapTo(QStringLiteral("tcp://127.0.0.1:%1").arg(flood.port())));
    Line line(&serial);
    TrafficStats stats;
    connect(&line, &Line::noise, &stats, [&](int bytes) { stats.addNoise(quint64(bytes)); });
    QVERIFY(open(serial));
    QVERIFY(waitUntil([&] { return flood.done(); }, Deadline));
    QVERIFY(waitUntil(
        [&] { return line.noiseBytes() + quint64(serial.bytesWaiting()) >= quint64(total); },
        Deadline));
    QCOMPARE(line.noiseBytes() + quint64(serial.bytesWaiting()), quint64(total));
    QCOMPARE(stats.noiseBytes(), line.noiseBytes());
    // Chunks of a quarter megabyte come faster than one read each: the bound gave some up, and
    // they are in the count above.
    QVERIFY(serial.droppedInput() > 0);
    QVERIFY(line.noiseBytes() >= serial.droppedInput());
    stats.reset();
    QCOMPARE(stats.noiseBytes(), quint64(0));
}

// A flood reaches the monitor as chunk-sized "replies": once 287 MB in the 100,000-row ring.
void TestFloods::frameRingUnderAFlood() {
    FrameRing ring;
    for (int i = 0; i < FrameRing::DefaultCapacity; ++i) {
        LineFrame frame;
        frame.direction = i % 2 ? FrameDirection::Received : FrameDirection::Sent;
        frame.bytes = QByteArray(16 * 1024, char(i)); // a chunk of its own each time
        ring.append(std::move(frame));
    }
    QVERIFY(ring.heapBytes() <= ring.maxHeapBytes());
    const LineFrame& newest = ring.at(ring.total() - 1);
    QCOMPARE(newest.bytes.size(), FrameRing::MaxFrameBytes);
    QCOMPARE(newest.omitted, 16 * 1024 - FrameRing::MaxFrameBytes);
    // The oldest rows made room: the ring keeps the newest.
    QVERIFY(ring.size() < FrameRing::DefaultCapacity);
    QCOMPARE(ring.total(), quint64(FrameRing::DefaultCapacity));
    const qint64 rss = residentBytes();
    QVERIFY2(rss > 0 && (!ResidentTellsTheBound || rss < ResidentLimit),
             qPrintable(QString::number(rss / MiB)));

    // Ordinary traffic (the query and its reply) never meets the byte bound.
    FrameRing query(1000);
    for (int i = 0; i < 3000; ++i) {
        LineFrame frame;
        frame.bytes = QByteArray::fromHex(i % 2 ? "010304026400000000" : "010300000002C40B");
        if (i % 2) frame.registers = {612, 0};
        query.append(std::move(frame));
    }
    QCOMPARE(query.size(), 1000);
    QVERIFY(query.heapBytes() <= query.maxHeapBytes());
}

// ppmscope-cli read --repeat 0 keeps its reply times here: the same memory after 2 M readings
// as after one, and percentiles within 1 %.
void TestFloods::replyTimeHistogramHasAFixedSize() {
    LogHistogram times;
    times.add(1000);
    const qint64 before = residentBytes();
    for (int i = 0; i < 2000000; ++i)
        times.add(1000 + i % 1000);
    QVERIFY(residentBytes() - before < 4 * MiB);
    QCOMPARE(times.count(), quint64(2000001));
    QVERIFY(qAbs(times.quantile(0.5) - 1500.0) <= 15.0);
}

void TestFloods::programUnderAFlood_data() {
    QTest::addColumn<FloodedProgram>("program");
    QTest::addColumn<bool>("rfc2217");
    QTest::addColumn<FloodKind>("kind");
    for (FloodedProgram program :
         {FloodedProgram::Cli, FloodedProgram::Gateway, FloodedProgram::Window})
        for (bool rfc2217 : {false, true})
            for (FloodKind kind : {FloodKind::RandomBytes, FloodKind::Subnegotiations,
                                   FloodKind::EscapedIac, FloodKind::OpenSubnegotiation})
                QTest::addRow("%s %s %s", qPrintable(floodedProgramName(program)),
                              rfc2217 ? "rfc2217" : "tcp", qPrintable(FloodServer::name(kind)))
                    << program << rfc2217 << kind;
}

// The program polls every 100 ms with a 200 ms timeout, as the operator does, while the
// server floods it without pause: its resident memory stays bounded all along, and SIGTERM
// still reaches its event loop and ends it in order.
void TestFloods::programUnderAFlood() {
    QFETCH(FloodedProgram, program);
    QFETCH(bool, rfc2217);
    QFETCH(FloodKind, kind);
    FloodServer server(kind, rfc2217);
    QTemporaryDir dir;
    QVERIFY(server.listen());
    QVERIFY(dir.isValid());
    const QStringList args = floodedProgramArguments(program, server.url(), dir.path());
    QVERIFY(!args.isEmpty());
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), dir.path()); // the window's settings stay in there
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    QByteArray err;
    connect(&process, &QProcess::readyReadStandardError, this,
            [&] { err = (err + process.readAllStandardError()).right(4096); });
    process.start(binaryOf(program), args);
    QVERIFY(process.waitForStarted(Deadline));
    const qint64 pid = process.processId();

    // Resident memory read after every few megabytes the program took, the highest kept.
    constexpr qint64 Step = 2 * MiB;
    constexpr qint64 Flood = 8 * MiB;
    qint64 peak = 0;
    for (qint64 mark = Step; mark <= Flood; mark += Step) {
        QVERIFY2(
            waitUntil([&] { return server.sent() >= mark || process.state() != QProcess::Running; },
                      Deadline),
            qPrintable(QStringLiteral("%1 MB sent").arg(server.sent() / MiB)));
        QVERIFY2(process.state() == QProcess::Running, err.constData());
        peak = qMax(peak, residentBytesOf(pid));
    }
    QVERIFY2(peak > 0 && (!ResidentTellsTheBound || peak < ResidentLimit),
             qPrintable(QStringLiteral("%1 MB").arg(peak / MiB)));

    QSignalSpy finished(&process, &QProcess::finished);
    process.terminate();
    const bool ended = !finished.isEmpty() || finished.wait(Deadline);
    if (!ended) {
        process.kill();
        process.waitForFinished(Deadline);
    }
    QVERIFY2(ended, "SIGTERM did not end it");
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
}

QTEST_GUILESS_MAIN(TestFloods)
#include "test_floods.moc"
