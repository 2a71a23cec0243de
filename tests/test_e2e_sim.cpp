// The whole tool over a real line: the window with its QSerialPort back end on one side
// of a pseudo-terminal, the virtual sensor on the other (in a thread of this process, or
// as the separate ppmscope-sim program), and the ppmscope program itself.
#include "eventwait.h"
#include "fakecontrols.h"
#include "frame.h"
#include "frmmain.h"
#include "hex.h"
#include "judge.h"
#include "portmap.h"
#include "portsetup.h"
#include "qtserialcontrol.h"
#include "simthread.h"
#include "ui_frmmain.h"

#include "transactionfeed.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>
#include <memory>
#include <thread>

namespace {

constexpr int Deadline = 3000; // for anything the line or the sensor should do at once
constexpr int Quiet = 300;     // for what must not happen: several poll periods, many replies
constexpr int ProgramDeadline = 10000; // a program started, its window up, on a busy host

const QString PortBusy = QStringLiteral("打开串口出错，请确定串口是否已被占用");
// The port message: the device gone says so first; held, the window's words and who holds it.
const QString PortGone = QStringLiteral("^\\S+ 已断开（转换器被拔出？）$");
const QString PortHeld =
    QStringLiteral("^打开串口出错，请确定串口是否已被占用\n\\S+ 已被其他程序占用，请关闭该程序$");

// The measurement query: `registers` registers from 0 at a bus address.
QByteArray queryFrame(uint8_t address, int registers = 2) {
    QByteArray bytes = QByteArray::fromHex("000300000000");
    bytes[0] = char(address);
    bytes[5] = char(registers);
    return withCrc(bytes);
}

// The line the tests mostly use: replies paced at 19200 baud, no latency, so a 9-byte reply
// is through in under 5 ms.
SimConfig line19200() {
    SimConfig config;
    config.baud = 19200;
    return config;
}

bool crcValid(const QByteArray& reply) {
    return reply.size() >= 4 && withCrc(reply.chopped(2)) == reply;
}

// The receive log's rendering: a blank before every byte.
QString logText(const QByteArray& bytes) {
    return hexText(bytes, HexStyle::BlankBefore);
}

// The sent-frame rendering: a blank after every byte.
QString sentText(const QByteArray& bytes) {
    return hexText(bytes, HexStyle::BlankAfter);
}

QByteArray bytesOfLog(const QString& text) {
    return QByteArray::fromHex(text.toLatin1());
}

int reg(const QByteArray& b, int i) {
    return uint8_t(b[i]) * 256 + uint8_t(b[i + 1]);
}

QString scaled(int value, int divisor, int decimals) {
    return QStringLiteral("%1.%2")
        .arg(value / divisor)
        .arg(value % divisor, decimals, 10, QLatin1Char('0'));
}

// What the value displays 0..3 show after a query reply with start address 0, worked out
// from the received bytes alone: the first register of every pair, up to the byte count the
// reply claims, as far as whole registers arrived. Displays not written keep their text
// from `before`.
QStringList displaysFor(const QByteArray& b, QStringList before) {
    if (b.size() < 3) return before;
    int k = 0;
    for (int i = 3; i <= uint8_t(b[2]) + 1 && i + 1 < b.size(); i += 4, ++k) {
        const int value = reg(b, i);
        if (k == 0) before[0] = QString::number(value);
        if (k == 1) before[1] = scaled(value, 100, 2);
        if (k == 2) before[2] = scaled(value, 1000, 3);
        if (k == 3) before[3] = scaled(value, 100, 2);
    }
    return before;
}

qint64 nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The sensor's traffic, seen from this thread through queued connections.
class SensorWatch : public QObject {
    Q_OBJECT
public:
    explicit SensorWatch(SimServer* server) {
        connect(
            server, &SimServer::requestSeen, this,
            [this](const QByteArray& request) {
                requests << request;
                emit requested();
            },
            Qt::QueuedConnection);
        connect(
            server, &SimServer::replySent, this,
            [this](const QByteArray& reply) {
                replies << reply;
                emit replied();
            },
            Qt::QueuedConnection);
        connect(
            server, &SimServer::lineClosed, this, [this] { closed = true; }, Qt::QueuedConnection);
        // Stamped on the sensor's thread, the moment the last byte went out.
        connect(
            server, &SimServer::replySent, this,
            [this] {
                QMutexLocker lock(&mutex_);
                replyAt_ << nowUs();
            },
            Qt::DirectConnection);
    }
    QList<qint64> replyTimes() const {
        QMutexLocker lock(&mutex_);
        return replyAt_;
    }
    QList<QByteArray> requests;
    QList<QByteArray> replies;
    bool closed = false;
signals:
    void requested();
    void replied();

private:
    mutable QMutex mutex_;
    QList<qint64> replyAt_;
};

// Collects a child program's standard error as it comes.
struct ProgramOutput {
    QString err;
    bool hasLine(const QRegularExpression& pattern) const {
        const QStringList lines = err.split(QLatin1Char('\n'));
        for (const QString& line : lines)
            if (pattern.match(line).hasMatch()) return true;
        return false;
    }
};

QProcessEnvironment programEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The program is to be quiet on its own, not because the tests' logging rules say so.
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    return env;
}

bool writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Descriptors a process holds on one pseudo-terminal slave, by device.
QMap<QString, int> ptyDescriptors(qint64 pid) {
    QMap<QString, int> count;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd :
         fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        if (target.startsWith(QLatin1String("/dev/pts/"))) ++count[target];
    }
    return count;
}

} // namespace

class E2eSimTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup();

    void startupOpensSavedPort();
    void queryShowsReportedValue_data();
    void queryShowsReportedValue();
    void pollingKeepsUpAndStops();
    void parameterWriteThenRead_data();
    void parameterWriteThenRead();
    void addressRead();
    void addressChangeMovesQueries();

    void badCrcIsNotShown();
    void noReplyLeavesYellowLamp();
    void splitReplyDecodedOnce();
    void garbageBeforeReply();
    void pollingShowsOnlyWhatTheSensorSent_data();
    void pollingShowsOnlyWhatTheSensorSent();
    void replyTimeAtTheWire();
    void stalledThreadLosesNoReply();
    void lineClosedWhilePolling_data();
    void lineClosedWhilePolling();
    void portHeldByAnotherProgram_data();
    void portHeldByAnotherProgram();

    void separateSimulatorProgram();
    void verboseDiagnostics_data();
    void verboseDiagnostics();
    void quietWithoutVerbose();

