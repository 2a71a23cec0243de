// Network lines through a real serial device server: ser2net on 127.0.0.1 in front of the
// virtual sensor's pseudo-terminal, in raw mode (tcp://) and in RFC 2217 mode (rfc2217://),
// every case in both. The sensor's line must run at the rate this tool asked for over
// RFC 2217; the operator's window polls at 50 ms and writes and reads the calibration
// parameters through the server; the command line reads through it; and the server going away
// mid-poll must close the port, with every request finished and nothing hanging; to the
// command line reading without pause, it is one report, no rows while it is gone, and the
// reading goes on once the server is back on its port.
#include "fakecontrols.h"
#include "form.h"
#include "frmmain.h"
#include "judge.h"
#include "line.h"
#include "lineframing.h"
#include "linerun.h"
#include "linespeed.h"
#include "networktest.h"
#include "parameters.h"
#include "polling.h"
#include "portmap.h"
#include "portsetup.h"
#include "programrun.h"
#include "routedserialcontrol.h"
#include "simthread.h"
#include "transactionfeed.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

qint32 ptySlaveSpeed(int fd); // tests/support/ptyspeed.cpp

namespace {

constexpr int Deadline = 5000;
constexpr int CliDeadline = 30000; // a program started and done, on a busy host
constexpr int SensorPort = 4;
const QByteArray kRead = withCrc(QByteArray::fromHex("010300000002"));

// The speed the sensor's line runs at, read from its own pseudo-terminal.
qint32 lineSpeed(const QString& device) {
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    const qint32 speed = ptySlaveSpeed(fd);
    ::close(fd);
    return speed;
}

// "9600 8E1": the rate and framing of the sensor's line, from its own pseudo-terminal.
QString lineFraming(const QString& device) {
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return QString();
    termios tio{};
    const bool read = ::tcgetattr(fd, &tio) == 0;
    const qint32 speed = ptySlaveSpeed(fd);
    ::close(fd);
    if (!read) return QString();
    const char parity = !(tio.c_cflag & PARENB) ? 'N' : (tio.c_cflag & PARODD) ? 'O' : 'E';
    return QStringLiteral("%1 8%2%3")
        .arg(speed)
        .arg(QChar(parity))
        .arg((tio.c_cflag & CSTOPB) ? 2 : 1);
}

int co2Of(const QByteArray& reply) {
    return reply.size() >= 5 ? uint8_t(reply[3]) * 256 + uint8_t(reply[4]) : -1;
}

// What the sensor received and sent, seen from the test's thread.
class SensorTraffic : public QObject {
    Q_OBJECT
public:
    explicit SensorTraffic(SimServer* server) {
        connect(
            server, &SimServer::requestSeen, this, [this] { emit requested(); },
            Qt::QueuedConnection);
        connect(
            server, &SimServer::replySent, this,
            [this](const QByteArray& reply) { replies << reply; }, Qt::QueuedConnection);
    }
    QList<QByteArray> replies;
signals:
    void requested();
};

// The operator's window with its handlers on the router the program uses, COM1 mapped to the
// server, opened at start-up at 19200 baud as a saved comm.set would have it.
struct WindowRig {
    explicit WindowRig(const QString& target)
        : map(std::make_shared<PortMap>([] { return QStringList(); })), serial(map) {
        map->setOverride(1, target);
        area = std::make_unique<FrmMain>(&serial, &boxes);
        // Before the window's own handler: what waits when a tick comes, which the tick
        // takes up when it is a whole reply and drops otherwise.
        QObject::connect(&area->timer2(), &QTimer::timeout, area.get(), [this] {
            serial.bytesWaiting(); // what the system holds, too
            steps << Step{true, serial.peek(), {}};
        });
        area->connectHandlers(QString());
        Form_Load(area->form(), CommSetting{1, 19200}, CommSetting{});
        QObject::connect(&area->feed(), &TransactionFeed::finished, area.get(),
                         [this](const Transaction& t) {
                             judged << t;
                             steps << Step{false, {}, t};
                         });
    }
    Form& form() { return area->form(); }
    bool ready() {
        return waitUntil([this] { return !serial.connecting(); }, Deadline) &&
               serial.portOpen().value_or(false) && serial.usesNetwork() && form().state.CommReady;
    }
    std::shared_ptr<PortMap> map;
    RoutedSerialControl serial;
    RecordingMessageBoxes boxes;
    std::unique_ptr<FrmMain> area; // before the serial control goes
    QList<Transaction> judged;     // every transaction of the window, as its feed tells them
    struct Step {
        bool tick = false;
        QByteArray waiting; // at a tick
        Transaction t;      // otherwise
    };
    QList<Step> steps; // ticks and transactions, in the order they came
};

} // namespace

