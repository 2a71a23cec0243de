// The virtual sensor on a real pseudo-terminal: the test holds the device side as a
// master program would (plain descriptors or QSerialPort) and talks over the wire.
#include "hexbytes.h"
#include "simserver.h"
#include "simthread.h"

#include <QFileInfo>
#include <QProcess>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <termios.h>
#include <unistd.h>

namespace {

// Modbus RTU requests with their CRC already in place. A read reply holds address, function, byte
// count, two bytes a register and two of CRC, so Query2 gets 3 + 4 + 2 = 9 bytes, Query7 gets 3 +
// 14 + 2 = 19 and ReadOffset gets 7. Changing a register count means recomputing the CRC and every
// expected length below.
const QByteArray Query2 = QByteArray::fromHex("010300000002C40B");
const QByteArray Query7 = QByteArray::fromHex("0103000000070408");
const QByteArray ReadOffset = QByteArray::fromHex("010300050001940B");
// Does not name a sensor: the reply is 6 bytes and carries the sensor's address in its fourth
// byte.
const QByteArray AddressRead = QByteArray::fromHex("FA250200000199FE");

// Milliseconds. An upper bound only: the waits return as soon as their condition holds, so raising
// it slows failing runs, not passing ones.
constexpr int Deadline = 3000;

} // namespace

// The device side of the line, opened the way a serial program opens it.
class DeviceEnd : public QObject {
    Q_OBJECT
public:
    // One successful read(), not one write() of the server: writes that pile up before drain()
    // runs come out as a single chunk. Tests that count chunks therefore rely on a gap between the
    // writes.
    struct Chunk {
        double atMs; // since the last send()
        int size;
    };

    // At `speed` (a B* constant), as a master sets its line.
    explicit DeviceEnd(const QString& path, speed_t speed = B9600) {
        // O_NONBLOCK lets drain() read until EAGAIN instead of blocking the thread. O_NOCTTY keeps
        // the line from becoming the test's controlling terminal, and O_CLOEXEC keeps child
        // processes from inheriting a descriptor that would hold the line open.
        fd_ =
            ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        // A failed open leaves fd_ at -1 and no notifier; isOpen() is how the caller finds out.
        if (fd_ < 0) return;
        termios tio{};
        tcgetattr(fd_, &tio);
        // Raw mode turns off echo, line buffering, newline translation and signal characters.
        // Without it binary frames would be altered: the function code 0x03, for one, is the usual
        // interrupt character.
        cfmakeraw(&tio);
        // A pseudo-terminal does not slow its bytes to this rate. The value is only stored in the
        // line settings, where the server can read it, as the lineBaud() checks show.
        cfsetspeed(&tio, speed);
        tcsetattr(fd_, TCSANOW, &tio);
        // Needs a running event loop in this thread; a test that merely sleeps would receive
        // nothing.
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &DeviceEnd::drain);
        // Gives the clock a valid start even if bytes come in before the first send().
        sentAt_.start();
    }
    ~DeviceEnd() override { close(); }

    bool isOpen() const { return fd_ >= 0; }
    // Reads the current settings first so that raw mode survives the change of speed. The chain
    // stops at the first failing call, so a closed line gives false.
    bool setSpeed(speed_t speed) {
        termios tio{};
        return tcgetattr(fd_, &tio) == 0 && cfsetspeed(&tio, speed) == 0 &&
               tcsetattr(fd_, TCSANOW, &tio) == 0;
    }
    // The notifier goes before the descriptor, so that it never watches a number the system may
    // already have given to another file. Can be called again, as the destructor does after an
    // explicit close.
    void close() {
        delete notifier_;
        notifier_ = nullptr;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // Starts a new exchange: bytes drained so far are dropped, but anything the server sends late
    // still lands in `received` and shows up ahead of the new reply. hungUp is left as it is.
    // Returns false on an error and also on a short write, which a non-blocking descriptor allows.
    bool send(const QByteArray& bytes) {
        received.clear();
        chunks.clear();
        // Started before the write, so a measured time can come out slightly long but not short.
        // The lower bounds the tests put on arrival times depend on that.
        sentAt_.start();
        return ::write(fd_, bytes.constData(), std::size_t(bytes.size())) == bytes.size();
    }

    // Empties the line on each notification, recording size and time per read. A reply longer than
    // the buffer would be split into several chunks; the longest one expected here is 19 bytes.
    void drain() {
        char buffer[256];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0) {
                received.append(buffer, n);
                // Nanoseconds to milliseconds with the fraction kept, since one byte at 9600 baud
                // takes only about 1.04 ms.
                chunks.append({double(sentAt_.nsecsElapsed()) / 1e6, int(n)});
                emit arrived();
                continue;
            }
            // Nothing more to read for now. After EINTR unread bytes may remain, but the notifier
            // fires again as long as the descriptor is readable.
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
            // 0 or EIO: the other end of the line is gone.
            hungUp = true;
            // A hung-up descriptor stays readable for good, so an enabled notifier would fire
            // without end and keep the event loop busy. No arrived() is emitted here; lineCloses()
            // polls hungUp instead.
            notifier_->setEnabled(false);
            return;
        }
    }

    // Runs a real event loop (no polling sleeps), so arrival times are taken as the
    // bytes come in.
    bool waitForBytes(int count, int timeoutMs = Deadline) {
        // One deadline for the whole wait: a reply that trickles in does not get a fresh timeout
        // with each chunk.
        QDeadlineTimer deadline(timeoutMs);
        while (received.size() < count && !hungUp && !deadline.hasExpired()) {
            // Nothing can slip in between the size check and this spy, because drain() runs only
            // from the event loop, which is entered in wait().
            QSignalSpy spy(this, &DeviceEnd::arrived);
            // The deadline may pass between the loop condition and this line; the lower limit of 1
            // keeps the wait positive.
            spy.wait(int(std::max<qint64>(1, deadline.remainingTime())));
        }
        // True also when more than `count` bytes came, which is why callers compare the exact size
        // afterwards. Bytes that arrive after the return are not seen until an event loop runs
        // again.
        return received.size() >= count;
    }

    // Everything read since the last send(), across chunk borders.
    QByteArray received;
    QList<Chunk> chunks;
    // Stays true once set; a new DeviceEnd is needed to talk again.
    bool hungUp = false;