private:
    // The sensor in a thread of this process, linked at a path in the scratch directory.
    bool startSensor(SimConfig config = line19200());
    // comm.ports maps COM<port> to device, comm.set holds "<port>,<rate>"; then the window
    // is built and started up as the program does it.
    bool startWindow(int port, int rate, const QString& device);

    SimServer* server() const { return sim->server(); }
    // The widgets as the operator sees them once the frame is drawn: the window brings the
    // handlers' changes to them at most once a frame.
    QLineEdit* box(const QString& name) const {
        window->showPendingNow();
        return window->findChild<QLineEdit*>(name);
    }
    QLabel* label(const QString& name) const {
        window->showPendingNow();
        return window->findChild<QLabel*>(name);
    }
    int count(const QString& labelName) const { return label(labelName)->text().toInt(); }
    void click(const QString& name) {
        QPushButton* button = window->findChild<QPushButton*>(name);
        QVERIFY2(button, qPrintable(name));
        QTest::mouseClick(button, Qt::LeftButton);
    }
    QString received() const {
        window->showPendingNow();
        return window->widgets().txtState->toPlainText();
    }
    QString sent() const {
        window->showPendingNow();
        return window->widgets().txtCommand->text();
    }
    QStringList displays() const {
        QStringList texts;
        for (int k = 0; k < 4; ++k)
            texts << box(QStringLiteral("txtValue_%1").arg(k))->text();
        return texts;
    }
    Lamp lamp() const { return window->form().ui.lamp->front(); }
    bool commReady() const { return window->form().state.CommReady; }
    // The operator picks COM<port> in the port list.
    void choosePort(int port) {
        QComboBox* ports = window->widgets().Combo1;
        ports->setCurrentIndex(port - 1);
        emit ports->activated(port - 1);
    }
    // One "单次" answered by the sensor: the value it reported is shown.
    void queryAnswered(uint8_t address);
    bool startProgram(QProcess& process, ProgramOutput& out, const QStringList& args);

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<SimThread> sim;
    std::unique_ptr<SensorWatch> watch;
    QString sensorLink; // the link the sensor made to its device
    QString sensorTty;  // the pseudo-terminal it links to
    RecordingMessageBoxes boxes;
    std::shared_ptr<PortMap> map;
    std::unique_ptr<QtSerialControl> serial;
    std::unique_ptr<FrmMain> window;
};

bool E2eSimTest::startSensor(SimConfig config) {
    if (!dir) dir = std::make_unique<QTemporaryDir>();
    if (!dir->isValid()) return false;
    if (config.linkPath.isEmpty()) config.linkPath = dir->filePath(QStringLiteral("co2-sensor"));
    sim = std::make_unique<SimThread>(config);
    QString error;
    if (!sim->start(&error)) {
        qWarning("virtual sensor: %s", qPrintable(error));
        return false;
    }
    watch = std::make_unique<SensorWatch>(sim->server());
    sensorLink = sim->devicePath();
    sensorTty = QFileInfo(sensorLink).canonicalFilePath();
    return !sensorTty.isEmpty();
}

bool E2eSimTest::startWindow(int port, int rate, const QString& device) {
    if (!dir) dir = std::make_unique<QTemporaryDir>();
    const QString portsFile = dir->filePath(PortMap::portsFileName());
    const QString commSet = dir->filePath(QStringLiteral("comm.set"));
    if (!writeFile(portsFile,
                   QStringLiteral("# the sensor\nCOM%1 = %2\n").arg(port).arg(device).toUtf8()) ||
        !writeFile(commSet, QStringLiteral("%1,%2\r\n").arg(port).arg(rate).toLatin1()))
        return false;
    // No host devices: only comm.ports can reach the sensor.
    map = std::make_shared<PortMap>([] { return QStringList(); });
    if (!map->loadPortsFile(portsFile)) return false;
    serial = std::make_unique<QtSerialControl>(map);
    boxes.messages.clear();
    window = std::make_unique<FrmMain>(serial.get(), &boxes);
    window->connectHandlers(commSet);
    Form_Load(window->form(), commSet);
    window->show();
    return true;
}

void E2eSimTest::cleanup() {
    window.reset();
    serial.reset();
    map.reset();
    sim.reset(); // before the watch: the sensor's thread stamps its replies there
    watch.reset();
    sensorLink.clear();
    sensorTty.clear();
    dir.reset();
}

void E2eSimTest::queryAnswered(uint8_t address) {
    const int before = watch->replies.size();
    click(QStringLiteral("comDoOnce"));
    const QByteArray request = queryFrame(address);
    QCOMPARE(sent(), sentText(request));
    QTRY_COMPARE_WITH_TIMEOUT(watch->replies.size(), before + 1, Deadline);
    const QByteArray reply = watch->replies.last();
    QCOMPARE(uint8_t(reply[0]), address);
    QTRY_COMPARE_WITH_TIMEOUT(received(), logText(reply), Deadline);
    QCOMPARE(box(QStringLiteral("txtValue_0"))->text(), QString::number(reg(reply, 3)));
    QCOMPARE(lamp(), Lamp::Connected);
}

void E2eSimTest::startupOpensSavedPort() {
    QVERIFY(startSensor());
    // Port 3 at 19200, reached through a symbolic link as /dev/serial/by-id names are.
    QVERIFY(startWindow(3, 19200, sensorLink));
    QCOMPARE(serial->portOpen(), std::optional<bool>(true));
    QCOMPARE(serial->devicePath(), sensorTty);
    QCOMPARE(serial->settings(), QStringLiteral("19200,N,8,1"));
    QCOMPARE(window->widgets().Combo1->currentText(), QStringLiteral("COM3"));
    QCOMPARE(window->widgets().Combo2->currentText(), QStringLiteral("19200"));
    QCOMPARE(window->form().state.CommNum, int16_t(3));
    QVERIFY(commReady());
    QCOMPARE(box(QStringLiteral("txtStationID"))->text(), QStringLiteral("1"));
    QVERIFY(boxes.messages.isEmpty());
    QCOMPARE(server()->requestsSeen(), 0); // opening sends nothing
}

