// The serial control on QSerialPort, against a real pseudo-terminal: the port
// number reaches the device through comm.ports, and the test plays the far end
// of the cable on the master side.
#include "pty.h"
#include "qtserialcontrol.h"
#include "serialbytes.h"
#include "seriallog.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QSerialPort>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

Q_DECLARE_METATYPE(LineErrorCounts)

namespace {
constexpr int16_t Port = 7;
constexpr int Quiet = 300;     // how long "nothing happens" is watched
constexpr int Deadline = 5000; // upper bound for anything that must happen

// One port wired to a fresh pseudo-terminal, with every event's code recorded
// at the moment it is raised.
struct Rig {
    QTemporaryDir dir;
    PtyPair pty;
    std::shared_ptr<PortMap> map;
    QtSerialControl ctl;
    QSignalSpy spy;
    QList<int16_t> codes;
    QList<bool> openAtEvent;

    explicit Rig(const QString& entry = QString())
        : map(std::make_shared<PortMap>([] { return QStringList(); })), ctl(map),
          spy(&ctl, &SerialControl::onComm) {
        QFile file(dir.filePath(PortMap::portsFileName()));
        if (file.open(QIODevice::WriteOnly))
            file.write(QStringLiteral("# the test's pseudo-terminal\nCOM%1=%2\n")
                           .arg(Port)
                           .arg(entry.isEmpty() ? pty.slavePath() : entry)
                           .toUtf8());
        file.close();
        map->loadPortsFile(file.fileName());
        ctl.setCommPort(Port);
        QObject::connect(&ctl, &SerialControl::onComm, &ctl, [this] {
            codes << ctl.commEvent().value_or(-1);
            openAtEvent << ctl.portOpen().value_or(true);
        });
    }
    bool ready() const { return dir.isValid() && pty.isValid(); }
    bool open() { return ctl.setPortOpen(true) && ctl.portOpen() == true; }
};

QStringList logged;
void captureLog(QtMsgType, const QMessageLogContext& context, const QString& message) {
    if (context.category && QByteArray(context.category) == "ppmscope.serial") logged << message;
}
} // namespace

class TestQtSerialControl : public QObject {
    Q_OBJECT
private slots:
    void opensThroughPortsFile_data();
    void opensThroughPortsFile();
    void openFailures_data();
    void openFailures();
    void commPortRules();
    void setupOnClosedPort();
    void settingsReachTheLine_data();
    void settingsReachTheLine();
    void badSettingsChangeNothing_data();
    void badSettingsChangeNothing();
    void outputReachesFarEnd();
    void largeOutputDoesNotBlock();
    void outputLeavesBeforeTheEventLoopRuns();
    void thresholdEventAtNBytes();
    void thresholdZeroRaisesNothing();
    void armingWithBytesWaitingIsQueued();
    void eventCancelledWhenBytesGoFirst();
    void dropBetweenPollAndReadIsNoLoss();
    void restFetchedInsideTheArrivalSignal();
    void handlerIsNeverReentered();
    void inputTakesEverything();
    void inBufferCountDropsQtAndKernelBytes();
    void farEndClosing_data();
    void farEndClosing();
    void lineErrorEvents_data();
    void lineErrorEvents();
    void diagnostics();
};

void TestQtSerialControl::opensThroughPortsFile_data() {
    QTest::addColumn<bool>("viaLink");
    QTest::newRow("device path") << false;
    QTest::newRow("symbolic link, as /dev/serial/by-id") << true;
}