signals:
    void arrived();

private:
    // -1 while no line is open.
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QElapsedTimer sentAt_;
};

// Each test builds its own server, or starts the simulator program, and shares only the temporary
// directory with the others. In most tests server and DeviceEnd are both created in the test
// thread, so waiting has to run the event loop rather than block. A server is declared before its
// DeviceEnd, so the device side is closed first on leaving the test.
class TestSimServer : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // Returns null when the server does not start, after logging the reason. QVERIFY returns
    // without a value and so does not fit a function with a result; callers check the pointer
    // themselves.
    std::unique_ptr<SimServer> started(SimConfig config) {
        auto server = std::make_unique<SimServer>(config);
        QString error;
        if (!server->start(&error)) {
            qWarning("start: %s", qPrintable(error));
            return nullptr;
        }
        return server;
    }

    // Only builds the path; the link itself is made by the server or program that is given it. The
    // tests use different names, so a link left by a failed one does not get in the way of the
    // next.
    QString link(const char* name) const { return dir.filePath(QLatin1String(name)); }

private slots:
    // Qt Test runs this before the other tests and skips them if it fails.
    void initTestCase() { QVERIFY(dir.isValid()); }

    // The plain round trip: the link leads to the pseudo-terminal, one query gets one valid reply,
    // and stopping takes the link away.
    void answersOverThePty() {
        SimConfig config;
        config.linkPath = link("answers");
        auto server = started(config);
        QVERIFY(server);
        QCOMPARE(server->devicePath(), config.linkPath);
        QCOMPARE(QFileInfo(config.linkPath).symLinkTarget(), server->slavePath());
        QVERIFY(server->slavePath().startsWith(QLatin1String("/dev/pts/")));

        DeviceEnd end(server->devicePath());
        QVERIFY(end.isOpen());
        QVERIFY(end.send(Query2));
        // Two registers: 3 bytes of header, 4 of data, 2 of CRC.
        QVERIFY(end.waitForBytes(9));
        QCOMPARE(end.received.size(), 9);
        QCOMPARE(end.received.left(3).toHex(' '), QByteArray("01 03 04"));
        QVERIFY(crcValid(end.received));
        QCOMPARE(server->requestsSeen(), 1);
        QCOMPARE(server->repliesSent(), 1);

        server->stop();
        // isSymLink() looks at the link itself. exists() follows it and would also report false
        // for a link left dangling.
        QVERIFY(!QFileInfo(config.linkPath).isSymLink());
    }

    // Qt Test runs pacingAndLatency() once per row. A baud of 0 turns pacing off and leaves the
    // latency as the only delay.
    void pacingAndLatency_data() {
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("latencyMs");
        QTest::newRow("2400 baud") << 2400 << 0;
        QTest::newRow("9600 baud, 40 ms latency") << 9600 << 40;
        QTest::newRow("unpaced, 120 ms latency") << 0 << 120;
    }

    // A reply cannot arrive before its bytes could have crossed the line.
    void pacingAndLatency() {
        QFETCH(int, baud);
        QFETCH(int, latencyMs);
        SimConfig config;
        config.baud = baud;
        config.latencyMs = latencyMs;
        auto server = started(config);
        QVERIFY(server);
        DeviceEnd end(server->devicePath());
        QVERIFY(end.send(Query7));
        QVERIFY(end.waitForBytes(19));
        QCOMPARE(end.received.size(), 19);
        QVERIFY(crcValid(end.received));

        // Ten bits on the line per byte. For the 19-byte reply that is 79.2 ms at 2400 baud and
        // 19.8 ms at 9600; with 40 ms of latency the last byte is due no earlier than 59.8 ms.
        const double lineMs = baud > 0 ? 19 * 10 * 1000.0 / baud : 0;
        // The first byte must have crossed completely: about 4.2 ms at 2400 baud, 41.04 ms at 9600
        // with the latency, 120 ms unpaced.
        const double firstByteMs = latencyMs + (baud > 0 ? 10 * 1000.0 / baud : 0);
        // Only lower bounds are checked. A busy machine delays the reading and makes times longer,
        // which cannot break them.
        QVERIFY2(end.chunks.first().atMs >= firstByteMs,
                 qPrintable(QStringLiteral("first byte after %1 ms").arg(end.chunks.first().atMs)));
        QVERIFY2(end.chunks.last().atMs >= latencyMs + lineMs,
                 qPrintable(QStringLiteral("whole reply after %1 ms, the line needs %2 ms")
                                .arg(end.chunks.last().atMs)
                                .arg(latencyMs + lineMs)));
        if (baud == 2400) // 4 ms a byte: the reply trickles in
            QVERIFY2(end.chunks.size() >= 2, qPrintable(QString::number(end.chunks.size())));
        // Unpaced, the reply is written in one piece and must be read in one piece.
        if (baud == 0) QCOMPARE(end.chunks.size(), 1);
    }

    void replyFaults_data() {
        QTest::addColumn<QString>("fault");
        QTest::newRow("bad-crc") << "bad-crc";
        QTest::newRow("garbage") << "garbage";
        QTest::newRow("trailing") << "trailing";
        QTest::newRow("split") << "split";
        QTest::newRow("nested") << "nested";
        QTest::newRow("split-crc") << "split-crc";
        QTest::newRow("stray-pause") << "stray-pause";
    }

    // Faults that damage a reply; each can be switched on and off while serving.
    void replyFaults() {
        QFETCH(QString, fault);
        // The rows use the fault's text name, the same names --fault takes; turning it into a
        // value and back checks both directions of the mapping.
        const auto which = simFaultFromName(fault);
        QVERIFY(which);
        QCOMPARE(simFaultName(*which), fault);
        SimConfig config;
        config.baud = 0; // one write per segment, so the split is visible as such
        // Long enough for the event loop to read the first part before the second is written. The
        // split case checks this same 60 ms.
        config.splitGapMs = 60;
        auto server = started(config);
        QVERIFY(server);
        DeviceEnd end(server->devicePath());

        server->setFault(*which, true);
        QVERIFY(server->faultOn(*which));
        QVERIFY(end.send(ReadOffset));
        // The undamaged answer to ReadOffset: two data bytes, 0x02BC = 700. Each branch compares
        // the damaged reply with it.
        const QByteArray clean = QByteArray::fromHex("01030202BCB895");
        if (fault == QLatin1String("bad-crc")) {
            // Same length and same first five bytes; only the CRC is wrong.
            QVERIFY(end.waitForBytes(7));
            QCOMPARE(end.received.size(), 7);
            QCOMPARE(end.received.left(5), clean.left(5));
            QVERIFY(!crcValid(end.received));
        } else if (fault == QLatin1String("garbage")) {
            // Three junk bytes ahead of the 7-byte reply. The first of them must not equal the
            // sensor's address 0x01, or the junk would look like the start of a frame.
            QVERIFY(end.waitForBytes(10));
            QCOMPARE(end.received.size(), 10);
            QCOMPARE(end.received.mid(3), clean);
            QVERIFY(!end.received.startsWith('\x01'));
        } else if (fault == QLatin1String("trailing")) {
            // One extra byte after a reply that is otherwise intact: 7 + 1.
            QVERIFY(end.waitForBytes(8));
            QCOMPARE(end.received.size(), 8);
            QCOMPARE(end.received.left(7), clean);
        } else if (fault == QLatin1String("nested")) {
            // addr fn (N+1) [reply] 00 CRC: a whole frame of its own, the reply inside it.
            QVERIFY(end.waitForBytes(13));
            // 3 bytes of outer header, the 7-byte reply, one zero and the outer CRC make 13. The
            // count byte is 8, the reply plus the zero.
            QCOMPARE(end.received.size(), 13);
            QCOMPARE(end.received.left(3), QByteArray::fromHex("010308"));
            QCOMPARE(end.received.mid(3, 7), clean);
            QCOMPARE(end.received.at(10), '\0');
            QVERIFY(crcValid(end.received));
        } else if (fault == QLatin1String("split-crc")) {
            // The bytes are right and only the timing is wrong: the pause falls between the 5
            // bytes of content and the 2 of CRC, so the chunk sizes are the actual check.
            QVERIFY(end.waitForBytes(7));
            QCOMPARE(end.received, clean);
            QCOMPARE(end.chunks.size(), 2);
            QCOMPARE(end.chunks.first().size, 5);
            QCOMPARE(end.chunks.last().size, 2);
        } else if (fault == QLatin1String("stray-pause")) {
            // Three stray bytes, a pause, then the clean reply as a chunk of its own.
            QVERIFY(end.waitForBytes(10));
            QCOMPARE(end.received.left(3), QByteArray::fromHex("FF00A5"));
            QCOMPARE(end.received.mid(3), clean);
            QCOMPARE(end.chunks.size(), 2);
            QCOMPARE(end.chunks.first().size, 3);
        } else {
            // The remaining row, "split": 3 bytes, the gap, then the other 4.
            QVERIFY(end.waitForBytes(7));
            QCOMPARE(end.received.size(), 7);
            QCOMPARE(end.received, clean);
            QCOMPARE(end.chunks.size(), 2);
            QCOMPARE(end.chunks.first().size, 3);
            QVERIFY2(
                end.chunks.last().atMs >= 60,
                qPrintable(QStringLiteral("second half after %1 ms").arg(end.chunks.last().atMs)));
        }
        // A damaged or divided reply still counts as one.
        QCOMPARE(server->repliesSent(), 1);

        // The same request on the same server must now be answered cleanly and in one chunk, so
        // the fault leaves nothing behind.
        server->setFault(*which, false);
        QVERIFY(end.send(ReadOffset));
        QVERIFY(end.waitForBytes(clean.size()));
        QCOMPARE(end.received, clean);
        QCOMPARE(end.chunks.size(), 1);
        QCOMPARE(server->repliesSent(), 2);
    }

    // The offset read back tells the two faults apart: 1234 if the write took effect, 700 if the
    // old value is still there.
    void lostReplies_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("offsetAfter");
        // no-reply: the write reaches the sensor, only its echo is lost.
        QTest::newRow("no-reply") << "no-reply" << 1234;
        // silent: the sensor does not listen at all.
        QTest::newRow("silent") << "silent" << 700;
    }

    void lostReplies() {
        QFETCH(QString, fault);
        QFETCH(int, offsetAfter);
        auto server = started({});
        QVERIFY(server);
        DeviceEnd end(server->devicePath());
        QSignalSpy seen(server.get(), &SimServer::requestSeen);

        server->setFault(*simFaultFromName(fault), true);
        // Writes 0x04D2 = 1234; frame() appends the CRC to the hex digits.
        const QByteArray write = frame("01060A0504D2");
        QVERIFY(end.send(write));
        // No reply will come, so the test waits for the server to report the request. Without this
        // the fault could be switched off before the request had been handled.
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 1, Deadline);
        QCOMPARE(seen.first().first().toByteArray(), write);
        QVERIFY(end.send(AddressRead));
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 2, Deadline);

        server->setFault(*simFaultFromName(fault), false);
        QVERIFY(end.send(ReadOffset));
        // Whatever comes first on the line is the answer to the last request: nothing
        // was queued for the two before it.
        QVERIFY(end.waitForBytes(7));
        QCOMPARE(end.received.size(), 7);
        QCOMPARE(end.received.left(3).toHex(' '), QByteArray("01 03 02"));
        // High byte first: 0x04 << 8 | 0xD2 = 1234. The casts matter because a plain char may be
        // signed, and 0xD2 would then turn negative and spoil the result.
        QCOMPARE(uint8_t(end.received.at(3)) << 8 | uint8_t(end.received.at(4)), offsetAfter);
        // Requests count as seen even when the sensor is silent; only the last of the three was
        // answered.
        QCOMPARE(server->requestsSeen(), 3);
        QCOMPARE(server->repliesSent(), 1);
    }

    // keep-address: the change is acknowledged like a real one, but the sensor stays where it
    // was: it answers at its old address, not at the new one.
    void keepAddressAcknowledgesButStays() {
        auto server = started({});
        QVERIFY(server);
        DeviceEnd end(server->devicePath());
        QSignalSpy seen(server.get(), &SimServer::requestSeen);
        server->setFault(SimFault::KeepAddress, true);

        // Asks the sensor at address 1 to move to address 7. The acknowledgement is 6 bytes, comes
        // from the old address and names the new one.
        QVERIFY(end.send(frame("01060B000007")));
        QVERIFY(end.waitForBytes(6));
        QCOMPARE(end.received, frame("01060107"));
        QCOMPARE(server->sensorAddress(), 1);

        end.received.clear();
        QVERIFY(end.send(frame("070300000002")));
        // Nobody should answer at address 7, so the request being seen is the only thing to wait
        // for.
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 2, Deadline);
        // If address 7 had answered after all, its frame would come first and the check of the
        // leading bytes would fail.
        QVERIFY(end.send(ReadOffset));
        QVERIFY(end.waitForBytes(7));
        QCOMPARE(end.received.left(3).toHex(' '), QByteArray("01 03 02"));
        // The acknowledgement and the offset read; the query to address 7 adds none.
        QCOMPARE(server->repliesSent(), 2);
    }

    void lineCloses_data() {
        QTest::addColumn<int>("repliesBeforeClose"); // -1: on command
        QTest::newRow("after 2 replies") << 2;
        QTest::newRow("on command") << -1;
    }

    // The adapter is pulled: the device side hangs up and the path is gone.
    void lineCloses() {
        QFETCH(int, repliesBeforeClose);
        SimConfig config;
        config.linkPath = link("unplug");
        // The -1 of the "on command" row becomes 0 here; that row does not switch the Close fault
        // on.
        config.closeAfterReplies = std::max(repliesBeforeClose, 0);
        auto server = started(config);
        QVERIFY(server);
        DeviceEnd end(server->devicePath());
        QSignalSpy closed(server.get(), &SimServer::lineClosed);

        if (repliesBeforeClose < 0) {
            QVERIFY(end.send(Query2));
            QVERIFY(end.waitForBytes(9));
            QCOMPARE(end.received.size(), 9);
            server->closeLine();
        } else {
            // With this fault and closeAfterReplies at 2, two queries are answered normally and
            // the third one closes the line.
            server->setFault(SimFault::Close, true);
            for (int i = 0; i < repliesBeforeClose; ++i) {
                QVERIFY(!end.hungUp);
                QVERIFY(end.send(Query2));
                QVERIFY(end.waitForBytes(9));
                QCOMPARE(end.received.size(), 9);
                QVERIFY(crcValid(end.received));
            }
            // The last permitted reply does not close the line by itself; it stays open until
            // another request comes.
            QCOMPARE(closed.size(), 0);
            // The next request finds the adapter gone.
            QVERIFY(end.send(Query2));
        }
        QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, Deadline);
        QVERIFY(!server->isRunning());
        QVERIFY(!QFileInfo(config.linkPath).isSymLink());
        // The hang-up reaches the device side through its own notifier, possibly after lineClosed,
        // so it is waited for separately.
        QTRY_VERIFY_WITH_TIMEOUT(end.hungUp, Deadline);
        if (repliesBeforeClose >= 0) // the request that found the line gone
            QVERIFY(end.received.isEmpty());
        // Two replies in the first row; in the other, the one answered before closeLine(): max(-1,
        // 1) = 1.
        QCOMPARE(server->repliesSent(), std::max(repliesBeforeClose, 1));
    }

    // A master closing and reopening the device must find the sensor still there.
    void deviceSideClosesAndReopens() {
        SimConfig config;
        config.linkPath = link("reopen");
        auto server = started(config);
        QVERIFY(server);
        QSerialPort port;
        port.setPortName(config.linkPath);
        // One server for all rounds: the device side going away must not count as the line
        // closing, and nothing from one round may spill into the next.
        for (int round = 0; round < 3; ++round) {
            QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
            QVERIFY(port.setBaudRate(9600));
            QByteArray reply;
            QCOMPARE(port.write(AddressRead), AddressRead.size());
            // The macro evaluates this expression repeatedly, and each pass appends what has come
            // in since, so a reply in pieces adds up to its 6 bytes.
            QTRY_VERIFY_WITH_TIMEOUT((reply += port.readAll()).size() >= 6, Deadline);
            QCOMPARE(reply.left(4).toHex(' '), QByteArray("fa 25 01 01"));
            QVERIFY(crcValid(reply));
            port.close();
        }
        QCOMPARE(server->repliesSent(), 3);
        QVERIFY(server->isRunning());
    }

    // Served from a worker thread, steered from this one.
    void servesFromItsOwnThread() {
        SimConfig config;
        config.linkPath = link("threaded");
        config.address = 9;
        {
            // Lives in an inner block so that it is destroyed before the check that the link is
            // gone.
            SimThread sim(config);
            QString error;
            QVERIFY2(sim.start(&error), qPrintable(error));
            QCOMPARE(sim.devicePath(), config.linkPath);
            QVERIFY(sim.server()->thread() != QThread::currentThread());
            DeviceEnd end(sim.devicePath());
            QSignalSpy sent(sim.server(), &SimServer::replySent);

            sim.server()->setFault(SimFault::Garbage, true);
            QVERIFY(end.send(frame("090300000001")));
            // Three junk bytes plus the 7-byte reply to a one-register read.
            QVERIFY(end.waitForBytes(3 + 7));
            QCOMPARE(end.received.size(), 3 + 7);
            QCOMPARE(end.received.mid(3, 3).toHex(' '), QByteArray("09 03 02"));

            sim.server()->setFault(SimFault::Garbage, false);
            // Moves the sensor from address 9 to 3; the acknowledgement still comes from 9.
            QVERIFY(end.send(frame("09060B000003")));
            QVERIFY(end.waitForBytes(6));
            QCOMPARE(end.received.size(), 6);
            QCOMPARE(end.received.left(4).toHex(' '), QByteArray("09 06 01 03"));
            // The bytes can arrive here before the worker thread's replySent has been recorded, so
            // the count is polled before the server's state is read.
            QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 2, Deadline);
            QCOMPARE(sim.server()->sensorAddress(), 3);
            QCOMPARE(sim.server()->repliesSent(), 2);
        }
        QVERIFY(!QFileInfo(config.linkPath).isSymLink());
    }

    // The bus rows pair a master speed with the one address expected to answer. The trailing fault
    // adds a byte to the 9-byte reply, which tells whether it hit the addressed sensor (10) or
    // left it alone (9).
    void program_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("replyBytes"); // to a two-register query
        QTest::addColumn<int>("speed");      // the master's line speed
        QTest::newRow("SIGTERM") << int(SIGTERM) << QStringList() << 1 << 9 << int(B9600);
        QTest::newRow("SIGINT, address 3, trailing byte")
            << int(SIGINT) << QStringList{"--address",    "3", "--baud",  "19200",
                                          "--latency-ms", "5", "--fault", "trailing"}
            << 3 << 10 << int(B19200);
        QTest::newRow("a bus: the fault on address 7 only")
            << int(SIGTERM) << QStringList{"--address", "3,7@19200,12", "--fault", "trailing@7"}
            << 7 << 10 << int(B19200);
        QTest::newRow("a bus: address 12 at the line's baud")
            << int(SIGTERM) << QStringList{"--address", "12,7@19200", "--fault", "trailing@7"} << 12
            << 9 << int(B9600);
    }

    void program() {
        QFETCH(int, signal);
        QFETCH(QStringList, extra);
        QFETCH(int, address);
        QFETCH(int, replyBytes);
        QFETCH(int, speed);
        const QString path = link("program");
        QProcess sim;
        sim.start(QStringLiteral(PPM_SIM_BINARY), QStringList{"--link", path} + extra);
        QVERIFY2(sim.waitForStarted(Deadline), qPrintable(sim.errorString()));
        // A started process is not yet a ready one. The program prints the device path on its
        // first line, and the test takes that as the sign that the link can be opened.
        QTRY_VERIFY_WITH_TIMEOUT(sim.canReadLine(), Deadline);
        QCOMPARE(QString::fromLocal8Bit(sim.readLine()).trimmed(), path);
        QVERIFY(QFileInfo(path).isSymLink());

        {
            DeviceEnd end(path, speed_t(speed));
            QVERIFY(end.isOpen());
            // The address as two hex digits: 12 becomes "0c", giving 0c0300000002 before the CRC.
            const QByteArray query =
                frame(QByteArray::number(address, 16).rightJustified(2, '0') + "0300000002");
            QVERIFY(end.send(query));
            QVERIFY(end.waitForBytes(replyBytes));
            QCOMPARE(end.received.size(), replyBytes);
            // Only the first 9 bytes form the frame; a trailing byte would make the CRC check
            // fail.
            QVERIFY(crcValid(end.received.left(9)));
            QCOMPARE(int(end.received.at(0)), address);
            // This request names no address, yet the reply must come from the expected sensor: on
            // the bus rows the others listen at a different baud.
            QVERIFY(end.send(AddressRead));
            QVERIFY(end.waitForBytes(6));
            QCOMPARE(int(end.received.at(3)), address);
        }

        QCOMPARE(::kill(pid_t(sim.processId()), signal), 0);
        QTRY_COMPARE_WITH_TIMEOUT(sim.state(), QProcess::NotRunning, Deadline);
        // A process killed by the signal would be reported as a crash, so this shows that the
        // program caught it and shut down itself.
        QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.exitCode(), 0);
        QVERIFY(!QFileInfo(path).isSymLink());
        QVERIFY(!QFileInfo::exists(path));
    }

    // A client of --tcp that sends far more than the line takes at once: the program goes on
    // serving its event loop (it once retried the full line at 100 % CPU and never saw the
    // signal) and ends on SIGTERM or SIGINT.
    void tcpFloodEndsOnSignal_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void tcpFloodEndsOnSignal() {
        QFETCH(int, signal);
        QProcess sim;
        // Port 0 lets the system pick a free port; the program prints the resulting tcp URL, from
        // which the test takes the real number.
        sim.start(QStringLiteral(PPM_SIM_BINARY), QStringList{"--tcp", "0"});
        QVERIFY2(sim.waitForStarted(Deadline), qPrintable(sim.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(sim.canReadLine(), Deadline);
        const QUrl url(QString::fromLocal8Bit(sim.readLine()).trimmed());
        QCOMPARE(url.scheme(), QStringLiteral("tcp"));

        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, quint16(url.port()));
        QVERIFY(client.waitForConnected(Deadline));
        // Bytes no sensor answers (address 0xEE), far more than the paced line (9600 baud)
        // takes in the time the test runs: the pseudo-terminal stays full throughout.
        const QByteArray chunk(64 * 1024, '\xee');
        qint64 queued = 0;
        const qint64 total = 256 * 1024;
        // Evaluated again and again while the event loop runs: it queues four chunks of 64 KiB,
        // then waits until the client socket has handed them all over. At 960 bytes a second the
        // line would need about 273 s for the 256 KiB, far beyond the 60 s allowed, so the program
        // has to accept data faster than the line takes it.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                while (queued < total && client.bytesToWrite() < 1024 * 1024) {
                    client.write(chunk);
                    queued += chunk.size();
                }
                return queued >= total && client.bytesToWrite() == 0;
            }(),
            60000);

        QCOMPARE(::kill(pid_t(sim.processId()), signal), 0);
        QTRY_COMPARE_WITH_TIMEOUT(sim.state(), QProcess::NotRunning, Deadline);
        QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.exitCode(), 0);
    }

    // Several sensors on one line, each deaf to a master at another baud. A request no one
    // answers is followed by one that is answered: a stray reply would arrive first.
    void busAnswersAtEachSensorsBaud() {
        SimConfig config;
        config.baud = 0; // unpaced, so the test runs quickly; the gate still compares rates
        config.baudGate = true;
        // Address first, then the baud the sensor listens at.
        config.sensors = {{3, 9600, 0}, {7, 9600, 0}, {12, 9600, 0}, {20, 19200, 0}};
        auto server = started(config);
        QVERIFY(server);
        QCOMPARE(server->sensorCount(), 4);
        DeviceEnd end(server->devicePath(), B9600);
        QVERIFY(end.isOpen());
        // Builds a two-register query, whose reply is 9 bytes.
        const auto ask = [&](int address) {
            return frame(QByteArray::number(address, 16).rightJustified(2, '0') + "0300000002");
        };

        for (int address : {3, 7, 12}) {
            QVERIFY(end.send(ask(address)));
            QVERIFY2(end.waitForBytes(9), qPrintable(QString::number(address)));
            QCOMPARE(end.received.size(), 9);
            QCOMPARE(int(uint8_t(end.received.at(0))), address);
            QVERIFY(crcValid(end.received));
        }
        QCOMPARE(server->lineBaud(), 9600);
        // Both requests go out in one write. Were 20 to answer, its reply would come first and the
        // address check would fail.
        QVERIFY(end.send(ask(20) + ask(3))); // 20 listens at 19200 only
        QVERIFY(end.waitForBytes(9));
        QCOMPARE(int(uint8_t(end.received.at(0))), 3);

        QVERIFY(end.setSpeed(B19200));
        QVERIFY(end.send(ask(3) + ask(20))); // now 3 is the deaf one
        QVERIFY(end.waitForBytes(9));
        QCOMPARE(int(uint8_t(end.received.at(0))), 20);
        // Follows the speed the master set on its side, not the configured baud of 0.
        QCOMPARE(server->lineBaud(), 19200);
        // Three single queries and two pairs: 3 + 2 + 2 = 7 seen, 3 + 1 + 1 = 5 answered. The deaf
        // sensor's requests are counted as seen.
        QCOMPARE(server->requestsSeen(), 7);
        QCOMPARE(server->repliesSent(), 5);
    }

    // A fault on one sensor leaves its neighbours clean.
    void faultOnOneSensorOfABus() {
        SimConfig config;
        config.baud = 0;
        config.baudGate = true;
        config.sensors = {{3, 0, 0}, {7, 0, 0}};
        auto server = started(config);
        QVERIFY(server);
        QVERIFY(server->setSensorFault(7, SimFault::BadCrc, true));
        // No sensor has address 5, so the call reports false.
        QVERIFY(!server->setSensorFault(5, SimFault::BadCrc, true));
        DeviceEnd end(server->devicePath(), B4800); // baud 0: every rate is heard
        QVERIFY(end.send(frame("070300000002")));
        QVERIFY(end.waitForBytes(9));
        QCOMPARE(int(end.received.at(0)), 7);
        QVERIFY(!crcValid(end.received));
        // The neighbour is asked while the fault on 7 is still switched on.
        QVERIFY(end.send(frame("030300000002")));
        QVERIFY(end.waitForBytes(9));
        QVERIFY(crcValid(end.received));
        QVERIFY(server->setSensorFault(7, SimFault::BadCrc, false));
        QVERIFY(end.send(frame("070300000002")));
        QVERIFY(end.waitForBytes(9));
        QVERIFY(crcValid(end.received));
    }

    // Two sensors at one address, each with its own latency: the first answers at once, the
    // second as a frame of its own some time later, as a slower twin on a bus would; a sensor
    // without a latency of its own keeps the line's.
    void sensorsAnswerAfterTheirOwnLatency() {
        SimConfig config;
        config.baud = 0;
        config.latencyMs = 0;
        // The last value is the sensor's own latency in milliseconds; -1 means the line's, here 0.
        // The two sensors at address 3 thus answer at once and after 80 ms.
        config.sensors = {{3, -1, 0, -1}, {3, -1, 0, 80}, {5, -1, 0, 60}};
        auto server = started(config);
        QVERIFY(server);
        DeviceEnd end(server->devicePath());
        QVERIFY(end.send(frame("030300000002")));
        // Two complete 9-byte replies to a single request.
        QVERIFY(end.waitForBytes(18));
        QCOMPARE(end.received.size(), 18);
        QVERIFY(crcValid(end.received.left(9)));
        QVERIFY(crcValid(end.received.mid(9)));
        QCOMPARE(int(end.received.at(9)), 3);
        // Two arrivals, the second not before its own latency: never one write of both.
        QCOMPARE(end.chunks.size(), 2);
        QCOMPARE(end.chunks.first().size, 9);
        // The one upper bound on an arrival time in these tests: it shows that the slower twin
        // does not hold back the first.
        QVERIFY2(end.chunks.first().atMs < 80,
                 qPrintable(QString::number(end.chunks.first().atMs)));
        QVERIFY2(end.chunks.last().atMs >= 80, qPrintable(QString::number(end.chunks.last().atMs)));

        QVERIFY(end.send(frame("050300000002")));
        QVERIFY(end.waitForBytes(9));
        // send() has cleared the chunks, so the first one now belongs to sensor 5 and its 60 ms.
        QVERIFY2(end.chunks.first().atMs >= 60,
                 qPrintable(QString::number(end.chunks.first().atMs)));
        QVERIFY(crcValid(end.received));
    }

    // Without the gate (the library's default) a sensor answers any speed, as before.
    void noGateAnswersEveryRate() {
        SimConfig config;
        config.baud = 9600;
        auto server = started(config);
        QVERIFY(server);
        // The master runs at twice the configured 9600 baud and is still answered; lineBaud()
        // reports the master's rate.
        DeviceEnd end(server->devicePath(), B19200);
        QVERIFY(end.send(Query2));
        QVERIFY(end.waitForBytes(9));
        QVERIFY(crcValid(end.received));
        QCOMPARE(server->lineBaud(), 19200);
    }

    void programRejectsBadOptions_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("says"); // a piece of the error line; empty: any
        QTest::newRow("unknown option") << QStringList{"--colour"} << "colour";
        QTest::newRow("option without its value") << QStringList{"--baud"} << "baud";
        QTest::newRow("fault with an empty address")
            << QStringList{"--fault", "bad-crc@"} << "wants an address from 1 to 247";
        QTest::newRow("unknown fault") << QStringList{"--fault", "smoke"} << QString();
        // 0 and 248 lie just outside the accepted range of 1 to 247.
        QTest::newRow("address 0") << QStringList{"--address", "0"} << QString();
        QTest::newRow("address 248") << QStringList{"--address", "248"} << QString();
        QTest::newRow("baud not a number") << QStringList{"--baud", "fast"} << QString();
        QTest::newRow("address list with a gap") << QStringList{"--address", "3,,7"} << QString();
        QTest::newRow("address list, 248") << QStringList{"--address", "3,248"} << QString();
        QTest::newRow("address with a bad rate") << QStringList{"--address", "3@fast"} << QString();
        QTest::newRow("fault on an address not on the line")
            << QStringList{"--address", "3,7", "--fault", "bad-crc@5"} << "no sensor at that";
    }

    void programRejectsBadOptions() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, says);
        const QString path = link("rejected");
        QProcess sim;
        // A valid link path goes along with the bad arguments, so the test can also check that no
        // link is left behind.
        sim.start(QStringLiteral(PPM_SIM_BINARY), QStringList{"--link", path} + arguments);
        QVERIFY(sim.waitForStarted(Deadline));
        // No signal is sent here: the program has to end by itself, or the wait runs out.
        QTRY_COMPARE_WITH_TIMEOUT(sim.state(), QProcess::NotRunning, Deadline);
        QCOMPARE(sim.exitCode(), 2);
        const QString err = QString::fromLocal8Bit(sim.readAllStandardError());
        QVERIFY2(err.startsWith(QLatin1String("ppmscope-sim: ")), qPrintable(err));
        QVERIFY2(err.contains(says), qPrintable(err));
        // On success the device path would be printed here; a caller reading standard output must
        // not mistake a refusal for a ready line.
        QVERIFY(sim.readAllStandardOutput().isEmpty());
        QVERIFY(!QFileInfo(path).isSymLink());
    }
};

// Supplies main() with a QCoreApplication: notifiers, sockets and child processes need its event
// loop, but no display is required.
QTEST_GUILESS_MAIN(TestSimServer)
#include "test_sim_server.moc"