void E2eSimTest::queryShowsReportedValue_data() {
    QTest::addColumn<int>("registers");
    QTest::newRow("window defaults: 2 registers, CO2 only") << 2;
    QTest::newRow("7 registers: CO2, temperature, humidity, pressure") << 7;
}

void E2eSimTest::queryShowsReportedValue() {
    QFETCH(int, registers);
    QVERIFY(startSensor());
    QVERIFY(startWindow(1, 19200, sensorLink));
    box(QStringLiteral("txtDataLength"))->setText(QString::number(registers));
    const QStringList before = displays();

    click(QStringLiteral("comDoOnce"));
    const QByteArray request = queryFrame(1, registers);
    QCOMPARE(sent(), sentText(request));
    QCOMPARE(lamp(), Lamp::Yellow);
    QTRY_COMPARE_WITH_TIMEOUT(watch->replies.size(), 1, Deadline);
    QCOMPARE(watch->requests, QList<QByteArray>{request});

    const QByteArray reply = watch->replies.first();
    QCOMPARE(reply.size(), 5 + 2 * registers);
    QVERIFY(crcValid(reply));
    QTRY_COMPARE_WITH_TIMEOUT(received(), logText(reply), Deadline);
    QCOMPARE(lamp(), Lamp::Connected);

    const int ppm = reg(reply, 3);
    QVERIFY2(ppm >= 300 && ppm <= 2500, qPrintable(QString::number(ppm)));
    QStringList expected = before;
    expected[0] = QString::number(ppm);
    if (registers == 7) {
        expected[1] = scaled(reg(reply, 7), 100, 2);   // register 2, temperature
        expected[2] = scaled(reg(reply, 11), 1000, 3); // register 4, humidity
        expected[3] = scaled(reg(reply, 15), 100, 2);  // register 6, pressure
        QVERIFY2(reg(reply, 7) > 1000 && reg(reply, 7) < 4000, qPrintable(expected[1]));
        QVERIFY2(reg(reply, 15) > 9000 && reg(reply, 15) < 11000, qPrintable(expected[3]));
    }
    QCOMPARE(displays(), expected);
    QCOMPARE(count(QStringLiteral("lblErrCounter")), 1);
    QVERIFY(boxes.messages.isEmpty());
}

// What the tool did during cyclic polling, stamped on its own thread: each tick (after its
// query went out), each receive event with its log, and a heartbeat that shows whether the
// thread got to run at all.
struct PollTrace {
    QList<qint64> tickAt, commAt, beatAt;
    QStringList logs;
    // A reply that was whole but whose receive event had not come yet when the next tick
    // fired is taken up by that tick: an event the window counts with no receive event.
    // Such a reply came late, whenever the sensor sent it.
    int takenUpAtTicks = 0;
    int counterSeen = 0;
    QList<int> takenUpFor; // the ticks whose reply the next tick took up

    int beatsBetween(qint64 from, qint64 to) const {
        const auto first = std::upper_bound(beatAt.cbegin(), beatAt.cend(), from);
        const auto last = std::lower_bound(beatAt.cbegin(), beatAt.cend(), to);
        return last > first ? int(last - first) : 0;
    }
    qint64 nextTick(int i) const { return i + 1 < tickAt.size() ? tickAt[i + 1] : LLONG_MAX; }
    // The line kept up at tick i: its reply and the one before came within KeptUpUs of their
    // ticks, the reply before was taken whole by its own receive event (so nothing spilled
    // over this tick's reset: the sensor's send time alone does not show that, as the kernel
    // hands pty bytes over on a worker of its own that a busy host holds up too), and the
    // tool's thread ran between the reply and the next tick. Such a reply must be decoded; on
    // a host too busy for that, a late reply is dropped by the next tick as the tool is meant
    // to.
    bool keptUp(int i, const QList<qint64>& replyAt, const QList<QByteArray>& replies) const {
        constexpr qint64 KeptUpUs = 20000;
        if (i >= replyAt.size() || i >= replies.size()) return false;
        auto quick = [&](int k) { return replyAt[k] - tickAt[k] <= KeptUpUs; };
        const bool last = i + 1 == tickAt.size(); // no tick can drop it
        const bool earlierWhole = i == 0 || (quick(i - 1) && !takenUpFor.contains(i - 1) &&
                                             logFor(i - 1) == logText(replies[i - 1]));
        return quick(i) && earlierWhole && !takenUpFor.contains(i) &&
               (last || beatsBetween(replyAt[i], nextTick(i)) >= 3);
    }
    int keptUpCount(const QList<qint64>& replyAt, const QList<QByteArray>& replies) const {
        int n = 0;
        for (int i = 0; i + 1 < tickAt.size(); ++i)
            n += keptUp(i, replyAt, replies);
        return n;
    }
    // The receive event for tick i: the first one before the next tick.
    QString logFor(int i) const {
        for (int j = 0; j < commAt.size(); ++j)
            if (commAt[j] > tickAt[i] && commAt[j] < nextTick(i)) return logs[j];
        return QString();
    }
};