void TestQtSerialControl::opensThroughPortsFile() {
    QFETCH(bool, viaLink);
    QTemporaryDir links;
    const QString link = links.filePath("usb-sensor-if00-port0");
    std::unique_ptr<Rig> rig;
    if (viaLink) {
        rig = std::make_unique<Rig>(link);
        QVERIFY(QFile::link(rig->pty.slavePath(), link));
    } else {
        rig = std::make_unique<Rig>();
    }
    QVERIFY(rig->ready());
    QCOMPARE(rig->map->lookup(Port).source, PortMap::Source::PortsFile);

    QVERIFY(rig->open());
    QCOMPARE(rig->ctl.devicePath(), QFileInfo(rig->pty.slavePath()).canonicalFilePath());
    QCOMPARE(rig->ctl.commPort(), std::optional<int16_t>(Port));
    // A second open of an open port is refused and leaves it open.
    QVERIFY(!rig->ctl.setPortOpen(true));
    QCOMPARE(rig->ctl.portOpen(), std::optional<bool>(true));
    QVERIFY(rig->ctl.setPortOpen(false));
    QCOMPARE(rig->ctl.portOpen(), std::optional<bool>(false));
    QVERIFY(rig->ctl.devicePath().isEmpty());
    QVERIFY(rig->ctl.setPortOpen(false)); // closing a closed port is harmless
    QVERIFY(rig->open());                 // and it opens again
}

void TestQtSerialControl::openFailures_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("number maps to nothing") << "unmapped";
    QTest::newRow("device missing") << "missing";
    QTest::newRow("dangling link") << "dangling";
    QTest::newRow("not a serial device") << "plainfile";
    QTest::newRow("held by another program") << "busy";
}

void TestQtSerialControl::openFailures() {
    QFETCH(QString, kind);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    QString entry;
    if (kind == "missing") entry = QStringLiteral("/dev/ppmscope-test-no-such-device");
    if (kind == "dangling") {
        entry = scratch.filePath("by-id-link");
        QVERIFY(QFile::link(scratch.filePath("gone"), entry));
    }
    if (kind == "plainfile") {
        entry = scratch.filePath("not-a-tty");
        QFile file(entry);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    Rig rig(entry);
    QVERIFY(rig.ready());
    QSerialPort other;
    if (kind == "unmapped") QVERIFY(rig.ctl.setCommPort(Port + 1));
    if (kind == "busy") {
        other.setPortName(rig.pty.slavePath());
        QVERIFY(other.open(QIODevice::ReadWrite));
    }

    const auto portBefore = rig.ctl.commPort();
    QVERIFY(!rig.ctl.setPortOpen(true));
    QCOMPARE(rig.ctl.portOpen(), std::optional<bool>(false));
    QCOMPARE(rig.ctl.commPort(), portBefore);
    QVERIFY(!rig.ctl.setOutput("\x01\x03"));
    QVERIFY(!rig.ctl.input());
    QVERIFY(!rig.spy.wait(Quiet)); // a failed open raises no event

    if (kind == "busy") {
        // Free again, the same port opens.
        other.close();
        QVERIFY(rig.open());
    }
}

void TestQtSerialControl::commPortRules() {
    Rig rig;
    QVERIFY(rig.ready());
    for (const int16_t bad : {int16_t(0), int16_t(-1), int16_t(256), int16_t(32767)}) {
        QVERIFY2(!rig.ctl.setCommPort(bad), qPrintable(QString::number(bad)));
        QCOMPARE(rig.ctl.commPort(), std::optional<int16_t>(Port));
    }
    QVERIFY(rig.ctl.setCommPort(255));
    QVERIFY(rig.ctl.setCommPort(1));
    QVERIFY(rig.ctl.setCommPort(Port));

    QVERIFY(rig.open());
    QVERIFY(!rig.ctl.setCommPort(3));
    QCOMPARE(rig.ctl.commPort(), std::optional<int16_t>(Port));
    QCOMPARE(rig.ctl.portOpen(), std::optional<bool>(true));
    QVERIFY(rig.ctl.setPortOpen(false));
    QVERIFY(rig.ctl.setCommPort(3));
    QCOMPARE(rig.ctl.commPort(), std::optional<int16_t>(3));
}

void TestQtSerialControl::setupOnClosedPort() {
    // Start-up configures everything before the port opens.
    Rig rig;
    QVERIFY(rig.ready());
    QVERIFY(rig.ctl.setInputMode(1));
    QVERIFY(rig.ctl.setInputLen(0));
    QVERIFY(rig.ctl.setInBufferCount(0));
    QVERIFY(rig.ctl.setOutBufferCount(0));
    QVERIFY(rig.ctl.setSThreshold(0));
    QVERIFY(rig.ctl.setRThreshold(1));
    QVERIFY(rig.ctl.setSettings("4800,N,8,1"));
    QCOMPARE(rig.ctl.commEvent(), std::optional<int16_t>(0));
    // What needs an open port says so.
    QVERIFY(!rig.ctl.input());
    QVERIFY(!rig.ctl.setOutput("x"));
    QVERIFY(!rig.ctl.setInputMode(2));
    QVERIFY(!rig.ctl.setRThreshold(-1));
    QVERIFY(!rig.spy.wait(Quiet));
}

void TestQtSerialControl::settingsReachTheLine_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("whileOpen");
    for (const int rate : {2400, 4800, 9600, 14400, 19200}) {
        QTest::addRow("%d before open", rate) << rate << false;
        QTest::addRow("%d while open", rate) << rate << true;
    }
}

