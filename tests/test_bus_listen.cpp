// The bus monitor on a real bus: three pseudo-terminals joined (tests/support/busfixture.h),
// the virtual sensors on one, a master on the second (this tool's own Line, and mbpoll where it
// is installed), the monitor on the third. What the monitor hears must be what the master
// logged, and the monitor's side must never have written a byte.
#include "busfixture.h"
#include "busmonitor.h"
#include "eventwait.h"
#include "frame.h"
#include "line.h"
#include "networktest.h"
#include "portmap.h"
#include "programrun.h"
#include "protocol.h"
#include "qtserialcontrol.h"
#include "routedserialcontrol.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>
#include <csignal>

namespace {

// Three sensors; their bytes leave at the pace of `baud` (0: as fast as the relay carries them).
SimConfig busSensors(int baud = 0) {
    SimConfig c;
    c.baud = baud;
    // Only 1, 2 and 3 exist; the tests use 7, 8 and 9 as addresses where nobody answers.
    c.sensors = {SimSensor{1}, SimSensor{2}, SimSensor{3}};
    return c;
}

// A local port opened on a device path at 9600 8N1.
struct Port {
    // Must stay above serial, which is built from it.
    std::shared_ptr<PortMap> map = std::make_shared<PortMap>([] { return QStringList(); });
    QtSerialControl serial{map};
    // Stops at the first step that fails. The override has to come first, since it is what leads
    // the name COM1 to the path.
    bool open(const QString& path) {
        map->setOverride(1, path);
        return serial.setTarget(QStringLiteral("COM1")) &&
               serial.setSettings(QStringLiteral("9600,N,8,1")) && serial.setPortOpen(true);
    }
};

} // namespace

class TestBusListen : public QObject {
    Q_OBJECT
private slots:
    void heardAsTheLineLogged();
    void heardAsMbpollPolled();
    void heardThroughANetworkLine_data();
    void heardThroughANetworkLine();
    void commandLineMonitor_data();
    void commandLineMonitor();
};

// Sends a mixed list of requests through a Line and compares, entry by entry, what the Line logged
// with what the monitor made of the bytes alone. Both sides use the same 1000 ms reply timeout, so
// they should agree on when a request has gone unanswered.
void TestBusListen::heardAsTheLineLogged() {
    // The sensors' bytes one by one at 9600 baud: the silences between frames are real.
    BusFixture bus(busSensors(9600));
    QString why;
    QVERIFY2(bus.start(&why), qPrintable(why));
    Port masterPort, listenerPort;
    QVERIFY(masterPort.open(bus.masterPath()));
    QVERIFY(listenerPort.open(bus.listenerPath()));
    Line line(&masterPort.serial);
    line.setTimeoutMs(1000);
    BusMonitor monitor(&listenerPort.serial);
    monitor.setReplyTimeoutMs(1000);
    // Started before the first request; the lists are compared by index, so one missed frame would
    // shift all that follow.
    QVERIFY(monitor.start());
    QList<Transaction> logged, heard;
    connect(&line.feed(), &TransactionFeed::finished, [&](const Transaction& t) { logged << t; });
    connect(&monitor.feed(), &TransactionFeed::finished, [&](const Transaction& t) { heard << t; });

    const QList<QByteArray> requests{
        requestFrame(1, 3, 0, 7),
        requestFrame(2, 3, 0, 2),
        requestFrame(3, 3, 4, 1),
        requestFrame(9, 3, 0, 2),      // nobody at 9
        requestFrame(2, 3, 0x4000, 8), // more than the sensor gives: refused
        requestFrame(1, 6, modbus::RegAlarm, 1500),
        requestFrame(0, 6, modbus::RegAlarm, 1600), // broadcast: nobody answers
        requestFrame(3, 3, 0, 2)};
    for (const QByteArray& r : requests)
        line.submit(r);
    // The Line works through the list in turn, including a full timeout for the silent address,
    // hence the long limit.
    QTRY_COMPARE_WITH_TIMEOUT(logged.size(), requests.size(), 30000);
    // The monitor gets time of its own, as it may close its last transaction after the master has.
    QTRY_COMPARE_WITH_TIMEOUT(heard.size(), requests.size(), 5000);
    monitor.stop();
    for (qsizetype i = 0; i < requests.size(); ++i) {
        const Transaction& m = logged.at(i);
        const Transaction& h = heard.at(i);
        QCOMPARE(h.request, m.request);
        QCOMPARE(h.origin, Origin::Listen);
        QCOMPARE(verdictKey(h.reading.verdict), verdictKey(m.reading.verdict));
        QCOMPARE(h.reading.registers, m.reading.registers);
    }
    // Fixed expectations besides the comparison: if both sides misjudged a frame in the same way,
    // the loop above would not notice. Index 3 is the request to 9, index 4 the read of eight
    // registers at 0x4000.
    QCOMPARE(verdictKey(heard.at(3).reading.verdict), QStringLiteral("no_reply"));
    QCOMPARE(verdictKey(heard.at(4).reading.verdict), QStringLiteral("exception"));
    // Shows that the counters do count, which gives the zero for the listener its meaning.
    QVERIFY(bus.written(BusFixture::Master) > 0);
    QVERIFY(bus.written(BusFixture::Sensors) > 0);
    QCOMPARE(bus.written(BusFixture::Listener), quint64(0));
}

