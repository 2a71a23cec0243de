// The local port on QSerialPort, against a real pseudo-terminal: a port name reaches the
// device through comm.ports, a device path is opened as given, and the test plays the far end
// of the cable on the master side.
#include "eventwait.h"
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
const QString PortName = QStringLiteral("COM7");
constexpr int Lost = -1;       // the device went away, among the line errors' codes
constexpr int Quiet = 300;     // how long "nothing happens" is watched
constexpr int Deadline = 5000; // upper bound for anything that must happen

// One port wired to a fresh pseudo-terminal, with every line event recorded at the moment it
// is reported (a line error's code, or Lost).
struct Rig {
    QTemporaryDir dir;
    PtyPair pty;
    std::shared_ptr<PortMap> map;
    QtSerialControl ctl;
    QSignalSpy spy;      // line events
    QSignalSpy arrivals; // bytesArrived
    QList<int> codes;
    QList<bool> openAtEvent;

    explicit Rig(const QString& entry = QString())
        : map(std::make_shared<PortMap>([] { return QStringList(); })), ctl(map),
          spy(&ctl, &Transport::lost), arrivals(&ctl, &Transport::bytesArrived) {
        QFile file(dir.filePath(PortMap::portsFileName()));
        if (file.open(QIODevice::WriteOnly))
            file.write(QStringLiteral("# the test's pseudo-terminal\nCOM%1=%2\n")
                           .arg(Port)
                           .arg(entry.isEmpty() ? pty.slavePath() : entry)
                           .toUtf8());
        file.close();
        map->loadPortsFile(file.fileName());
        ctl.setTarget(PortName);
        QObject::connect(&ctl, &Transport::lineError, &ctl, [this](int code) {
            codes << code;
            openAtEvent << ctl.portOpen().value_or(true);
        });
        QObject::connect(&ctl, &Transport::lost, &ctl, [this] {
            codes << Lost;
            openAtEvent << ctl.portOpen().value_or(true);
        });
    }
    bool ready() const { return dir.isValid() && pty.isValid(); }
    bool open() { return ctl.setPortOpen(true) && ctl.portOpen() == true; }
    // Until n bytes wait, asked as the Line asks.
    bool waiting(int n) {
        return waitUntil([this, n] { return ctl.bytesWaiting() >= n; }, Deadline);
    }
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
    void devicePathOpensAsGiven();
    void targetRules();
    void setupOnClosedPort();
    void settingsReachTheLine_data();
    void settingsReachTheLine();
    void badSettingsChangeNothing_data();
    void badSettingsChangeNothing();
    void outputReachesFarEnd();
    void largeOutputDoesNotBlock();
    void outputLeavesBeforeTheEventLoopRuns();
    void arrivalsWaitUntilTaken();
    void dropBetweenPollAndReadIsNoLoss();
    void restFetchedInsideTheArrivalSignal();
    void handlerIsNeverReentered();
    void dropGivesUpQtAndKernelBytes();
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
    QCOMPARE(rig->ctl.target(), PortName);
    // A port name says where it leads.
    QVERIFY2(rig->ctl.lineDescription().startsWith(PortName + QStringLiteral(" → ") +
                                                   rig->ctl.devicePath()),
             qPrintable(rig->ctl.lineDescription()));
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
    if (kind == "unmapped") QVERIFY(rig.ctl.setTarget(QStringLiteral("COM8")));
    if (kind == "busy") {
        other.setPortName(rig.pty.slavePath());
        QVERIFY(other.open(QIODevice::ReadWrite));
    }

    const QString targetBefore = rig.ctl.target();
    QVERIFY(!rig.ctl.setPortOpen(true));
    QCOMPARE(rig.ctl.portOpen(), std::optional<bool>(false));
    QCOMPARE(rig.ctl.target(), targetBefore);
    QVERIFY(!rig.ctl.lineProblem().isEmpty());
    QVERIFY(!rig.ctl.write("\x01\x03"));
    QCOMPARE(rig.ctl.take(), QByteArray());
    QVERIFY(!rig.spy.wait(Quiet)); // a failed open raises no event
    QVERIFY(rig.codes.isEmpty());

    if (kind == "busy") {
        // Free again, the same port opens.
        other.close();
        QVERIFY(rig.open());
    }
}