void TestQtSerialControl::settingsReachTheLine() {
    QFETCH(int, rate);
    QFETCH(bool, whileOpen);
    Rig rig;
    QVERIFY(rig.ready());
    const QString settings = QStringLiteral("%1,N,8,1").arg(rate);
    if (whileOpen) {
        QVERIFY(rig.ctl.setSettings(rate == 9600 ? "4800,N,8,1" : "9600,N,8,1"));
        QVERIFY(rig.open());
        QVERIFY(rig.ctl.setSettings(settings));
    } else {
        QVERIFY(rig.ctl.setSettings(settings));
        QVERIFY(rig.open());
    }
    QCOMPARE(rig.ctl.settings(), settings);
    QCOMPARE(rig.pty.slaveBaudRate(), rate);

    termios tio{};
    QCOMPARE(::tcgetattr(rig.pty.slaveFd(), &tio), 0);
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    QCOMPARE(tio.c_iflag & (IXON | IXOFF), tcflag_t(0));
}

void TestQtSerialControl::badSettingsChangeNothing_data() {
    QTest::addColumn<QString>("settings");
    QTest::newRow("mark parity") << "9600,M,8,1";
    QTest::newRow("data bits") << "9600,E,7,1";
    QTest::newRow("parity and two stop bits") << "9600,E,8,2";
    QTest::newRow("stop bits") << "9600,N,8,3";
    QTest::newRow("no rate") << ",N,8,1";
    QTest::newRow("zero rate") << "0,N,8,1";
    QTest::newRow("word") << "fast,N,8,1";
    QTest::newRow("empty") << "";
}

void TestQtSerialControl::badSettingsChangeNothing() {
    QFETCH(QString, settings);
    Rig rig;
    QVERIFY(rig.ready());
    QVERIFY(rig.ctl.setSettings("19200,N,8,1"));
    QVERIFY(!rig.ctl.setSettings(settings));
    QVERIFY(rig.open());
    QCOMPARE(rig.pty.slaveBaudRate(), 19200);
    QVERIFY(!rig.ctl.setSettings(settings));
    QCOMPARE(rig.ctl.settings(), QStringLiteral("19200,N,8,1"));
    QCOMPARE(rig.pty.slaveBaudRate(), 19200);
}

void TestQtSerialControl::outputReachesFarEnd() {
    Rig rig;
    QVERIFY(rig.ready());
    QVERIFY(rig.open());
    const QByteArray frame = QByteArray::fromHex("010300000002C40B");
    QVERIFY(rig.ctl.setOutput(frame));
    QCOMPARE(rig.pty.readCount(frame.size(), Deadline), frame);
    // Every byte value passes untouched (no CR/LF or XON/XOFF handling).
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all += char(i);
    QVERIFY(rig.ctl.setOutput(all));
    QVERIFY(rig.ctl.setOutput(frame));
    QCOMPARE(rig.pty.readCount(all.size() + frame.size(), Deadline), all + frame);
    QVERIFY(rig.ctl.setOutput(QByteArray()));
    QVERIFY(!rig.spy.wait(Quiet)); // sending raises no events
}