void E2eSimTest::pollingKeepsUpAndStops() {
    QVERIFY(startSensor());
    QVERIFY(startWindow(1, 19200, sensorLink));
    constexpr int Ticks = 100;

    QObject probe;
    PollTrace trace;
    const QString events = QStringLiteral("lblErrCounter");
    connect(&window->timer2(), &QTimer::timeout, &probe, [&] {
        trace.tickAt << nowUs();
        const int takenUp = count(events) - trace.counterSeen;
        trace.takenUpAtTicks += takenUp;
        if (takenUp > 0) trace.takenUpFor << trace.tickAt.size() - 2;
        trace.counterSeen = count(events);
    });
    // The window's receive events: its own control's, after its handler.
    connect(window->form().MSComm1, &SerialControl::onComm, &probe, [&] {
        trace.commAt << nowUs();
        trace.logs << received();
        trace.counterSeen = count(events);
    });
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    connect(&heartbeat, &QTimer::timeout, &probe, [&] { trace.beatAt << nowUs(); });
    heartbeat.start(2);

    box(QStringLiteral("txtTimerSet"))->setText(QStringLiteral("50"));
    click(QStringLiteral("cmdOneM"));
    QCOMPARE(count(QStringLiteral("lblCounter")), 1);
    QCOMPARE(count(QStringLiteral("lblErrCounter")), 1);
    trace.counterSeen = 1;
    QVERIFY(window->timer2().isActive());
    QCOMPARE(window->timer2().interval(), 50);

    // 100 ticks, and on a busy host more, until 100 of them found the line keeping up.
    const bool enough = waitUntil(
        [&] {
            return count(QStringLiteral("lblCounter")) > Ticks &&
                   trace.keptUpCount(watch->replyTimes(), watch->replies) >= Ticks;
        },
        Ticks * 50 * 4);
    click(QStringLiteral("cmdStopOnce"));
    QVERIFY(!window->timer2().isActive());
    const int ticks = count(QStringLiteral("lblCounter")) - 1;
    QCOMPARE(trace.tickAt.size(), ticks);

    // Every tick sent its query; the last may still have been on its way, and its reply too.
    QVERIFY(waitUntil([&] { return server()->requestsSeen() == ticks; }, Deadline));
    QVERIFY(waitUntil([&] { return server()->repliesSent() == ticks; }, Deadline));
    QVERIFY(waitUntil([&] { return watch->replies.size() == ticks; }, Deadline));
    const QList<qint64> replyAt = watch->replyTimes();
    QCOMPARE(replyAt.size(), ticks);
    const bool lastKeptUp = trace.keptUp(ticks - 1, replyAt, watch->replies);
    const QString lastLog = logText(watch->replies.last());
    if (lastKeptUp)
        QVERIFY(waitUntil([&] { return trace.logFor(ticks - 1) == lastLog; }, Deadline));
    QCOMPARE(watch->requests.size(), ticks);
    for (const QByteArray& request : std::as_const(watch->requests))
        QCOMPARE(request, queryFrame(1));
    // Every receive event counted once, and every reply a tick took up in its place.
    QCOMPARE(count(events) - 1, trace.logs.size() + trace.takenUpAtTicks);

    QList<int> late;
    for (int i = 0; i < ticks; ++i) {
        if (!trace.keptUp(i, replyAt, watch->replies)) {
            late << i + 1;
            continue;
        }
        QVERIFY2(trace.logFor(i) == logText(watch->replies[i]),
                 qPrintable(QStringLiteral("tick %1 of %2: reply%3, decoded%4")
                                .arg(i + 1)
                                .arg(ticks)
                                .arg(logText(watch->replies[i]), trace.logFor(i))));
    }
    if (late.isEmpty()) {
        QCOMPARE(trace.logs.size(), ticks); // one receive event per reply, nothing else
    } else {
        qInfo() << "ticks at which a busy host kept the line from keeping up:" << late;
    }
    QVERIFY2(enough, qPrintable(QStringLiteral("the host was too busy: the line kept up at only "
                                               "%1 of %2 ticks")
                                    .arg(ticks - late.size())
                                    .arg(ticks)));
    if (lastKeptUp) {
        QCOMPARE(box(QStringLiteral("txtValue_0"))->text(),
                 QString::number(reg(watch->replies.last(), 3)));
        QCOMPARE(lamp(), Lamp::Connected);
    }
    QVERIFY(boxes.messages.isEmpty());

    // Stopped: several periods pass without a request.
    QSignalSpy requests(watch.get(), &SensorWatch::requested);
    QVERIFY(!requests.wait(Quiet));
    QCOMPARE(server()->requestsSeen(), ticks);
    QCOMPARE(count(QStringLiteral("lblCounter")), ticks + 1);
}

void E2eSimTest::parameterWriteThenRead_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("stored"); // register value the sensor keeps
    QTest::newRow("row 0, scale factor") << 0 << "1.2345" << 12345;
    QTest::newRow("row 1, offset") << 1 << "650" << 650;
    QTest::newRow("row 2, alarm value") << 2 << "3" << 3;
}

void E2eSimTest::parameterWriteThenRead() {
    QFETCH(int, row);
    QFETCH(QString, entry);
    QFETCH(int, stored);
    QVERIFY(startSensor());
    QVERIFY(startWindow(1, 19200, sensorLink));
    QLineEdit* value = box(QStringLiteral("txtsetValue_%1").arg(row));

    value->setText(entry);
    click(QStringLiteral("cmdSet_%1").arg(row));
    QByteArray write = QByteArray::fromHex("01060A00");
    write[3] = char(4 + row);
    write.append(char(stored >> 8)).append(char(stored & 0xFF));
    write = withCrc(write);
    QCOMPARE(sent(), sentText(write));
    QTRY_COMPARE_WITH_TIMEOUT(watch->replies.size(), 1, Deadline);
    QCOMPARE(watch->replies.first(), write); // the sensor echoes a register write
    // Taken from 6 bytes on: the echo's first six at least, as they came.
    QTRY_VERIFY_WITH_TIMEOUT(received().size() >= 6 * 3, Deadline);
    QVERIFY2(logText(write).startsWith(received()), qPrintable(received()));
    QCOMPARE(lamp(), Lamp::Connected);

    value->setText(QStringLiteral("0"));
    click(QStringLiteral("cmdREADS_%1").arg(row));
    QByteArray read = QByteArray::fromHex("010300000001");
    read[3] = char(4 + row);
    read = withCrc(read);
    QCOMPARE(sent(), sentText(read));
    QTRY_COMPARE_WITH_TIMEOUT(watch->replies.size(), 2, Deadline);
    const QByteArray reply = watch->replies.last();
    QCOMPARE(reg(reply, 3), stored);
    QTRY_COMPARE_WITH_TIMEOUT(received(), logText(reply), Deadline);
    QCOMPARE(value->text(), entry);
    QCOMPARE(lamp(), Lamp::Connected);
    QVERIFY(boxes.messages.isEmpty());
}