class TestSer2net : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void readsThroughTheServer_data() { lineModes(); }
    void readsThroughTheServer();
    void serverStoppedMidPoll_data() { lineModes(); }
    void serverStoppedMidPoll();
    void windowPollsEvery50ms_data() { lineModes(); }
    void windowPollsEvery50ms();
    void windowWritesParametersAndReadsThemBack_data() { lineModes(); }
    void windowWritesParametersAndReadsThemBack();
    void framingThroughTheServer_data();
    void framingThroughTheServer();
    void cliReadsThroughTheServer_data() { lineModes(); }
    void cliReadsThroughTheServer();
    void cliLostServerIsOneEvent_data() { lineModes(); }
    void cliLostServerIsOneEvent();

private:
    static void lineModes();
    // The virtual sensor at this bus address, in place of the one before.
    bool startSensor(uint8_t address);
    bool startServer(bool rfc2217);
    SimServer* sensor() const { return sim_->server(); }
    QString url() const { return server_->url(); }

    std::unique_ptr<SimThread> sim_;
    std::unique_ptr<Ser2netServer> server_;
};

void TestSer2net::lineModes() {
    QTest::addColumn<bool>("rfc2217");
    QTest::newRow("raw") << false;
    QTest::newRow("RFC 2217") << true;
}

void TestSer2net::init() {
    if (Ser2netServer::binary().isEmpty())
        QSKIP("ser2net is not installed (Debian package ser2net; scripts/deps.sh installs it)");
    QVERIFY(startSensor(1));
}

bool TestSer2net::startSensor(uint8_t address) {
    sim_.reset();
    SimConfig config;
    config.address = address;
    config.baud = 0; // the pseudo-terminal itself is not paced; the speed is read from it
    sim_ = std::make_unique<SimThread>(config);
    QString why;
    if (sim_->start(&why)) return true;
    qWarning("virtual sensor: %s", qPrintable(why));
    return false;
}

void TestSer2net::cleanup() {
    server_.reset();
    sim_.reset();
}

bool TestSer2net::startServer(bool rfc2217) {
    server_ = std::make_unique<Ser2netServer>();
    QString why;
    if (server_->start(sensor()->slavePath(), rfc2217, &why)) return true;
    qWarning("ser2net: %s", qPrintable(why));
    return false;
}