// A device path is the line itself: opened, described and named in messages as given, with
// no port number of its own.
void TestQtSerialControl::devicePathOpensAsGiven() {
    PtyPair pty;
    QVERIFY(pty.isValid());
    QtSerialControl ctl; // no port map at all
    QVERIFY(ctl.setTarget(pty.slavePath()));
    QVERIFY(ctl.setPortOpen(true));
    QCOMPARE(ctl.target(), pty.slavePath());
    const QString device = QFileInfo(pty.slavePath()).canonicalFilePath();
    QCOMPARE(ctl.devicePath(), device);
    QVERIFY2(ctl.lineDescription().startsWith(device + QStringLiteral(" · 9600 8N1")),
             qPrintable(ctl.lineDescription()));
    QVERIFY2(!ctl.lineDescription().contains(QStringLiteral("COM")),
             qPrintable(ctl.lineDescription()));
    QVERIFY(ctl.write("ask"));
    QCOMPARE(pty.readCount(3, Deadline), QByteArray("ask"));
    QVERIFY(ctl.setPortOpen(false));

    // A missing one fails, and says so by the name given.
    QVERIFY(ctl.setTarget(QStringLiteral("/dev/ppmscope-test-no-such-device")));
    QVERIFY(!ctl.setPortOpen(true));
    QVERIFY2(ctl.lineProblem().contains(QStringLiteral("/dev/ppmscope-test-no-such-device")),
             qPrintable(ctl.lineProblem()));
}

void TestQtSerialControl::targetRules() {
    Rig rig;
    QVERIFY(rig.ready());
    for (const QString& bad : {QString(), QStringLiteral("  ")}) {
        QVERIFY2(!rig.ctl.setTarget(bad), qPrintable(bad));
        QCOMPARE(rig.ctl.target(), PortName);
    }
    QVERIFY(rig.ctl.setTarget(QStringLiteral("COM255")));
    QVERIFY(rig.ctl.setTarget(QStringLiteral("/dev/ttyUSB0")));
    QVERIFY(rig.ctl.setTarget(PortName));

    QVERIFY(rig.open());
    QVERIFY(!rig.ctl.setTarget(QStringLiteral("COM3")));
    QCOMPARE(rig.ctl.target(), PortName);
    QCOMPARE(rig.ctl.portOpen(), std::optional<bool>(true));
    QVERIFY(rig.ctl.setPortOpen(false));
    QVERIFY(rig.ctl.setTarget(QStringLiteral("COM3")));
    QCOMPARE(rig.ctl.target(), QStringLiteral("COM3"));
}

void TestQtSerialControl::setupOnClosedPort() {
    // Start-up configures everything before the port opens.
    Rig rig;
    QVERIFY(rig.ready());
    QVERIFY(rig.ctl.setSettings("4800,N,8,1"));
    QCOMPARE(rig.ctl.settings(), QStringLiteral("4800,N,8,1"));
    rig.ctl.drop(); // harmless while closed
    // What needs an open port says so.
    QCOMPARE(rig.ctl.take(), QByteArray());
    QCOMPARE(rig.ctl.bytesWaiting(), 0);
    QVERIFY(!rig.ctl.write("x"));
    QVERIFY(!rig.ctl.setSettings("4800,X,8,1"));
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
    QVERIFY(rig.ctl.write(frame));
    QCOMPARE(rig.pty.readCount(frame.size(), Deadline), frame);
    // Every byte value passes untouched (no CR/LF or XON/XOFF handling).
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all += char(i);
    QVERIFY(rig.ctl.write(all));
    QVERIFY(rig.ctl.write(frame));
    QCOMPARE(rig.pty.readCount(all.size() + frame.size(), Deadline), all + frame);
    QVERIFY(rig.ctl.write(QByteArray()));
    QVERIFY(!rig.spy.wait(Quiet)); // sending raises no events
}