void E2eSimTest::addressRead() {
    SimConfig config = line19200();
    config.address = 23;
    QVERIFY(startSensor(config));
    QVERIFY(startWindow(1, 19200, sensorLink));
    QCOMPARE(box(QStringLiteral("txtStationID"))->text(), QStringLiteral("1"));

    click(QStringLiteral("cmdReadAdd"));
    QCOMPARE(sent(), QStringLiteral("FA 25 02 00 00 01 99 FE "));
    QTRY_COMPARE_WITH_TIMEOUT(watch->replies.size(), 1, Deadline);
    const QByteArray reply = watch->replies.first();
    QCOMPARE(uint8_t(reply[3]), uint8_t(23));
    QTRY_COMPARE_WITH_TIMEOUT(received(), logText(reply), Deadline);
    QCOMPARE(box(QStringLiteral("txtSetID_0"))->text(), QStringLiteral("23"));
    QCOMPARE(box(QStringLiteral("txtStationID"))->text(), QStringLiteral("23"));

    // The next query goes to the address the sensor reported, and it answers.
    queryAnswered(23);
    QVERIFY(boxes.messages.isEmpty());
}

void E2eSimTest::addressChangeMovesQueries() {
    QVERIFY(startSensor());
    QVERIFY(startWindow(1, 19200, sensorLink));
    box(QStringLiteral("txtSetID_0"))->setText(QStringLiteral("1"));
    box(QStringLiteral("txtSetID_1"))->setText(QStringLiteral("7"));

    click(QStringLiteral("cmdChangeID"));
    QCOMPARE(sent(), sentText(withCrc(QByteArray::fromHex("01060B000007"))));
    QTRY_COMPARE_WITH_TIMEOUT(watch->replies.size(), 1, Deadline);
    QCOMPARE(watch->replies.first(), withCrc(QByteArray::fromHex("01060107")));
    QTRY_COMPARE_WITH_TIMEOUT(received(), logText(watch->replies.first()), Deadline);
    QCOMPARE(box(QStringLiteral("txtSetID_0"))->text(), QStringLiteral("7"));
    QCOMPARE(box(QStringLiteral("txtStationID"))->text(), QStringLiteral("7"));
    QCOMPARE(server()->sensorAddress(), 7);

    queryAnswered(7);
    QVERIFY(boxes.messages.isEmpty());
}

void E2eSimTest::badCrcIsNotShown() {
    QVERIFY(startSensor());
    QVERIFY(startWindow(1, 19200, sensorLink));
    server()->setFault(SimFault::BadCrc, true);
    const QString shown = box(QStringLiteral("txtValue_0"))->text();

    click(QStringLiteral("comDoOnce"));
    QTRY_COMPARE_WITH_TIMEOUT(watch->replies.size(), 1, Deadline);
    const QByteArray made = watch->replies.first(); // before the line spoilt it
    QTRY_COMPARE_WITH_TIMEOUT(received().size(), made.size() * 3, Deadline);
    const QByteArray onWire = bytesOfLog(received());
    QCOMPARE(onWire.left(made.size() - 2), made.chopped(2)); // data intact
    QVERIFY(onWire.right(2) != made.right(2));
    QVERIFY(!crcValid(onWire));
    // Logged, counted and lit as any reply, but the value box keeps what it showed.
    QCOMPARE(box(QStringLiteral("txtValue_0"))->text(), shown);
    QCOMPARE(lamp(), Lamp::Connected);
    QCOMPARE(count(QStringLiteral("lblErrCounter")), 1);
    QVERIFY(boxes.messages.isEmpty());
}

void E2eSimTest::noReplyLeavesYellowLamp() {
    QVERIFY(startSensor());
    QVERIFY(startWindow(1, 19200, sensorLink));
    server()->setFault(SimFault::NoReply, true);
    const QString shown = box(QStringLiteral("txtValue_0"))->text();

    click(QStringLiteral("comDoOnce"));
    QTRY_COMPARE_WITH_TIMEOUT(watch->requests.size(), 1, Deadline);
    QSignalSpy events(window->form().MSComm1, &SerialControl::onComm);
    QVERIFY(!events.wait(Quiet));
    QCOMPARE(lamp(), Lamp::Yellow);
    QCOMPARE(received(), QString());
    QCOMPARE(box(QStringLiteral("txtValue_0"))->text(), shown);
    QCOMPARE(server()->repliesSent(), 0);
    QVERIFY(boxes.messages.isEmpty());

    // Nothing waits for the lost reply: the next command goes out and is answered.
    server()->setFault(SimFault::NoReply, false);
    queryAnswered(1);
    QCOMPARE(watch->requests.size(), 2);
}

void E2eSimTest::splitReplyDecodedOnce() {
    SimConfig config = line19200();
    config.splitGapMs = 60; // a pause longer than the reply itself
    QVERIFY(startSensor(config));
    QVERIFY(startWindow(1, 19200, sensorLink));
    server()->setFault(SimFault::Split, true);
    box(QStringLiteral("txtDataLength"))->setText(QStringLiteral("7"));
    const QStringList before = displays();

    click(QStringLiteral("comDoOnce"));
    QTRY_COMPARE_WITH_TIMEOUT(watch->replies.size(), 1, Deadline);
    const QByteArray reply = watch->replies.first();
    QCOMPARE(reply.size(), 19);
    QTRY_COMPARE_WITH_TIMEOUT(received(), logText(reply), Deadline);
    QCOMPARE(displays(), displaysFor(reply, before));
    QCOMPARE(lamp(), Lamp::Connected);
    // One event for the whole reply, none for its first half.
    QCOMPARE(count(QStringLiteral("lblErrCounter")), 1);
    QCOMPARE(window->form().state.RecvCount, 1);
}

void E2eSimTest::garbageBeforeReply() {
    QVERIFY(startSensor());
    QVERIFY(startWindow(1, 19200, sensorLink));
    server()->setFault(SimFault::Garbage, true);
    const QStringList before = displays();

    click(QStringLiteral("comDoOnce"));
    QTRY_COMPARE_WITH_TIMEOUT(watch->replies.size(), 1, Deadline);
    const QByteArray reply = watch->replies.first();
    const QByteArray onLine = QByteArray::fromHex("FF00A5") + reply;
    // Taken once 9 bytes wait: the noise and the head of the reply, and whatever else had
    // come by then.
    QTRY_VERIFY_WITH_TIMEOUT(!received().isEmpty(), Deadline);
    const QByteArray taken = bytesOfLog(received());
    QVERIFY2(taken.size() >= 9 && onLine.startsWith(taken), qPrintable(received()));
    QCOMPARE(received(), logText(taken));
    // Only a whole reply after the noise is shown; the noise itself is never read as data
    // (as the bytes say, byte count A5 would make 01 03 the "first register": 259).
    const bool whole = taken.size() >= onLine.size();
    QCOMPARE(displays(), whole ? displaysFor(reply, before) : before);
    QVERIFY(!displays().contains(QStringLiteral("259")));
    QCOMPARE(lamp(), Lamp::Connected);
    QCOMPARE(count(QStringLiteral("lblErrCounter")), 1);

    // What was left of the reply is dropped by the next request, which is answered cleanly.
    server()->setFault(SimFault::Garbage, false);
    queryAnswered(1);
}