void TestQtSerialControl::largeOutputDoesNotBlock() {
    // Far more than the pseudo-terminal holds, and nobody reads yet: a blocking
    // write would never return.
    Rig rig;
    QVERIFY(rig.ready());
    QVERIFY(rig.open());
    const QByteArray bytes = sequence(256 * 1024);
    QVERIFY(rig.ctl.setOutput(bytes));
    // Returned while most of the bytes still wait to leave: the far end has read nothing, and
    // the line holds less than all of them.
    int atFarEnd = 0;
    QCOMPARE(::ioctl(rig.pty.masterFd(), FIONREAD, &atFarEnd), 0);
    QVERIFY2(atFarEnd < bytes.size(), qPrintable(QString::number(atFarEnd)));
    QCOMPARE(rig.pty.readCount(bytes.size(), 20000), bytes);
}

void TestQtSerialControl::outputLeavesBeforeTheEventLoopRuns() {
    // A request must be on the line when the handler that sent it returns, not one
    // turn of the event loop later (a busy window thread would delay it).
    Rig rig;
    QVERIFY(rig.ready());
    QVERIFY(rig.open());
    QVERIFY(rig.ctl.setOutput(QByteArray::fromHex("010300000002C40B")));
    pollfd far{rig.pty.masterFd(), POLLIN, 0};
    QCOMPARE(::poll(&far, 1, 0), 1);
    QCOMPARE(rig.pty.readCount(8, Deadline), QByteArray::fromHex("010300000002C40B"));
}

void TestQtSerialControl::thresholdEventAtNBytes() {
    Rig rig;
    QVERIFY(rig.ready());
    QVERIFY(rig.open());
    QVERIFY(rig.ctl.setRThreshold(5));
    for (int round = 0; round < 2; ++round) {
        const QByteArray reply = sequence(5 + round);
        QVERIFY(rig.pty.write(reply.left(4)));
        QVERIFY(!rig.spy.wait(Quiet));
        QCOMPARE(rig.codes.size(), round);
        QVERIFY(rig.pty.write(reply.mid(4)));
        QVERIFY(rig.spy.wait(Deadline));
        QVERIFY(!rig.spy.wait(Quiet)); // one event, not one per byte
        QCOMPARE(rig.codes.size(), round + 1);
        QCOMPARE(rig.codes.last(), CommEventCode::Receive);
        QCOMPARE(rig.ctl.commEvent(), std::optional<int16_t>(CommEventCode::Receive));
        QCOMPARE(take(rig.ctl), QByteArray(reply));
    }
}

void TestQtSerialControl::thresholdZeroRaisesNothing() {
    Rig rig;
    QVERIFY(rig.ready());
    QVERIFY(rig.open());
    QVERIFY(rig.ctl.setRThreshold(1));
    QVERIFY(rig.ctl.setRThreshold(0));
    QVERIFY(rig.pty.write("abc"));
    QVERIFY(!rig.spy.wait(Quiet));
    QVERIFY(rig.pty.write("def"));
    QVERIFY(!rig.spy.wait(Quiet));
    // The bytes did arrive; they just raised nothing.
    QCOMPARE(take(rig.ctl), QByteArray("abcdef"));
    QVERIFY(rig.codes.isEmpty());
}