void TestSer2net::readsThroughTheServer() {
    QFETCH(bool, rfc2217);
    QVERIFY(startServer(rfc2217));
    auto map = std::make_shared<PortMap>([] { return QStringList(); });
    map->setOverride(SensorPort, url());
    RoutedSerialControl serial(map);
    QVERIFY(serial.setTarget(QStringLiteral("COM%1").arg(SensorPort)));
    QVERIFY(serial.setSettings(QStringLiteral("19200,N,8,1")));
    QVERIFY(serial.setPortOpen(true));
    QVERIFY(waitUntil([&] { return !serial.connecting(); }, Deadline));
    QCOMPARE(serial.portOpen(), std::optional<bool>(true));

    LineRun run(&serial);
    Line& engine = run.line;
    const QList<Transaction>& done = run.done;
    engine.submit(kRead);
    QVERIFY(waitUntil([&] { return done.size() == 1; }, Deadline));
    QCOMPARE(done[0].reading.verdict, Verdict::Ok);

    const QString device = sensor()->slavePath();
    if (!rfc2217) {
        // Raw: the server's own setting holds, whatever this side keeps.
        QCOMPARE(lineSpeed(device), 9600);
        QVERIFY(serial.lineDescription().contains(url()));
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

void TestSer2net::framingThroughTheServer_data() {
    QTest::addColumn<bool>("rfc2217");
    QTest::addColumn<QString>("serverLine"); // ser2net's own setting of the device
    QTest::addColumn<QString>("asked");      // what this side asks for
    QTest::addColumn<QString>("device");     // the device's framing and rate afterwards
    // Over RFC 2217 the server is told, and sets the device; a server set to 9600 8E1 is not
    // put back to 8N1 unasked.
    QTest::newRow("RFC 2217, 8E1 server, 8N2 asked") << true << "9600e81"
                                                     << "19200,N,8,2"
                                                     << "19200 8N2";
    QTest::newRow("RFC 2217, 8N2 server, 8N1 asked") << true << "9600n82"
                                                     << "9600,N,8,1"
                                                     << "9600 8N1";
    QTest::newRow("RFC 2217, 8E1 server, 8E1 asked") << true << "9600e81"
                                                     << "9600,E,8,1"
                                                     << "9600 8E1";
    // Raw: the server's own setting holds, whatever this side keeps.
    QTest::newRow("raw, 8N2 server, 8E1 kept") << false << "9600n82"
                                               << "9600,E,8,1"
                                               << "9600 8N2";
}

void TestSer2net::framingThroughTheServer() {
    QFETCH(bool, rfc2217);
    QFETCH(QString, serverLine);
    QFETCH(QString, asked);
    QFETCH(QString, device);
    const QString path = sensor()->slavePath();
    const bool parityShows = [&] {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        const bool kept = ptyKeepsParity(fd);
        ::close(fd);
        return kept;
    }();
    server_ = std::make_unique<Ser2netServer>();
    QString why;
    QVERIFY2(server_->start(path, rfc2217, &why, 0, serverLine), qPrintable(why));
    auto map = std::make_shared<PortMap>([] { return QStringList(); });
    map->setOverride(SensorPort, url());
    RoutedSerialControl serial(map);
    QVERIFY(serial.setTarget(QStringLiteral("COM%1").arg(SensorPort)));
    QVERIFY(serial.setSettings(asked));
    QVERIFY(serial.setPortOpen(true));
    QVERIFY(waitUntil([&] { return !serial.connecting(); }, Deadline));
    QCOMPARE(serial.portOpen(), std::optional<bool>(true));
    LineRun run(&serial);
    run.line.submit(kRead);
    QVERIFY(waitUntil([&] { return run.done.size() == 1; }, Deadline));
    // The flags of the sensor's device, as ser2net left them. A kernel that drops the parity
    // bit on a pseudo-terminal shows no parity whatever was set.
    QString expected = device;
    if (!parityShows) expected.replace(QRegularExpression("8[EO]"), QStringLiteral("8N"));
    QVERIFY(waitUntil([&] { return lineFraming(path) == expected; }, Deadline));
    QCOMPARE(lineFraming(path), expected);
    if (rfc2217) QVERIFY(serial.lineDescription().endsWith(settingsLabel(asked)));
}

void TestSer2net::serverStoppedMidPoll() {
    QFETCH(bool, rfc2217);
    QVERIFY(startServer(rfc2217));
    auto map = std::make_shared<PortMap>([] { return QStringList(); });
    map->setOverride(SensorPort, url());
    RoutedSerialControl serial(map);
    QVERIFY(serial.setTarget(QStringLiteral("COM%1").arg(SensorPort)));
    QVERIFY(serial.setPortOpen(true));
    QVERIFY(waitUntil([&] { return !serial.connecting(); }, Deadline));

    LineRun run(&serial);
    Line& engine = run.line;
    engine.setTimeoutMs(1000);
    const QList<Transaction>& done = run.done;
    int lostCount = 0;
    connect(&serial, &Transport::lost, this, [&] { ++lostCount; });
    QTimer tick;
    tick.setInterval(50);
    int submitted = 0;
    connect(&tick, &QTimer::timeout, this, [&] {
        if (done.size() >= 3 && server_->isRunning()) server_->kill(); // the server goes, mid-poll
        engine.submit(kRead);
        ++submitted;
    });
    tick.start();
    QVERIFY2(waitUntil([&] { return !serial.portOpen().value_or(true); }, Deadline),
             qPrintable(QStringLiteral("%1 of %2 done, the server %3")
                            .arg(done.size())
                            .arg(submitted)
                            .arg(server_->isRunning() ? "running" : "gone")));
    tick.stop();
    QVERIFY(waitUntil([&] { return done.size() == submitted; }, Deadline));
    QVERIFY(done.size() >= 4);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(done[i].reading.verdict, Verdict::Ok);
    QCOMPARE(done.last().reading.verdict, Verdict::NoReply);
    QCOMPARE(lostCount, 1);
    QVERIFY(!serial.lineProblem().isEmpty());
    QVERIFY(serial.lineDescription().isEmpty());
}

// "循环" at 50 ms through the server until 40 polls were answered: every reply the sensor
// sent is taken whole, byte for byte, and the value box shows what it said; "停止" ends the
// poll with nothing left on the way. The sensor is at address 23 and the window asks for 4
// registers, so that every query ends in 0xFF (its CRC), which RFC 2217 doubles on the wire.
// On a host so busy that a reply comes after the next tick, that tick gives its request up
// ("no reply") and the late reply is taken for the next request, as on a local port; more
// ticks then run, within a bound.
void TestSer2net::windowPollsEvery50ms() {
    QFETCH(bool, rfc2217);
    constexpr int Answered = 40;
    constexpr int MaxTicks = 10 * Answered;
    const QByteArray query = QByteArray::fromHex("17030000000446ff");
    QCOMPARE(withCrc(query.left(6)), query);
    QVERIFY(startSensor(23));
    QVERIFY(startServer(rfc2217));
    SensorTraffic traffic(sensor());
    WindowRig w(url());
    QVERIFY(w.ready());
    Form& form = w.form();
    form.ui.txtStationID->setText(QStringLiteral("23"));
    form.ui.txtDataLength->setText(QStringLiteral("4"));

    // After the window's own handlers, connected first: the newest good reading is on show,
    // whether its receive event took it or the next tick took it up.
    int ticks = 0;
    int ok = 0;
    int checked = 0;
    QStringList wrongShown;
    auto checkShown = [&] {
        const Transaction* newest = nullptr;
        for (; checked < w.judged.size(); ++checked) {
            if (w.judged[checked].reading.verdict != Verdict::Ok) continue;
            newest = &w.judged[checked];
            ++ok;
        }
        if (!newest) return;
        const QString shown = form.ui.txtValue.at(0)->text();
        if (shown != QString::number(newest->reading.registers.value(0)))
            wrongShown << QStringLiteral("%1 for %2")
                              .arg(shown, QString::fromLatin1(newest->reply.toHex(' ')));
    };
    connect(&w.serial, &Transport::lineError, this, checkShown);
    connect(&w.area->timer2(), &QTimer::timeout, this, [&] {
        ++ticks;
        checkShown();
    });

    form.ui.txtTimerSet->setText(QStringLiteral("50"));
    cmdOneM_Click(form);
    QVERIFY(w.area->timer2().isActive());
    QCOMPARE(w.area->timer2().interval(), 50);
    const bool enough =
        waitUntil([&] { return ok >= Answered || ticks >= MaxTicks; }, MaxTicks * 50 * 4);
    cmdStopOnce_Click(form);
    QVERIFY(!w.area->timer2().isActive());

    // Every tick sent its query through the server, and the sensor answered each; the last
    // answer may still have been on its way.
    const int sent = form.ui.lblCounter->text().toInt() - 1;
    QCOMPARE(sent, ticks);
    QVERIFY(waitUntil([&] { return traffic.replies.size() == sent && !w.area->line().busy(); },
                      Deadline));
    QCOMPARE(sensor()->requestsSeen(), sent);
    checkShown();
    QVERIFY2(wrongShown.isEmpty(), qPrintable(wrongShown.join(QStringLiteral("; "))));

    // Every byte the window took, or found waiting at a tick, is the sensor's, in the order
    // it sent them: nothing added or changed on the way (RFC 2217 doubles 0xFF on the wire),
    // nothing taken twice. A reply may come late (the window gave its request up as "no
    // reply") and be taken for the next request, or be dropped by that request's reset
    // (over RFC 2217 the server is asked to drop what it holds, too); and a busy server may
    // send several at once. So only as many replies may go unseen as requests were given up.
    QByteArray stream; // every byte the sensor sent
    QList<int> endOf;  // where each reply ends in it
    for (const QByteArray& reply : std::as_const(traffic.replies))
        endOf << int((stream += reply).size());
    QList<bool> seen(traffic.replies.size(), false);
    auto find = [&](const QByteArray& piece, int from) {
        const int at = int(stream.indexOf(piece, from));
        if (at < 0) return -1;
        for (int i = 0; i < endOf.size(); ++i)
            if (endOf[i] > at && endOf[i] - int(traffic.replies[i].size()) < at + piece.size())
                seen[i] = true;
        return at + int(piece.size());
    };
    auto hex = [](const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex(' ')); };
    int taken = 0; // where the bytes taken so far end in the stream
    int unanswered = 0;
    for (const WindowRig::Step& step : std::as_const(w.steps)) {
        if (step.tick) {
            QVERIFY2(
                step.waiting.isEmpty() || find(step.waiting, taken) >= 0,
                qPrintable(
                    QStringLiteral("a tick found %1, not the sensor's").arg(hex(step.waiting))));
            continue;
        }
        const Transaction& t = step.t;
        QCOMPARE(t.request, query);
        if (t.reply.isEmpty()) {
            QCOMPARE(t.reading.verdict, Verdict::NoReply);
            ++unanswered;
            continue;
        }
        const int end = find(t.reply, taken);
        QVERIFY2(end >= 0, qPrintable(QStringLiteral("taken %1 (%2), not the sensor's")
                                          .arg(hex(t.reply), verdictKey(t.reading.verdict))));
        taken = end;
        if (t.reading.verdict != Verdict::Ok) continue;
        // The value read is that of a whole reply of the sensor among the bytes taken (after
        // the tail of an earlier one, when a busy server sent them together).
        bool sensorSaidIt = false;
        for (const QByteArray& reply : std::as_const(traffic.replies))
            sensorSaidIt = sensorSaidIt || (t.reply.contains(reply) &&
                                            co2Of(reply) == t.reading.registers.value(0));
        QVERIFY2(sensorSaidIt, qPrintable(hex(t.reply)));
    }
    QVERIFY2(seen.count(false) <= unanswered,
             qPrintable(QStringLiteral("%1 replies never reached the window, %2 requests given up")
                            .arg(seen.count(false))
                            .arg(unanswered)));
    QVERIFY2(enough,
             qPrintable(QStringLiteral("%1 of %2 polls answered in time").arg(ok).arg(ticks)));
    if (unanswered > 0)
        qInfo("a busy host held %d of %d replies past the next tick", unanswered, sent);
    // RFC 2217 set the line to the window's rate; on a raw line the server's own holds.
    QCOMPARE(sensor()->lineBaud(), rfc2217 ? 19200 : 9600);

    // Stopped: several periods pass without a request, and the line stays open.
    QSignalSpy requests(&traffic, &SensorTraffic::requested);
    QVERIFY(!requests.wait(300));
    QCOMPARE(sensor()->requestsSeen(), sent);
    QCOMPARE(w.serial.portOpen(), std::optional<bool>(true));
    QVERIFY(w.boxes.texts().isEmpty());
}

// The three calibration parameters written from the window ("写入"), then read back
// ("读出") into emptied boxes: the sensor holds the new values and the boxes show them.
void TestSer2net::windowWritesParametersAndReadsThemBack() {
    QFETCH(bool, rfc2217);
    QVERIFY(startServer(rfc2217));
    WindowRig w(url());
    QVERIFY(w.ready());
    Form& form = w.form();

    struct Row {
        QString entry;
        int stored; // the register value the sensor is to hold
        QString shown;
    };
    // The alarm value's register value has 0xFF in it, which RFC 2217 doubles on the wire.
    const QList<Row> rows{{QStringLiteral("1.2345"), 12345, QStringLiteral("1.2345")},
                          {QStringLiteral("1399"), 1399, QStringLiteral("1399")},
                          {QStringLiteral("65436"), 0xFF9C, QStringLiteral("65436")}};
    for (int n = 0; n < rows.size(); ++n) {
        QVERIFY(sensor()->sensorParameter(n) != rows[n].stored);
        form.ui.txtsetValue.at(n)->setText(rows[n].entry);
        const int before = w.judged.size();
        cmdSet_Click(form, n);
        QVERIFY(waitUntil([&] { return w.judged.size() > before; }, Deadline));
        const Transaction& echo = w.judged.at(before);
        // The window takes the echo from its sixth byte on; all eight come together as a rule.
        QVERIFY2(echo.reply.size() >= 6 && echo.request.startsWith(echo.reply),
                 qPrintable(QString::fromLatin1(echo.reply.toHex(' '))));
        QCOMPARE(sensor()->sensorParameter(n), rows[n].stored);
    }
    for (int n = 0; n < rows.size(); ++n) {
        form.ui.txtsetValue.at(n)->setText(QString());
        const int before = w.judged.size();
        cmdREADS_Click(form, n);
        QVERIFY(waitUntil([&] { return w.judged.size() > before; }, Deadline));
        const Transaction& read = w.judged.at(before);
        QCOMPARE(read.reading.verdict, Verdict::Ok);
        QCOMPARE(int(read.reading.registers.value(0)), rows[n].stored);
        QCOMPARE(form.ui.txtsetValue.at(n)->text(), rows[n].shown);
    }
    QVERIFY(w.boxes.texts().isEmpty());
}

// ppmscope-cli read with --port naming the server: the value it prints is the sensor's.
void TestSer2net::cliReadsThroughTheServer() {
    QFETCH(bool, rfc2217);
    QVERIFY(startServer(rfc2217));
    SensorTraffic traffic(sensor());
    QTemporaryDir config;
    const ProgramRun cli = runProgram(QStringLiteral(PPM_CLI_BINARY),
                                      {"--config-dir", config.path(), "--port", url(), "--baud",
                                       "19200", "--format", "json", "read"},
                                      CliDeadline);
    const QString& out = cli.out;
    const QString& err = cli.err;
    QVERIFY2(cli.status == 0, qPrintable(err));
    QVERIFY2(err.isEmpty(), qPrintable(err));
    QVERIFY(waitUntil([&] { return traffic.replies.size() == 1; }, Deadline));

    QJsonParseError error;
    const QJsonObject reading = QJsonDocument::fromJson(out.toUtf8(), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(reading.value("verdict").toString(), QStringLiteral("ok"));
    QCOMPARE(reading.value("port").toString(), url());
    QCOMPARE(reading.value("co2_ppm").toInt(-1), co2Of(traffic.replies.first()));
    // --baud reached the sensor's line over RFC 2217; a raw line keeps the server's rate.
    QCOMPARE(sensor()->lineBaud(), rfc2217 ? 19200 : 9600);
}

// ppmscope-cli read --repeat 0 --interval 0 through the server, which is killed mid-poll and
// started again on the same port: one report of the loss, no rows (and no flood of
// messages) while it is gone, one word that it is back, and rows again, each with the time
// it was read.
void TestSer2net::cliLostServerIsOneEvent() {
    QFETCH(bool, rfc2217);
    QVERIFY(startServer(rfc2217));
    const quint16 port = server_->port();
    QTemporaryDir config;
    QProcess cli;
    QString out;
    QString err;
    connect(&cli, &QProcess::readyReadStandardOutput, this,
            [&] { out += QString::fromUtf8(cli.readAllStandardOutput()); });
    connect(&cli, &QProcess::readyReadStandardError, this,
            [&] { err += QString::fromUtf8(cli.readAllStandardError()); });
    cli.start(QStringLiteral(PPM_CLI_BINARY),
              {"--config-dir", config.path(), "--port", url(), "--baud", "19200", "--timeout",
               "300", "--format", "csv", "read", "--repeat", "0", "--interval", "0"});
    QVERIFY(cli.waitForStarted(Deadline));
    QTRY_VERIFY_WITH_TIMEOUT(out.count(QLatin1String("\"ok\"")) >= 5, CliDeadline);

    server_->kill();
    QTRY_VERIFY_WITH_TIMEOUT(err.contains(QLatin1String("Server closed the connection")) ||
                                 err.contains(QLatin1String("the line is lost")),
                             CliDeadline);
    // A reply on its way when the signal was sent may still have come: the server is surely
    // gone once the loss is told.
    const QDateTime killed = QDateTime::currentDateTimeUtc();
    const qsizetype linesAtLoss = out.count(QLatin1Char('\n'));
    // Gone for a while: the command line tries to connect again, doubling its wait.
    QTest::qWait(2000);
    QCOMPARE(out.count(QLatin1Char('\n')), linesAtLoss);

    QString why;
    QVERIFY2(server_->start(sensor()->slavePath(), rfc2217, &why, port), qPrintable(why));
    QTRY_VERIFY_WITH_TIMEOUT(err.contains(QLatin1String("the line is back")), CliDeadline);
    const qsizetype okAtReturn = out.count(QLatin1String("\"ok\""));
    QTRY_VERIFY_WITH_TIMEOUT(out.count(QLatin1String("\"ok\"")) >= okAtReturn + 5, CliDeadline);
    ::kill(pid_t(cli.processId()), SIGINT);
    QVERIFY(cli.waitForFinished(CliDeadline));
    out += QString::fromUtf8(cli.readAllStandardOutput());
    err += QString::fromUtf8(cli.readAllStandardError());

    QCOMPARE(err.count(QLatin1String("Server closed the connection")) +
                 err.count(QLatin1String("the line is lost")),
             1);
    QCOMPARE(err.count(QLatin1String("the line is back")), 1);
    // The loss, the return and the summary at the end: nothing per failed attempt.
    QVERIFY2(err.count(QLatin1Char('\n')) <= 4, qPrintable(err));
    QVERIFY2(!out.contains(QLatin1String("no_reply")), qPrintable(out.left(2000)));

    // Every row the time it was read: rising, none frozen, those after the return later than
    // the server's end.
    QStringList rows = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList header = rows.takeFirst().remove(QLatin1Char('"')).split(QLatin1Char(','));
    const qsizetype timeColumn = header.indexOf(QStringLiteral("time"));
    QVERIFY2(timeColumn >= 0, qPrintable(header.join(QLatin1Char(','))));
    QList<QDateTime> times;
    for (const QString& row : rows) {
        QString field = row.split(QLatin1Char(',')).value(timeColumn);
        field.remove(QLatin1Char('"'));
        const QDateTime at = QDateTime::fromString(field, Qt::ISODateWithMs);
        QVERIFY2(at.isValid(), qPrintable(row));
        times << at;
    }
    for (qsizetype i = 1; i < times.size(); ++i)
        QVERIFY2(times[i] >= times[i - 1], qPrintable(rows[i]));
    const qsizetype before = linesAtLoss - 1; // rows before the loss, the header not counted
    QVERIFY(before >= 5 && times.size() > before);
    QVERIFY(times.first() < times.at(before - 1));
    QVERIFY2(times.at(before - 1) <= killed, qPrintable(rows.at(before - 1)));
    QVERIFY2(times.at(before) > killed, qPrintable(rows.at(before)));
}

QTEST_MAIN(TestSer2net)
#include "test_ser2net.moc"