void E2eSimTest::pollingShowsOnlyWhatTheSensorSent_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("latencyMs");
    QTest::addColumn<int>("verdict"); // what every reply is judged, or -1: any
    QTest::newRow("bad CRC") << "bad-crc" << 19200 << 0 << int(Verdict::BadCrc);
    QTest::newRow("exception") << "exception" << 19200 << 0 << int(Verdict::Exception);
    QTest::newRow("noise ahead") << "garbage" << 19200 << 0 << -1;
    QTest::newRow("split") << "split" << 19200 << 0 << -1;
    // The reply straddles the next tick: 46 ms latency and 9.4 ms on the line at 9600 baud
    // against a 50 ms period.
    QTest::newRow("late sensor") << "" << 9600 << 46 << -1;
}

// Polled every 50 ms through a faulty line, the window never shows a value the sensor did
// not send; every transaction is judged and none is lost to the monitor's feed.
void E2eSimTest::pollingShowsOnlyWhatTheSensorSent() {
    QFETCH(QString, fault);
    QFETCH(int, baud);
    QFETCH(int, latencyMs);
    QFETCH(int, verdict);
    SimConfig config = line19200();
    config.baud = baud;
    config.latencyMs = latencyMs;
    config.splitGapMs = 20;
    config.exceptionCode = 0x06;
    if (!fault.isEmpty()) config.faults = uint32_t(*simFaultFromName(fault));
    QVERIFY(startSensor(config));
    QVERIFY(startWindow(1, baud, sensorLink));

    QStringList shown;
    connect(box(QStringLiteral("txtValue_0")), &QLineEdit::textChanged, this,
            [&](const QString& text) { shown << text; });
    QList<Transaction> judged;
    connect(&window->feed(), &TransactionFeed::finished, this,
            [&](const Transaction& t) { judged << t; });

    // A reply that is not clean is judged at the timeout: a short one keeps the poll going.
    window->line().setTimeoutMs(200);
    box(QStringLiteral("txtTimerSet"))->setText(QStringLiteral("50"));
    click(QStringLiteral("cmdOneM"));
    QVERIFY(waitUntil([&] { return watch->replies.size() >= 20; }, 20 * 300 * 4));
    click(QStringLiteral("cmdStopOnce"));
    QVERIFY(waitUntil([&] { return !window->line().busy(); }, Deadline));

    QSet<QString> sent;
    for (const QByteArray& reply : watch->replies)
        if (uint8_t(reply[1]) == 0x03) sent << QString::number(reg(reply, 3));
    for (const QString& text : shown)
        QVERIFY2(sent.contains(text), qPrintable(text + QStringLiteral(" was never sent")));
    if (verdict >= 0) {
        QVERIFY(shown.isEmpty());
        for (const Transaction& t : judged)
            QVERIFY2(int(t.reading.verdict) == verdict || t.reading.verdict == Verdict::NoReply,
                     qPrintable(verdictKey(t.reading.verdict)));
        if (verdict == int(Verdict::Exception))
            QCOMPARE(judged.first().reading.exceptionCode, uint8_t(0x06));
    }
    // One transaction for every request that went out.
    QCOMPARE(judged.size(), server()->requestsSeen());
    QVERIFY(boxes.messages.isEmpty());
}

// The reply time is stamped at the wire: at 9600 baud with 20 ms latency a 9-byte reply
// cannot end sooner than 20 ms + 9.4 ms after the request, and should end within a few ms.
void E2eSimTest::replyTimeAtTheWire() {
    SimConfig config = line19200();
    config.baud = 9600;
    config.latencyMs = 20;
    QVERIFY(startSensor(config));
    QVERIFY(startWindow(1, 9600, sensorLink));
    QList<qint64> micros;
    connect(&window->feed(), &TransactionFeed::finished, this,
            [&](const Transaction& t) { micros << t.reading.replyMicros(); });
    for (int n = 0; n < 7; ++n) {
        click(QStringLiteral("comDoOnce"));
        QVERIFY(waitUntil([&] { return micros.size() == n + 1; }, Deadline));
    }
    constexpr qint64 Least = 20000 + 9 * 10 * 1000000 / 9600; // 29 375 us
    std::sort(micros.begin(), micros.end());
    // The request is stamped just before it goes to the driver, the reply when the window
    // thread reads it: a busy host can only make the time look longer.
    for (const qint64 us : micros)
        QVERIFY2(us >= Least - 500, qPrintable(QString::number(us)));
    // Stamped at the wire, the median stays far below what a stamp taken at the timeout or at
    // a later turn of the poll would show; how close it comes to the least is the host's load.
    const qint64 median = micros[micros.size() / 2];
    QVERIFY2(median <= Least + 100000, qPrintable(QString::number(median)));
}

// The window thread held up past the poll period: the reply waits whole when the overdue
// tick fires, and is taken up instead of being thrown away by the tick's reset.
void E2eSimTest::stalledThreadLosesNoReply() {
    QVERIFY(startSensor());
    QVERIFY(startWindow(1, 19200, sensorLink));
    QList<Transaction> judged;
    connect(&window->feed(), &TransactionFeed::finished, this,
            [&](const Transaction& t) { judged << t; });
    box(QStringLiteral("txtTimerSet"))->setText(QStringLiteral("50"));
    click(QStringLiteral("cmdOneM"));
    for (int stall = 0; stall < 10; ++stall) {
        const int seen = server()->requestsSeen();
        const int replied = server()->repliesSent();
        QVERIFY(waitUntil([&] { return server()->requestsSeen() > seen; }, Deadline));
        // Blocking on purpose: this is the hold-up under test. It lasts until the sensor's
        // reply is all on the line (the sensor has a thread of its own) and past the period.
        const auto start = std::chrono::steady_clock::now();
        while (server()->repliesSent() == replied &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(2))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_until(start + std::chrono::milliseconds(60));
    }
    click(QStringLiteral("cmdStopOnce"));
    QVERIFY(waitUntil([&] { return !window->line().busy(); }, Deadline));
    QVERIFY(waitUntil([&] { return judged.size() == server()->requestsSeen(); }, Deadline));
    int ok = 0;
    QStringList verdicts;
    for (const Transaction& t : judged) {
        ok += t.reading.ok() ? 1 : 0;
        verdicts << verdictKey(t.reading.verdict);
    }
    QVERIFY2(ok == judged.size(), qPrintable(verdicts.join(QLatin1Char(' '))));
    QCOMPARE(ok, server()->repliesSent());
}