void TestQtSerialControl::armingWithBytesWaitingIsQueued() {
    Rig rig;
    QVERIFY(rig.ready());
    QVERIFY(rig.open());
    QVERIFY(rig.pty.write("123456"));
    QVERIFY(!rig.spy.wait(Quiet)); // threshold 0 so far
    QVERIFY(rig.ctl.setRThreshold(3));
    QCOMPARE(rig.spy.count(), 0); // not from inside the call
    QVERIFY(rig.spy.wait(Deadline));
    QCOMPARE(rig.codes, QList<int16_t>{CommEventCode::Receive});
    QCOMPARE(take(rig.ctl), QByteArray("123456"));
    // A threshold above what waits raises nothing.
    QVERIFY(rig.pty.write("78"));
    QVERIFY(rig.ctl.setRThreshold(4));
    QVERIFY(!rig.spy.wait(Quiet));
    QCOMPARE(rig.spy.count(), 1);
}

void TestQtSerialControl::eventCancelledWhenBytesGoFirst() {
    // An event queued by arming the threshold must not reach a handler once the
    // bytes are gone or the threshold is out of reach again: it would find
    // nothing to read.
    Rig rig;
    QVERIFY(rig.ready());
    QVERIFY(rig.open());
    QVERIFY(rig.pty.write("stale"));
    QVERIFY(!rig.spy.wait(Quiet)); // threshold 0: the bytes just wait
    QVERIFY(rig.ctl.setRThreshold(1));
    QVERIFY(rig.ctl.setInBufferCount(0)); // the receive-side reset of a new request
    QVERIFY(!rig.spy.wait(Quiet));

    QVERIFY(rig.ctl.setRThreshold(0));
    QVERIFY(rig.pty.write("12345"));
    QVERIFY(!rig.spy.wait(Quiet));
    QVERIFY(rig.ctl.setRThreshold(5));
    QVERIFY(rig.ctl.setRThreshold(6));
    QVERIFY(!rig.spy.wait(Quiet));

    QVERIFY(rig.ctl.setRThreshold(5));
    QCOMPARE(take(rig.ctl), QByteArray("12345"));
    QVERIFY(!rig.spy.wait(Quiet));
    QCOMPARE(rig.spy.count(), 0);

    // The line still raises events afterwards.
    QVERIFY(rig.ctl.setRThreshold(1));
    QVERIFY(rig.pty.write("again"));
    QVERIFY(rig.spy.wait(Deadline));
    QCOMPARE(rig.codes.first(), CommEventCode::Receive);
}

void TestQtSerialControl::dropBetweenPollAndReadIsNoLoss() {
    // A timer tick resets the receive side in the same turn of the event loop in
    // which bytes arrived: QSerialPort then reads nothing (EAGAIN). That is no
    // lost device, and the port must go on receiving.
    Rig rig;
    QVERIFY(rig.ready());
    int wake[2];
    QCOMPARE(::pipe(wake), 0);
    auto closePipe = qScopeGuard([&] {
        ::close(wake[0]);
        ::close(wake[1]);
    });
    // Registered before the port's own notifier, so it is served first.
    QSocketNotifier tick(wake[0], QSocketNotifier::Read);
    int ticks = 0;
    connect(&tick, &QSocketNotifier::activated, this, [&] {
        char c;
        QCOMPARE(::read(wake[0], &c, 1), ssize_t(1));
        ++ticks;
        rig.ctl.setInBufferCount(0);
    });
    QVERIFY(rig.open());
    QVERIFY(rig.ctl.setRThreshold(1));

    for (int round = 0; round < 3; ++round) {
        QVERIFY(::write(rig.pty.masterFd(), "late", 4) == 4);
        pollfd arrived{rig.pty.slaveFd(), POLLIN, 0};
        QCOMPARE(::poll(&arrived, 1, Deadline), 1); // the bytes wait at the port
        QCOMPARE(::write(wake[1], "t", 1), ssize_t(1));
        QTRY_COMPARE_WITH_TIMEOUT(ticks, round + 1, Deadline);
    }
    QVERIFY(!rig.spy.wait(Quiet));
    QVERIFY(rig.codes.isEmpty());
    QCOMPARE(rig.ctl.portOpen(), std::optional<bool>(true));
    QVERIFY(rig.pty.write("reply"));
    QVERIFY(rig.spy.wait(Deadline));
    QCOMPARE(rig.codes.first(), CommEventCode::Receive);
    QCOMPARE(take(rig.ctl), QByteArray("reply"));
}