// The same check against a master that shares no code with this tool: the values mbpoll prints
// must equal the registers the monitor read off the bus.
void TestBusListen::heardAsMbpollPolled() {
    const QString mbpoll = QStandardPaths::findExecutable(QStringLiteral("mbpoll"));
    if (mbpoll.isEmpty()) QSKIP("mbpoll is not installed (scripts/deps.sh installs it)");
    BusFixture bus(busSensors());
    QString why;
    QVERIFY2(bus.start(&why), qPrintable(why));
    Port listenerPort;
    QVERIFY(listenerPort.open(bus.listenerPath()));
    BusMonitor monitor(&listenerPort.serial);
    QVERIFY(monitor.start());
    QList<Transaction> heard;
    connect(&monitor.feed(), &TransactionFeed::finished, [&](const Transaction& t) { heard << t; });
    // Two holding registers from address 2, once; mbpoll counts registers from 1.
    const ProgramRun run = runProgram(
        mbpoll,
        {QStringLiteral("-m"), QStringLiteral("rtu"), QStringLiteral("-b"), QStringLiteral("9600"),
         QStringLiteral("-P"), QStringLiteral("none"), QStringLiteral("-a"), QStringLiteral("2"),
         QStringLiteral("-t"), QStringLiteral("4"), QStringLiteral("-r"), QStringLiteral("1"),
         QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-1"), bus.masterPath()},
        20000);
    QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
    QList<uint16_t> polled;
    // Takes the value from a line such as "[1]: 500"; the number in brackets is matched but not
    // used. A minus sign is allowed because a register may be printed as signed: -1 becomes 65535
    // again in the cast to uint16_t.
    static const QRegularExpression value(QStringLiteral("^\\[(\\d+)\\]:\\s+(-?\\d+)"));
    for (const QString& l : run.outLines()) {
        const auto m = value.match(l.trimmed());
        if (m.hasMatch()) polled << uint16_t(m.captured(2).toInt());
    }
    QCOMPARE(polled.size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(heard.size(), 1, 5000);
    const Transaction& t = heard.first();
    // Register 1 in mbpoll's counting is start address 0 in the frame.
    QCOMPARE(t.request, requestFrame(2, 3, 0, 2));
    QCOMPARE(verdictKey(t.reading.verdict), QStringLiteral("ok"));
    QCOMPARE(t.reading.registers, polled);
    QCOMPARE(bus.written(BusFixture::Listener), quint64(0));
}

void TestBusListen::heardThroughANetworkLine_data() {
    QTest::addColumn<bool>("rfc2217");
    QTest::newRow("tcp://") << false;
    QTest::newRow("rfc2217://") << true;
}

// Same comparison as on the local port, with the monitor reading through a RoutedSerialControl.
// Only the listener's end goes over the network; the master stays on its pseudo-terminal.
void TestBusListen::heardThroughANetworkLine() {
    // The listener's side of the bus behind ser2net: what it hears comes in the network's
    // bursts, frames told apart by their CRC.
    QFETCH(bool, rfc2217);
    if (Ser2netServer::binary().isEmpty())
        QSKIP("ser2net is not installed (Debian package ser2net; scripts/deps.sh installs it)");
    BusFixture bus(busSensors());
    QString why;
    QVERIFY2(bus.start(&why), qPrintable(why));
    Ser2netServer server;
    QVERIFY2(server.start(bus.listenerPath(), rfc2217, &why), qPrintable(why));
    auto map = std::make_shared<PortMap>([] { return QStringList(); });
    // The override takes a URL as it takes a device path elsewhere, so the rest of the setup still
    // speaks of COM1.
    map->setOverride(1, server.url());
    RoutedSerialControl network(map);
    QVERIFY(network.setTarget(QStringLiteral("COM1")));
    QVERIFY(network.setSettings(QStringLiteral("9600,N,8,1")));
    QVERIFY(network.setPortOpen(true));
    // Opening a network port returns before the connection stands, so success of setPortOpen() is
    // not enough. Starting the master earlier could lose the first frames.
    QVERIFY(waitUntil([&] { return !network.connecting(); }, 10000));
    // portOpen() may hold no value; that counts as closed here.
    QVERIFY(network.portOpen().value_or(false));
    BusMonitor monitor(&network);
    monitor.setReplyTimeoutMs(1000);
    QVERIFY(monitor.start());
    QList<Transaction> heard;
    connect(&monitor.feed(), &TransactionFeed::finished, [&](const Transaction& t) { heard << t; });

    Port masterPort;
    QVERIFY(masterPort.open(bus.masterPath()));
    Line line(&masterPort.serial);
    line.setTimeoutMs(1000);
    QList<Transaction> logged;
    connect(&line.feed(), &TransactionFeed::finished, [&](const Transaction& t) { logged << t; });
    const QList<QByteArray> requests{requestFrame(1, 3, 0, 7), requestFrame(2, 3, 0, 2),
                                     requestFrame(8, 3, 0, 2), requestFrame(3, 3, 0, 2)};
    for (const QByteArray& r : requests)
        line.submit(r);
    QTRY_COMPARE_WITH_TIMEOUT(logged.size(), requests.size(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(heard.size(), requests.size(), 5000);
    for (qsizetype i = 0; i < requests.size(); ++i) {
        QCOMPARE(heard.at(i).request, logged.at(i).request);
        QCOMPARE(verdictKey(heard.at(i).reading.verdict), verdictKey(logged.at(i).reading.verdict));
        QCOMPARE(heard.at(i).reading.registers, logged.at(i).reading.registers);
    }
    monitor.stop();
    // Counted at the bus, behind ser2net, so it covers the network path as well as the monitor
    // itself.
    QCOMPARE(bus.written(BusFixture::Listener), quint64(0));
}

void TestBusListen::commandLineMonitor_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("interrupted"); // ended by SIGINT rather than --duration
    QTest::newRow("csv, for a duration") << "csv" << false;
    QTest::newRow("json, interrupted") << "json" << true;
}

// Runs the command line's monitor as a separate process while this thread polls as master, then
// checks the exit, the rows and the summary. The two rows differ in format and in how the run
// ends.
void TestBusListen::commandLineMonitor() {
    QFETCH(QString, format);
    QFETCH(bool, interrupted);
    BusFixture bus(busSensors());
    QString why;
    QVERIFY2(bus.start(&why), qPrintable(why));
    Port masterPort;
    QVERIFY(masterPort.open(bus.masterPath()));
    Line line(&masterPort.serial);
    // The same 600 ms as the program's --timeout, so both give up on the silent address alike.
    line.setTimeoutMs(600);
    QList<Transaction> logged;
    connect(&line.feed(), &TransactionFeed::finished, [&](const Transaction& t) { logged << t; });
    // The monitor runs as a program of its own; the master polls meanwhile, in this thread.
    QStringList args{
        QStringLiteral("--port"),  bus.listenerPath(),          QStringLiteral("--timeout"),
        QStringLiteral("600"),     QStringLiteral("--format"),  format,
        QStringLiteral("monitor"), QStringLiteral("--sensors"), QStringLiteral("1,2")};
    // Has to outlast the polling below, including the timeout at address 7; otherwise rows would
    // be missing.
    if (!interrupted) args << QStringLiteral("--duration") << QStringLiteral("8");
    QProcess cli;
    cli.start(QStringLiteral(PPM_CLI_BINARY), args);
    QVERIFY(cli.waitForStarted(10000));
    QByteArray said; // standard error: "listening to ...; nothing is sent" once it is
    // Polling waits for this message, as anything sent earlier might go unheard. The text can
    // arrive in pieces, so each try adds to what was read before.
    QTRY_VERIFY_WITH_TIMEOUT((said += cli.readAllStandardError()).contains("nothing is sent"),
                             10000);
    const QList<QByteArray> requests{requestFrame(1, 3, 0, 7), requestFrame(2, 3, 0, 2),
                                     requestFrame(7, 3, 0, 2),                    // nobody
                                     requestFrame(0, 6, modbus::RegAlarm, 1900)}; // broadcast
    for (const QByteArray& r : requests)
        line.submit(r);
    QTRY_COMPARE_WITH_TIMEOUT(logged.size(), requests.size(), 20000);
    QByteArray out;
    // An interrupt ends the listening at once, so the four rows, one line each, must be out first.
    if (interrupted) {
        // Every row out before the interrupt: the broadcast's is the last.
        QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput()).count('\n') >= 4, 10000);
        ::kill(pid_t(cli.processId()), SIGINT);
    }
    QVERIFY(cli.waitForFinished(20000));
    // The program has to handle SIGINT itself: a process killed by the signal would be reported as
    // CrashExit.
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 0);
    // Adds to what was already read before the interrupt; reading a QProcess channel removes the
    // data from it.
    out += cli.readAllStandardOutput();
    const QStringList lines = QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString err = QString::fromUtf8(said + cli.readAllStandardError());
    // The header or the summary is taken off below, which must leave exactly one row per request.
    QStringList rows = lines;
    if (format == QLatin1String("csv")) {
        // Trimmed because splitting at the newline would leave a carriage return at the end of the
        // line.
        QVERIFY2(rows.takeFirst().trimmed().endsWith(QLatin1String("\"request\",\"values\"")),
                 qPrintable(lines.join('\n')));
        // For CSV the summary is looked for on standard error, which keeps the table on standard
        // output free of other lines.
        QVERIFY2(err.contains(QLatin1String("loss_pct")), qPrintable(err)); // the summary
    } else {
        // The summary's objects come last, one per address and one of the noise.
        QStringList summary;
        // Works from the end backwards; prepending restores the printed order, on which the
        // indexes below rely.
        while (!rows.isEmpty() && rows.last().contains(QLatin1String("\"summary\":true")))
            summary.prepend(rows.takeLast());
        QCOMPARE(summary.size(), 5); // addresses 0, 1, 2 and 7, and the noise
        QVERIFY2(summary.at(3).contains(QLatin1String("\"address\":7")), qPrintable(summary.at(3)));
        // One request went to 7 and none was answered, so one of one is lost.
        QVERIFY2(summary.at(3).contains(QLatin1String("\"loss_pct\":100.0")),
                 qPrintable(summary.at(3)));
        // Every byte heard found its place in a frame.
        QVERIFY2(summary.at(4).contains(QLatin1String("\"noise_bytes\":0")),
                 qPrintable(summary.at(4)));
    }
    QCOMPARE(rows.size(), requests.size());
    // Includes the delimiters of the format, so "ok" matches only as a whole field and not as part
    // of another text.
    auto verdict = [&](const char* v) {
        return format == QLatin1String("csv")
                   ? QStringLiteral(",\"%1\",").arg(QLatin1String(v))
                   : QStringLiteral("\"verdict\":\"%1\"").arg(QLatin1String(v));
    };
    QVERIFY2(rows.at(0).contains(verdict("ok")), qPrintable(rows.at(0)));
    // The space after the number is part of the match: without it, 50 would also be found in 500.
    QVERIFY2(rows.at(0).contains(
                 QStringLiteral("co2_ppm=%1 ").arg(logged.at(0).reading.registers.first())),
             qPrintable(rows.at(0)));
    QVERIFY2(rows.at(1).contains(verdict("ok")), qPrintable(rows.at(1)));
    QVERIFY2(rows.at(2).contains(verdict("no_reply")), qPrintable(rows.at(2)));
    QVERIFY2(rows.at(3).contains(verdict("broadcast")), qPrintable(rows.at(3)));
    // 2566 is modbus::RegAlarm in decimal, and 1900 the value sent above.
    QVERIFY2(
        rows.at(3).contains(QLatin1String("write single register start=2566 value=1900 broadcast")),
        qPrintable(rows.at(3)));
    QCOMPARE(bus.written(BusFixture::Listener), quint64(0));
}

QTEST_GUILESS_MAIN(TestBusListen)
#include "test_bus_listen.moc"