void E2eSimTest::lineClosedWhilePolling_data() {
    QTest::addColumn<bool>("byFault"); // else pulled by closeLine() from here
    QTest::newRow("close fault after 3 replies") << true;
    QTest::newRow("line pulled on command") << false;
}

void E2eSimTest::lineClosedWhilePolling() {
    QFETCH(bool, byFault);
    SimConfig config = line19200();
    config.closeAfterReplies = 3;
    QVERIFY(startSensor(config));
    QVERIFY(startWindow(1, 19200, sensorLink));
    if (byFault) server()->setFault(SimFault::Close, true);

    box(QStringLiteral("txtTimerSet"))->setText(QStringLiteral("50"));
    click(QStringLiteral("cmdOneM"));
    QTRY_VERIFY_WITH_TIMEOUT(count(QStringLiteral("lblErrCounter")) >= 1 + 3, Deadline);
    if (!byFault) server()->closeLine();
    QTRY_VERIFY_WITH_TIMEOUT(watch->closed, Deadline);

    // The tool notices, and the next tick's query finds the port closed.
    QTRY_COMPARE_WITH_TIMEOUT(serial->portOpen(), std::optional<bool>(false), Deadline);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.texts().size(), 1, Deadline);
    QVERIFY2(boxes.texts().first().contains(QRegularExpression(PortGone)),
             qPrintable(boxes.texts().first()));
    QCOMPARE(lamp(), Lamp::NotConnected);
    QVERIFY(!commReady());
    QVERIFY(!QFileInfo(sensorLink).isSymLink()); // unplugged: the link is gone too
    if (byFault) QCOMPARE(server()->repliesSent(), 3);

    // The timer still ticks but sends and counts nothing while the port is not ready.
    const int counted = count(QStringLiteral("lblCounter"));
    QSignalSpy ticks(&window->timer2(), &QTimer::timeout);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 3, Deadline);
    QCOMPARE(count(QStringLiteral("lblCounter")), counted);
    QCOMPARE(boxes.messages.size(), 1);
    click(QStringLiteral("cmdStopOnce"));

    // The operator's next command takes the closed-port path too.
    click(QStringLiteral("comDoOnce"));
    QCOMPARE(boxes.texts().size(), 2);
    QCOMPARE(boxes.texts().at(1), boxes.texts().at(0));
    // Gone is not held by another program: the cause first, not the words for a port in use.
    QVERIFY(!boxes.texts().at(1).startsWith(PortBusy));
    QCOMPARE(lamp(), Lamp::NotConnected);
    QVERIFY(!commReady());
}

void E2eSimTest::portHeldByAnotherProgram_data() {
    QTest::addColumn<bool>("otherProcess"); // else a second QSerialPort in this process
    QTest::newRow("QSerialPort in this process") << false;
    QTest::newRow("another ppmscope") << true;
}

void E2eSimTest::portHeldByAnotherProgram() {
    QFETCH(bool, otherProcess);
    QVERIFY(startSensor());
    const QString device = sensorLink;

    QSerialPort holder;
    QProcess other;
    ProgramOutput otherOut;
    QTemporaryDir otherDir;
    if (otherProcess) {
        QVERIFY(writeFile(otherDir.filePath("comm.ports"), "COM1=" + device.toUtf8() + "\n"));
        QVERIFY(writeFile(otherDir.filePath("comm.set"), "1,19200\r\n"));
        QVERIFY(startProgram(other, otherOut, {"--config-dir", otherDir.path(), "--verbose"}));
        QTRY_VERIFY_WITH_TIMEOUT(otherOut.hasLine(QRegularExpression("COM1 .*: open at")),
                                 ProgramDeadline);
    } else {
        holder.setPortName(sensorTty);
        QVERIFY(holder.open(QIODevice::ReadWrite));
    }

    QVERIFY(startWindow(1, 19200, device));
    QCOMPARE(serial->portOpen(), std::optional<bool>(false));
    QVERIFY(commReady()); // the port choice reached its open step
    QVERIFY(boxes.messages.isEmpty());
    choosePort(1); // the operator tries again
    QCOMPARE(serial->portOpen(), std::optional<bool>(false));
    QVERIFY(boxes.messages.isEmpty());

    click(QStringLiteral("comDoOnce"));
    QCOMPARE(boxes.texts().size(), 1);
    QVERIFY2(boxes.texts().first().contains(QRegularExpression(PortHeld)),
             qPrintable(boxes.texts().first()));
    QCOMPARE(lamp(), Lamp::NotConnected);
    QVERIFY(!commReady());
    QSignalSpy requests(watch.get(), &SensorWatch::requested);
    QVERIFY(!requests.wait(Quiet));
    QCOMPARE(server()->requestsSeen(), 0);

    // Let go by the other program, the same port opens and the sensor answers.
    if (otherProcess) {
        other.kill();
        QVERIFY(other.waitForFinished(Deadline));
    } else {
        holder.close();
    }
    choosePort(1);
    QCOMPARE(serial->portOpen(), std::optional<bool>(true));
    QVERIFY(commReady());
    queryAnswered(1);
}

bool E2eSimTest::startProgram(QProcess& process, ProgramOutput& out, const QStringList& args) {
    process.setProcessEnvironment(programEnvironment());
    QObject::connect(&process, &QProcess::readyReadStandardError, &process,
                     [&] { out.err += QString::fromUtf8(process.readAllStandardError()); });
    process.start(QStringLiteral(PPM_APP_BINARY), args);
    return process.waitForStarted(Deadline);
}