// A handler of the arrival signal that asks how many bytes wait (the line watch does, on every
// arrival) fetches the reply's rest if it has come meanwhile. Qt sends no second readyRead
// while the first is on its way: the receive event must come all the same.
void TestQtSerialControl::restFetchedInsideTheArrivalSignal() {
    Rig rig;
    QVERIFY(rig.ready());
    QVERIFY(rig.open());
    QVERIFY(rig.ctl.setRThreshold(9));
    const QByteArray reply = sequence(9);
    int arrivals = 0;
    int seen = 0;
    connect(&rig.ctl, &SerialControl::bytesArrived, this, [&] {
        if (++arrivals > 1) return;
        QCOMPARE(::write(rig.pty.masterFd(), reply.constData() + 4, 5), ssize_t(5));
        QDeadlineTimer deadline(Deadline);
        int queued = 0;
        while (::ioctl(rig.pty.slaveFd(), FIONREAD, &queued) == 0 && queued < 5 &&
               !deadline.hasExpired())
            QThread::usleep(100);
        seen = rig.ctl.bytesWaiting();
    });
    QVERIFY(rig.pty.write(reply.left(4)));
    QVERIFY(rig.spy.wait(Deadline));
    QCOMPARE(seen, 9);
    QCOMPARE(arrivals, 1); // the rest came in without a signal of its own
    QCOMPARE(rig.codes, QList<int16_t>{CommEventCode::Receive});
    QCOMPARE(take(rig.ctl), reply);
}

void TestQtSerialControl::handlerIsNeverReentered() {
    Rig rig;
    QVERIFY(rig.ready());
    QVERIFY(rig.open());
    int depth = 0;
    int deepest = 0;
    int calls = 0;
    connect(&rig.ctl, &SerialControl::onComm, this, [&] {
        ++depth;
        deepest = qMax(deepest, depth);
        ++calls;
        // Everything a handler may do with bytes still waiting.
        rig.ctl.setRThreshold(0);
        rig.ctl.setRThreshold(1);
        rig.ctl.setInputMode(1);
        if (calls == 2) rig.ctl.input();
        --depth;
    });
    QVERIFY(rig.ctl.setRThreshold(1));
    QVERIFY(rig.pty.write("xyz"));
    // The bytes were left waiting by the first call, so a second event follows,
    // from the event loop.
    QTRY_COMPARE_WITH_TIMEOUT(calls, 2, Deadline);
    QVERIFY(!rig.spy.wait(Quiet));
    QCOMPARE(calls, 2);
    QCOMPARE(deepest, 1);
}