void TestQtSerialControl::largeOutputDoesNotBlock() {
    // Far more than the pseudo-terminal holds, and nobody reads yet: a blocking
    // write would never return.
    Rig rig;
    QVERIFY(rig.ready());
    QVERIFY(rig.open());
    const QByteArray bytes = sequence(256 * 1024);
    QVERIFY(rig.ctl.write(bytes));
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
    QVERIFY(rig.ctl.write(QByteArray::fromHex("010300000002C40B")));
    pollfd far{rig.pty.masterFd(), POLLIN, 0};
    QCOMPARE(::poll(&far, 1, 0), 1);
    QCOMPARE(rig.pty.readCount(8, Deadline), QByteArray::fromHex("010300000002C40B"));
}

// Bytes are announced as they come and wait until taken: whatever waits comes out whole and
// in order, and nothing twice.
void TestQtSerialControl::arrivalsWaitUntilTaken() {
    Rig rig;
    QVERIFY(rig.ready());
    QVERIFY(rig.open());
    const QByteArray reply = QByteArray::fromHex("0103040190000A1B2C");
    QVERIFY(rig.pty.write(reply.left(4)));
    QVERIFY(rig.arrivals.wait(Deadline));
    QVERIFY(rig.waiting(4));
    QVERIFY(rig.pty.write(reply.mid(4)));
    QVERIFY(rig.waiting(reply.size()));
    QCOMPARE(rig.ctl.peek(), reply);
    QCOMPARE(take(rig.ctl), reply);
    QCOMPARE(take(rig.ctl), QByteArray());
    QVERIFY(rig.pty.write("abcdef"));
    QVERIFY(rig.waiting(6));
    QCOMPARE(take(rig.ctl), QByteArray("abcdef"));
    QVERIFY(rig.codes.isEmpty()); // bytes are no line event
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
        rig.ctl.drop();
    });
    QVERIFY(rig.open());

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
    QVERIFY(rig.waiting(5));
    QCOMPARE(take(rig.ctl), QByteArray("reply"));
}