void E2eSimTest::separateSimulatorProgram() {
    dir = std::make_unique<QTemporaryDir>();
    QProcess simulator;
    const QString link = dir->filePath(QStringLiteral("co2"));
    simulator.start(QStringLiteral(PPM_SIM_BINARY),
                    {"--link", link, "--baud", "9600", "--address", "1"});
    QVERIFY(simulator.waitForStarted(Deadline));
    QTRY_VERIFY_WITH_TIMEOUT(simulator.canReadLine(), Deadline);
    const QString path = QString::fromLocal8Bit(simulator.readLine()).trimmed();
    QCOMPARE(path, link);
    QVERIFY(QFileInfo(path).isSymLink());

    QVERIFY(startWindow(2, 9600, path));
    QCOMPARE(serial->portOpen(), std::optional<bool>(true));
    QCOMPARE(serial->devicePath(), QFileInfo(path).canonicalFilePath());

    // Only the bytes show what the sensor said: a well-formed reply, decoded.
    box(QStringLiteral("txtDataLength"))->setText(QStringLiteral("7"));
    const QStringList before = displays();
    click(QStringLiteral("comDoOnce"));
    QTRY_COMPARE_WITH_TIMEOUT(received().size(), 19 * 3, Deadline);
    const QByteArray reply = bytesOfLog(received());
    QVERIFY(crcValid(reply));
    QCOMPARE(reply.left(3), QByteArray::fromHex("01030E"));
    QVERIFY2(reg(reply, 3) >= 300 && reg(reply, 3) <= 2500, qPrintable(received()));
    QCOMPARE(displays(), displaysFor(reply, before));
    QCOMPARE(lamp(), Lamp::Connected);

    // A parameter travels to the program and back.
    box(QStringLiteral("txtsetValue_1"))->setText(QStringLiteral("815"));
    click(QStringLiteral("cmdSet_1"));
    QTRY_VERIFY_WITH_TIMEOUT(!received().isEmpty(), Deadline);
    box(QStringLiteral("txtsetValue_1"))->setText(QString());
    click(QStringLiteral("cmdREADS_1"));
    QTRY_COMPARE_WITH_TIMEOUT(box(QStringLiteral("txtsetValue_1"))->text(), QStringLiteral("815"),
                              Deadline);
    QVERIFY(boxes.messages.isEmpty());

    // Ended, the program takes its link with it; to the tool the adapter is unplugged.
    simulator.terminate();
    QVERIFY(simulator.waitForFinished(Deadline));
    QCOMPARE(simulator.exitStatus(), QProcess::NormalExit);
    QCOMPARE(simulator.exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
    QTRY_COMPARE_WITH_TIMEOUT(serial->portOpen(), std::optional<bool>(false), Deadline);
    click(QStringLiteral("comDoOnce"));
    QCOMPARE(boxes.texts().size(), 1);
    QVERIFY2(boxes.texts().first().contains(QRegularExpression(PortGone)),
             qPrintable(boxes.texts().first()));
    QCOMPARE(lamp(), Lamp::NotConnected);
    QVERIFY(!commReady());
}

void E2eSimTest::verboseDiagnostics_data() {
    QTest::addColumn<QByteArray>("commSet"); // empty: no comm.set
    QTest::addColumn<bool>("held");          // --simulate, or a held device through comm.ports
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("--simulate, nothing saved: COM1")
        << QByteArray() << false
        << QStringList{R"(COM1 → /dev/pts/\d+ \(run-only mapping\))",
                       R"(COM1 \(/dev/pts/\d+\): open at 9600,N,8,1)"};
    QTest::newRow("--simulate, saved port 3")
        << QByteArray("3,19200\r\n") << false
        << QStringList{R"(COM3 → /dev/pts/\d+ \(run-only mapping\))",
                       R"(COM3 \(/dev/pts/\d+\): open at 19200,N,8,1)"};
    QTest::newRow("a device another program holds")
        << QByteArray("1,9600\r\n") << true
        << QStringList{R"(COM1 → .*/co2-sensor = /dev/pts/\d+ \(comm\.ports\))",
                       R"(COM1 \(/dev/pts/\d+\): cannot open: busy)"};
}

void E2eSimTest::verboseDiagnostics() {
    QFETCH(QByteArray, commSet);
    QFETCH(bool, held);
    QFETCH(QStringList, expected);
    QTemporaryDir config;
    QVERIFY(config.isValid());
    if (!commSet.isEmpty()) QVERIFY(writeFile(config.filePath("comm.set"), commSet));
    QSerialPort holder;
    QStringList args{"--config-dir", config.path(), "--verbose"};
    if (held) {
        QVERIFY(startSensor());
        QVERIFY(writeFile(config.filePath("comm.ports"), "COM1=" + sensorLink.toUtf8() + "\n"));
        holder.setPortName(sensorTty);
        QVERIFY(holder.open(QIODevice::ReadWrite));
    } else {
        args << "--simulate";
    }

    QProcess program;
    ProgramOutput out;
    QVERIFY(startProgram(program, out, args));
    for (const QString& pattern : std::as_const(expected))
        QTRY_VERIFY2_WITH_TIMEOUT(out.hasLine(QRegularExpression(pattern)),
                                  qPrintable(pattern + " in:\n" + out.err), ProgramDeadline);
    program.kill();
    QVERIFY(program.waitForFinished(Deadline));
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
}

void E2eSimTest::quietWithoutVerbose() {
    QTemporaryDir config;
    QVERIFY(config.isValid());
    QProcess program;
    ProgramOutput out;
    QVERIFY(startProgram(program, out, {"--config-dir", config.path(), "--simulate"}));
    // Up once the window's port is open on the virtual sensor's pseudo-terminal, next to the
    // sensor's own descriptor on it.
    const qint64 pid = program.processId();
    auto portOpen = [pid] {
        const QMap<QString, int> held = ptyDescriptors(pid);
        for (const int n : held)
            if (n >= 2) return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(portOpen(), ProgramDeadline);
    // The window is shown and its event loop runs; give it a moment to say anything.
    QVERIFY(!program.waitForFinished(500));
    QCOMPARE(program.state(), QProcess::Running);
    program.kill();
    QVERIFY(program.waitForFinished(Deadline));
    out.err += QString::fromUtf8(program.readAllStandardError());
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
    QCOMPARE(out.err, QString());
}

QTEST_MAIN(E2eSimTest)
#include "test_e2e_sim.moc"