void TestQtSerialControl::inputTakesEverything() {
    Rig rig;
    QVERIFY(rig.ready());
    QVERIFY(rig.open());
    QVERIFY(rig.ctl.setRThreshold(1));
    const QByteArray reply = QByteArray::fromHex("0103040190000A1B2C");
    QVERIFY(rig.pty.write(reply));
    QVERIFY(rig.spy.wait(Deadline));
    // The reply may come in pieces; whatever waits comes out whole and in order.
    QByteArray got = rig.ctl.input().value_or("<failed>");
    while (got.size() < reply.size() && rig.spy.wait(Deadline))
        got += rig.ctl.input().value_or("<failed>");
    QCOMPARE(got, reply);
    QCOMPARE(take(rig.ctl), QByteArray(QByteArray()));

    // InputLen > 0 takes that many; the rest stays.
    QVERIFY(rig.ctl.setRThreshold(6));
    QVERIFY(rig.pty.write("abcdef"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.codes.size() >= 2, Deadline);
    QVERIFY(rig.ctl.setRThreshold(0));
    QVERIFY(rig.ctl.setInputLen(2));
    QCOMPARE(take(rig.ctl), QByteArray("ab"));
    QVERIFY(rig.ctl.setInputLen(0));
    QCOMPARE(take(rig.ctl), QByteArray("cdef"));
}

void TestQtSerialControl::inBufferCountDropsQtAndKernelBytes() {
    Rig rig;
    QVERIFY(rig.ready());
    QVERIFY(rig.open());
    // Bytes QSerialPort has already read.
    QVERIFY(rig.ctl.setRThreshold(4));
    QVERIFY(rig.pty.write("old!"));
    QVERIFY(rig.spy.wait(Deadline));
    QVERIFY(rig.ctl.setInBufferCount(0));
    QCOMPARE(take(rig.ctl), QByteArray(QByteArray()));

    // Bytes still in the kernel's queue: written and dropped before the event
    // loop could hand them to QSerialPort.
    QVERIFY(rig.ctl.setRThreshold(1));
    QVERIFY(::write(rig.pty.masterFd(), "late", 4) == 4);
    QVERIFY(rig.ctl.setInBufferCount(0));
    QVERIFY(!rig.spy.wait(Quiet));
    QCOMPARE(take(rig.ctl), QByteArray(QByteArray()));

    // The line still works afterwards.
    QVERIFY(rig.pty.write("new"));
    QVERIFY(rig.spy.wait(Deadline));
    QCOMPARE(take(rig.ctl), QByteArray("new"));
    QVERIFY(!rig.ctl.setInBufferCount(3));
}

void TestQtSerialControl::farEndClosing_data() {
    QTest::addColumn<QString>("activity");
    QTest::newRow("idle") << "idle";
    QTest::newRow("reply half received") << "reading";
    QTest::newRow("request being sent") << "writing";
}

void TestQtSerialControl::farEndClosing() {
    QFETCH(QString, activity);
    Rig rig;
    QVERIFY(rig.ready());
    QVERIFY(rig.open());
    QVERIFY(rig.ctl.setRThreshold(activity == "reading" ? 7 : 1));
    if (activity == "reading") {
        QVERIFY(rig.pty.write("0103"));
        QVERIFY(!rig.spy.wait(Quiet));
    }
    rig.pty.closeMaster();
    if (activity == "writing") rig.ctl.setOutput(QByteArray::fromHex("010300000002C40B"));

    QVERIFY(rig.spy.wait(Deadline));
    QVERIFY(!rig.spy.wait(Quiet)); // one event, not a storm
    QCOMPARE(rig.codes, QList<int16_t>{CommEventCode::DeviceLost});
    QVERIFY(rig.codes.first() != CommEventCode::Receive);
    QCOMPARE(rig.openAtEvent, QList<bool>{false}); // closed already for the handler
    QCOMPARE(rig.ctl.portOpen(), std::optional<bool>(false));
    QVERIFY(!rig.ctl.setOutput("x"));
    QVERIFY(!rig.ctl.input());
    QVERIFY(rig.ctl.devicePath().isEmpty());
    // Closed for good: the port number can change, opening again fails cleanly.
    QVERIFY(rig.ctl.setPortOpen(false));
    QVERIFY(rig.ctl.setCommPort(Port));
    QVERIFY(!rig.ctl.setPortOpen(true));
    QCOMPARE(rig.ctl.portOpen(), std::optional<bool>(false));
    QVERIFY(!rig.spy.wait(Quiet));
    QCOMPARE(rig.spy.count(), 1);
}

void TestQtSerialControl::lineErrorEvents_data() {
    QTest::addColumn<LineErrorCounts>("before");
    QTest::addColumn<LineErrorCounts>("after");
    QTest::addColumn<QList<int16_t>>("events");
    const LineErrorCounts zero;
    LineErrorCounts frame;
    frame.frame = 2;
    LineErrorCounts all;
    all.frame = 1;
    all.overrun = 1;
    all.parity = 1;
    all.brk = 1;
    LineErrorCounts buffer;
    buffer.bufferOverrun = 5;
    LineErrorCounts both = buffer;
    both.overrun = 1;
    QTest::newRow("nothing new") << frame << frame << QList<int16_t>{};
    QTest::newRow("framing") << zero << frame << QList<int16_t>{CommEventCode::Frame};
    QTest::newRow("every kind") << zero << all
                                << QList<int16_t>{CommEventCode::Break, CommEventCode::Frame,
                                                  CommEventCode::Overrun, CommEventCode::RxParity};
    QTest::newRow("kernel buffer full") << zero << buffer << QList<int16_t>{CommEventCode::Overrun};
    QTest::newRow("both overruns, one event")
        << zero << both << QList<int16_t>{CommEventCode::Overrun};
}

void TestQtSerialControl::lineErrorEvents() {
    QFETCH(LineErrorCounts, before);
    QFETCH(LineErrorCounts, after);
    QFETCH(QList<int16_t>, events);
    QCOMPARE(::lineErrorEvents(before, after), events);
    for (const int16_t code : events)
        QVERIFY(code != CommEventCode::Receive);
}

void TestQtSerialControl::diagnostics() {
    Rig rig;
    QVERIFY(rig.ready());
    logged.clear();
    const auto previous = qInstallMessageHandler(captureLog);
    auto restore = qScopeGuard([previous] {
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
    });

    // Silent by default.
    QVERIFY(!lcSerial().isDebugEnabled());
    QVERIFY(!lcSerial().isInfoEnabled());
    QVERIFY(rig.ctl.setCommPort(Port + 1));
    QVERIFY(!rig.ctl.setPortOpen(true));
    QVERIFY(rig.ctl.setCommPort(Port));
    QVERIFY(rig.open());
    QVERIFY(rig.ctl.setPortOpen(false));
    QCOMPARE(logged, QStringList());

    QLoggingCategory::setFilterRules(QStringLiteral("ppmscope.serial.debug=true"));
    // Which device the number reaches.
    QVERIFY(rig.open());
    QVERIFY2(logged.join('\n').contains(QStringLiteral("COM7 → ") + rig.ctl.devicePath()),
             qPrintable(logged.join('\n')));
    // Why opening failed: busy.
    QtSerialControl second(rig.map);
    QVERIFY(second.setCommPort(Port));
    logged.clear();
    QVERIFY(!second.setPortOpen(true));
    QVERIFY2(logged.join('\n').contains("busy"), qPrintable(logged.join('\n')));
    // Nothing maps the number.
    logged.clear();
    QVERIFY(second.setCommPort(Port + 1));
    QVERIFY(!second.setPortOpen(true));
    QVERIFY2(logged.join('\n').contains("COM8: no serial device"), qPrintable(logged.join('\n')));
    // The mapped device is missing.
    logged.clear();
    rig.map->setOverride(Port + 1, "/dev/ppmscope-test-gone");
    QVERIFY(!second.setPortOpen(true));
    QVERIFY2(logged.join('\n').contains("/dev/ppmscope-test-gone"), qPrintable(logged.join('\n')));
    QVERIFY2(logged.join('\n').contains("no such device"), qPrintable(logged.join('\n')));

    // Permission denied, with the group hint. The superuser opens anything, so
    // this can only be seen as an ordinary user.
    if (::geteuid() != 0) {
        QFile locked(rig.dir.filePath("locked"));
        QVERIFY(locked.open(QIODevice::WriteOnly));
        locked.close();
        QVERIFY(locked.setPermissions(QFileDevice::Permissions()));
        rig.map->setOverride(Port + 1, locked.fileName());
        logged.clear();
        QVERIFY(!second.setPortOpen(true));
        QVERIFY2(logged.join('\n').contains("permission denied"), qPrintable(logged.join('\n')));
        QVERIFY2(logged.join('\n').contains("group"), qPrintable(logged.join('\n')));
    }
}

QTEST_GUILESS_MAIN(TestQtSerialControl)
#include "test_qtserialcontrol.moc"