// A handler of the arrival signal that asks how many bytes wait (the Line does, as an answer
// settles) fetches the reply's rest if it has come meanwhile. Qt sends no second readyRead
// while the first is on its way: the rest must be taken all the same.
void TestQtSerialControl::restFetchedInsideTheArrivalSignal() {
    Rig rig;
    QVERIFY(rig.ready());
    QVERIFY(rig.open());
    const QByteArray reply = sequence(9);
    int arrivals = 0;
    int seen = 0;
    connect(&rig.ctl, &Transport::bytesArrived, this, [&] {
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
    QTRY_VERIFY_WITH_TIMEOUT(arrivals > 0, Deadline);
    QCOMPARE(seen, 9);
    QCOMPARE(take(rig.ctl), reply);
    QVERIFY(!rig.arrivals.wait(Quiet));
    QCOMPARE(arrivals, 1); // the rest came in without a signal of its own
}

// Whatever a listener of the arrival signal does with the line (ask, look, take, drop) never
// calls it again from inside itself.
void TestQtSerialControl::handlerIsNeverReentered() {
    Rig rig;
    QVERIFY(rig.ready());
    QVERIFY(rig.open());
    int depth = 0;
    int deepest = 0;
    int calls = 0;
    connect(&rig.ctl, &Transport::bytesArrived, this, [&] {
        ++depth;
        deepest = qMax(deepest, depth);
        ++calls;
        rig.ctl.bytesWaiting();
        rig.ctl.peek();
        if (calls == 1) rig.ctl.take();
        if (calls == 2) rig.ctl.drop();
        --depth;
    });
    QVERIFY(rig.pty.write("xyz"));
    QTRY_VERIFY_WITH_TIMEOUT(calls >= 1, Deadline);
    QVERIFY(rig.pty.write("more"));
    QTRY_VERIFY_WITH_TIMEOUT(calls >= 2, Deadline);
    QCOMPARE(deepest, 1);
    QVERIFY(rig.codes.isEmpty());
}

void TestQtSerialControl::dropGivesUpQtAndKernelBytes() {
    Rig rig;
    QVERIFY(rig.ready());
    QVERIFY(rig.open());
    // Bytes QSerialPort has already read.
    QVERIFY(rig.pty.write("old!"));
    QVERIFY(rig.waiting(4));
    rig.ctl.drop();
    QCOMPARE(take(rig.ctl), QByteArray(QByteArray()));

    // Bytes still in the kernel's queue: written and dropped before the event
    // loop could hand them to QSerialPort.
    QVERIFY(::write(rig.pty.masterFd(), "late", 4) == 4);
    pollfd arrived{rig.pty.slaveFd(), POLLIN, 0};
    QCOMPARE(::poll(&arrived, 1, Deadline), 1);
    rig.ctl.drop();
    QVERIFY(!rig.arrivals.wait(Quiet));
    QCOMPARE(take(rig.ctl), QByteArray(QByteArray()));

    // The line still works afterwards.
    QVERIFY(rig.pty.write("new"));
    QVERIFY(rig.waiting(3));
    QCOMPARE(take(rig.ctl), QByteArray("new"));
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
    if (activity == "reading") {
        QVERIFY(rig.pty.write("0103"));
        QVERIFY(rig.waiting(4));
    }
    rig.pty.closeMaster();
    if (activity == "writing") rig.ctl.write(QByteArray::fromHex("010300000002C40B"));

    QVERIFY(rig.spy.wait(Deadline));
    QVERIFY(!rig.spy.wait(Quiet)); // one event, not a storm
    QCOMPARE(rig.codes, QList<int>{Lost});
    QCOMPARE(rig.openAtEvent, QList<bool>{false}); // closed already for the handler
    QCOMPARE(rig.ctl.portOpen(), std::optional<bool>(false));
    QVERIFY(!rig.ctl.write("x"));
    QCOMPARE(rig.ctl.take(), QByteArray());
    QVERIFY(rig.ctl.devicePath().isEmpty());
    // Closed for good: the target can change, opening again fails cleanly.
    QVERIFY(rig.ctl.setPortOpen(false));
    QVERIFY(rig.ctl.setTarget(PortName));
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
    QTest::newRow("framing") << zero << frame << QList<int16_t>{LineErrorCode::Frame};
    QTest::newRow("every kind") << zero << all
                                << QList<int16_t>{LineErrorCode::Break, LineErrorCode::Frame,
                                                  LineErrorCode::Overrun, LineErrorCode::RxParity};
    QTest::newRow("kernel buffer full") << zero << buffer << QList<int16_t>{LineErrorCode::Overrun};
    QTest::newRow("both overruns, one event")
        << zero << both << QList<int16_t>{LineErrorCode::Overrun};
}

void TestQtSerialControl::lineErrorEvents() {
    QFETCH(LineErrorCounts, before);
    QFETCH(LineErrorCounts, after);
    QFETCH(QList<int16_t>, events);
    QCOMPARE(::lineErrorEvents(before, after), events);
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
    QVERIFY(rig.ctl.setTarget(QStringLiteral("COM8")));
    QVERIFY(!rig.ctl.setPortOpen(true));
    QVERIFY(rig.ctl.setTarget(PortName));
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
    QVERIFY(second.setTarget(PortName));
    logged.clear();
    QVERIFY(!second.setPortOpen(true));
    QVERIFY2(logged.join('\n').contains("busy"), qPrintable(logged.join('\n')));
    // Nothing maps the number.
    logged.clear();
    QVERIFY(second.setTarget(QStringLiteral("COM8")));
    QVERIFY(!second.setPortOpen(true));
    QVERIFY2(logged.join('\n').contains("COM8: no serial device"), qPrintable(logged.join('\n')));
    // The mapped device is missing.
    logged.clear();
    rig.map->setOverride(Port + 1, "/dev/ppmscope-test-gone");
    QVERIFY(!second.setPortOpen(true));
    QVERIFY2(logged.join('\n').contains("/dev/ppmscope-test-gone"), qPrintable(logged.join('\n')));
    QVERIFY2(logged.join('\n').contains("no such device"), qPrintable(logged.join('\n')));
    // A device path given is named as given, with no number of its own.
    logged.clear();
    QtSerialControl direct;
    QVERIFY(direct.setTarget(QStringLiteral("/dev/ppmscope-test-gone")));
    QVERIFY(!direct.setPortOpen(true));
    QCOMPARE(logged.size(), 1);
    QVERIFY2(logged.first().startsWith(QStringLiteral("/dev/ppmscope-test-gone: cannot open: no "
                                                      "such device")),
             qPrintable(logged.join('\n')));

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
