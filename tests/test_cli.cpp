// ppmscope-cli end to end: the program started on its own, talking to the ppmscope-sim
// program over a real pseudo-terminal; every command, every output format and every exit
// status, and the promise that the program links no GUI library.
#include "judge.h"
#include "programrun.h"
#include "pty.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>

namespace {

// In milliseconds. The waits return as soon as their condition holds, so a larger value slows down
// failing runs and not passing ones.
constexpr int Deadline = 10000; // a program started and done, on a busy host

// The order is part of what is tested: the CSV header has to equal this list, and the JSON fields
// have to appear in the same order. Most tests look a column up by name, but
// lateReplyIsMarkedLate() uses positions 6 to 9 directly (registers, co2_ppm, verdict, reply_ms),
// so a column inserted before them needs a change there.
const QStringList RecordColumns{"time",     "elapsed_s", "port",      "address",
                                "function", "start",     "registers", "co2_ppm",
                                "verdict",  "reply_ms",  "old_value", "new_value"};

using Result = ProgramRun;

// The fields of a CSV line from libcsv: every field quoted, "" inside for a quote.
QStringList csvFields(QString line) {
    // Drops the line end, so that the last field's closing quote stands at the end of the string,
    // where the pattern expects a comma or the end.
    line = line.trimmed();
    QStringList fields;
    // Group 1 is the inside of one quoted field: characters other than a quote, or a doubled
    // quote. The line "a""b","3" gives the fields a"b and 3, and "" gives an empty string, so
    // empty columns keep their position. A field without quotes is not matched, which shows up as
    // a wrong number of fields.
    static const QRegularExpression field(QStringLiteral("\"((?:[^\"]|\"\")*)\"(,|$)"));
    auto it = field.globalMatch(line);
    while (it.hasNext())
        fields << it.next().captured(1).replace(QStringLiteral("\"\""), QStringLiteral("\""));
    return fields;
}

} // namespace

// Qt Test calls init() and cleanup() around each test function and each data row, so no files,
// simulator or sensor address carry over. Two kinds of far end are used. With startSim() the
// simulator program answers, and run(onSim(...)) blocks until the command line program is done.
// With startOn() the test itself holds the other end of a PtyPair or a TCP server and plays the
// sensor, so the program has to run alongside. Both ways point --config-dir at the test's own
// folder, which keeps settings saved on the host out of the results.
class TestCli : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void linksNoGuiLibrary();
    void versionAndHelp();
    void usageErrors_data();
    void usageErrors();
    void readFormats_data();
    void readFormats();
    void readRepeatsWithSummary();
    void interruptedReadEndsCleanly_data();
    void interruptedReadEndsCleanly();
    void failures_data();
    void failures();
    void retriesRepeatTheRequest();
    void unopenablePort_data();
    void unopenablePort();
    void verboseNamesThePathAsGiven();
    void portFromCommSetAndCommPorts();
    void portsListsMappedDevices();
    void paramGet_data();
    void paramGet();
    void paramSetReadsBack_data();
    void paramSetReadsBack();
    void paramSetOnTheWire_data();
    void paramSetOnTheWire();
    void addressGet();
    void addressSetMovesTheSensor();
    void addressSetRefusesATakenAddress();
    void addressSetWithoutSensorAtPresentAddress();
    void builtInVirtualSensor();
    void scanFindsTheBus_data();
    void scanFindsTheBus();
    void scanListsALateSensorAtItsAddress();
    void scanWithNobodyOnTheLine();
    void identifyFindsALoneSensor();
    void interruptedScanEndsCleanly();
    void scriptedSensor_data();
    void scriptedSensor();
    void lateReplyIsMarkedLate_data();
    void lateReplyIsMarkedLate();
    void secondAnswerToAddressRead_data();
    void secondAnswerToAddressRead();
    void addressGetOnABusOfTwo();
    void lostLineIsOneEvent();
    void serverClosesAtOnce();
    void lostNetworkLineComesBack();

private:
    // Starts ppmscope-sim unpaced on a link in the test's folder; false when it did not come up.
    bool startSim(const QStringList& extra = {});
    // Starts the program and waits for its end. Unsuitable where the test has to answer the
    // program's requests itself; startOn() is for that.
    Result run(const QStringList& args);
    // args with --port at the running sim and --config-dir of the test's own folder.
    QStringList onSim(const QStringList& args) const;
    // Starts the program on a device with the test's folder and a reply timeout.
    bool startOn(QProcess& p, const QString& device, int timeoutMs, const QStringList& args);

    // Holds the simulator's link and the configuration files a test writes. Created by init() and
    // deleted with its contents by cleanup().
    std::unique_ptr<QTemporaryDir> dir_;
    // Null in tests that do not call startSim(); cleanup() checks for that.
    std::unique_ptr<QProcess> sim_;
    // Path of the link to the simulator's pseudo-terminal, set by startSim(). onSim() uses it, so
    // startSim() has to come first.
    QString link_;
};

// A new folder for each row. Without it a comm.set or comm.ports left by one test would change
// which port another one opens.
void TestCli::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

// Runs after a failed test too. The simulator is stopped before the folder goes, because its link
// lies in that folder. terminate() asks it to end; should it still run after the deadline, the
// QProcess destructor kills it.
void TestCli::cleanup() {
    if (sim_) {
        sim_->terminate();
        sim_->waitForFinished(Deadline);
        sim_.reset();
    }
    dir_.reset();
}

// Returns true once the simulator has printed its link path, which means the line can be opened.
// Callers wrap it in QVERIFY, so a simulator that does not come up ends the test here and not with
// a misleading error from the command line program.
bool TestCli::startSim(const QStringList& extra) {
    link_ = dir_->filePath(QStringLiteral("co2"));
    sim_ = std::make_unique<QProcess>();
    // Messages of the simulator go to the test's own error output, where they can be read next to
    // a failure; standard output remains for the line awaited below.
    sim_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The extra arguments come last so that a test can give its own --baud after the default 0, as
    // those that need a paced line do.
    sim_->start(QStringLiteral(PPM_SIM_BINARY),
                QStringList{"--link", link_, "--baud", "0"} + extra);
    if (!sim_->waitForStarted(Deadline)) return false;
    QSignalSpy ready(sim_.get(), &QProcess::readyReadStandardOutput);
    // canReadLine() is tested before waiting, so output that has already arrived is not waited for
    // again, and half a line leads to another wait. Silence for a whole deadline gives false.
    while (!sim_->canReadLine())
        if (!ready.wait(Deadline)) return false;
    // The first line has to be exactly the path asked for; another message in its place counts as
    // a failed start.
    return QString::fromLocal8Bit(sim_->readLine()).trimmed() == link_;
}

Result TestCli::run(const QStringList& args) {
    return runProgram(QStringLiteral(PPM_CLI_BINARY), args, Deadline);
}

// Options that hold for the whole program go in front and the command with its own options
// follows. onSim({"read"}) gives --port, the link, --config-dir, the folder, read.
QStringList TestCli::onSim(const QStringList& args) const {
    return QStringList{"--port", link_, "--config-dir", dir_->path()} + args;
}

// Returns as soon as the program has started, because it will wait for replies that the calling
// test still has to write. The QProcess belongs to the caller, who connects its spies beforehand
// and checks the exit itself.
bool TestCli::startOn(QProcess& p, const QString& device, int timeoutMs, const QStringList& args) {
    p.start(QStringLiteral(PPM_CLI_BINARY),
            QStringList{"--port", device, "--config-dir", dir_->path(), "--timeout",
                        QString::number(timeoutMs)} +
                args);
    return p.waitForStarted(Deadline);
}

// ldd also lists libraries that other libraries pull in, so a GUI library that arrives indirectly
// is found as well.
void TestCli::linksNoGuiLibrary() {
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {QStringLiteral(PPM_CLI_BINARY)});
    QVERIFY(ldd.waitForFinished(Deadline));
    const QString libraries = QString::fromLocal8Bit(ldd.readAllStandardOutput());
    // The two expected libraries are checked first: they show that ldd produced a real list. On
    // empty output the two negative checks below would pass without meaning anything.
    QVERIFY2(libraries.contains(QLatin1String("libQt6Core.so")), qPrintable(libraries));
    QVERIFY2(libraries.contains(QLatin1String("libQt6SerialPort.so")), qPrintable(libraries));
    QVERIFY2(!libraries.contains(QLatin1String("libQt6Gui")), qPrintable(libraries));
    QVERIFY2(!libraries.contains(QLatin1String("libQt6Widgets")), qPrintable(libraries));
}

void TestCli::versionAndHelp() {
    const Result version = run({"--version"});
    QCOMPARE(version.status, 0);
    // Adjacent literals are joined by the compiler, so PPM_PROJECT_VERSION has to be defined as a
    // quoted string.
    QCOMPARE(version.out, QStringLiteral("ppmscope-cli " PPM_PROJECT_VERSION "\n"));
    QVERIFY(version.err.isEmpty());
    const Result help = run({"--help"});
    QCOMPARE(help.status, 0);
    QVERIFY(help.out.startsWith(QLatin1String("Usage: ppmscope-cli")));
    // Commands, options and the section on exit statuses that the help text has to mention. The
    // word itself is the failure message, so the one that is missing is named.
    for (const char* word :
         {"ports", "read", "param get", "param set", "address get", "address set", "scan",
          "identify", "--bauds", "--retries", "--late-guard-ms", "--echo", "--format", "--framing",
          "--framings", "--rs485", "--gap-ms", "Exit status"})
        QVERIFY2(help.out.contains(QLatin1String(word)), word);
}

// One faulty command line per row, with a piece of the message it must cause. The pieces name the
// option or the permitted range, so a row fails if the program stops for a different reason than
// the one meant. Numeric limits are tried just outside their edge, for example address 0 and 248
// around 1 to 247, or count 0 and 126.
void TestCli::usageErrors_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("says"); // a piece of the one error line

    QTest::newRow("no command") << QStringList{} << "no command";
    QTest::newRow("unknown command") << QStringList{"fetch"} << "unknown command";
    QTest::newRow("unknown option") << QStringList{"--colour", "read"} << "unknown option";
    QTest::newRow("option without value") << QStringList{"read", "--port"} << "--port";
    QTest::newRow("address 0") << QStringList{"--address", "0", "read"} << "--address";
    QTest::newRow("address 248") << QStringList{"--address", "248", "read"} << "--address";
    QTest::newRow("timeout not a number") << QStringList{"--timeout", "x", "read"} << "--timeout";
    QTest::newRow("negative retries") << QStringList{"--retries", "-1", "read"} << "--retries";
    QTest::newRow("late guard -1")
        << QStringList{"--late-guard-ms", "-1", "read"}
        << "--late-guard-ms wants a whole number from 0 to 600000, not \"-1\"";
    QTest::newRow("late guard not a number")
        << QStringList{"--late-guard-ms", "soon", "read"} << "--late-guard-ms wants";
    QTest::newRow("late guard without value")
        << QStringList{"read", "--late-guard-ms"} << "--late-guard-ms wants a value";
    QTest::newRow("echo yes") << QStringList{"--echo", "yes", "read"}
                              << "--echo wants auto, on or off, not \"yes\"";
    QTest::newRow("echo without value") << QStringList{"read", "--echo"} << "--echo wants a value";
    QTest::newRow("framing 8E2") << QStringList{"--framing", "8E2", "read"}
                                 << "--framing wants 8N1, 8E1, 8O1 or 8N2, not \"8E2\"";
    // The two spellings differ only in case and count as the same framing, so this is a
    // repetition.
    QTest::newRow("framing twice in a scan")
        << QStringList{"scan", "--framings", "8N1,8n1"} << "--framings wants framings";
    QTest::newRow("framings outside a scan")
        << QStringList{"read", "--framings", "8N1,8E1"} << "--framings belongs to the scan";
    QTest::newRow("rs485 unknown mode")
        << QStringList{"--rs485", "rts", "read"} << "--rs485 wants MODE[,before=MS][,after=MS]";
    // 200 ms is above the limit of 100 that the message states; the mode itself is a known one.
    QTest::newRow("rs485 delay too long")
        << QStringList{"--rs485", "rts-on-send,before=200", "read"}
        << "before wants milliseconds from 0 to 100";
    QTest::newRow("gap -1") << QStringList{"--gap-ms", "-1", "read"}
                            << "--gap-ms wants a whole number from 0 to 10000";
    QTest::newRow("format xml") << QStringList{"--format", "xml", "read"} << "--format";
    QTest::newRow("baud 0") << QStringList{"--baud", "0", "read"} << "--baud";
    QTest::newRow("function 6") << QStringList{"read", "--function", "6"} << "--function";
    QTest::newRow("count 0") << QStringList{"read", "--count", "0"} << "--count";
    QTest::newRow("count 126") << QStringList{"read", "--count", "126"} << "--count";
    QTest::newRow("start past 65535") << QStringList{"read", "--start", "65536"} << "--start";
    QTest::newRow("negative interval") << QStringList{"read", "--interval", "-5"} << "--interval";
    QTest::newRow("read with an argument") << QStringList{"read", "7"} << "read wants";
    // --count is a known option, but it has no meaning for param get. It has to be refused and not
    // silently ignored.
    QTest::newRow("read option elsewhere")
        << QStringList{"param", "get", "0", "--count", "2"} << "belongs to the read command";
    QTest::newRow("param without verb") << QStringList{"param"} << "get or set";
    QTest::newRow("param index 3") << QStringList{"param", "get", "3"} << "INDEX";
    QTest::newRow("param get without index") << QStringList{"param", "get"} << "param get INDEX";
    QTest::newRow("factor above 5") << QStringList{"param", "set", "0", "5.1"}
                                    << "scale factor wants a number from 0.2000 to "
                                       "5.0000";
    // -1 scaled by 10000 is -10000, which as an unsigned 16-bit value would be 55536. The range
    // has to be checked on the number before it is turned into a register value.
    QTest::newRow("factor -1 never wraps")
        << QStringList{"param", "set", "0", "-1"} << "scale factor wants a number from 0.2000";
    QTest::newRow("factor 0") << QStringList{"param", "set", "0", "0"} << "from 0.2000 to 5.0000";
    QTest::newRow("value not a number")
        << QStringList{"param", "set", "1", "abc"} << "offset wants a number from 0 to 1400";
    QTest::newRow("value too big")
        << QStringList{"param", "set", "1", "70000"} << "offset wants a number from 0 to 1400";
    // Modulo 65536 this is 1, a valid offset, so a check made after the conversion would let it
    // through.
    QTest::newRow("offset -65535 never wraps to 1")
        << QStringList{"param", "set", "1", "-65535"} << "from 0 to 1400";
    QTest::newRow("value wraps to 65536") << QStringList{"param", "set", "2", "-0.2"}
                                          << "alarm value wants a number from 0 to "
                                             "65535";
    // One more than the largest value a 16-bit register holds. --raw lifts the limits of the
    // parameter, not those of the register.
    QTest::newRow("raw beyond a register")
        << QStringList{"param", "set", "1", "--raw", "65536"} << "--raw wants a register value";
    QTest::newRow("raw negative") << QStringList{"param", "set", "1", "--raw", "-1"}
                                  << "--raw wants a register value";
    // A value and --raw together leave open which one is meant, so the message shows the form to
    // use.
    QTest::newRow("raw and a value")
        << QStringList{"param", "set", "1", "5", "--raw", "5"} << "param set INDEX --raw N";
    QTest::newRow("unknown scheme")
        << QStringList{"--port", "foo://bar", "read"} << "--port foo://bar: unknown kind of line";
    QTest::newRow("raw with param get")
        << QStringList{"param", "get", "1", "--raw", "5"} << "--raw belongs to the param set";
    QTest::newRow("address set 0") << QStringList{"address", "set", "0"} << "NEW";
    QTest::newRow("address set 248") << QStringList{"address", "set", "248"} << "NEW";
    // The present address is 4 as given by --address, so the change would do nothing and is
    // refused as a usage error.
    QTest::newRow("address set to itself")
        << QStringList{"--address", "4", "address", "set", "4"} << "already";
    QTest::newRow("address get with argument")
        << QStringList{"address", "get", "1"} << "address get";
    QTest::newRow("scan from above to")
        << QStringList{"scan", "--from", "20", "--to", "10"} << "--from 20 is above --to 10";
    QTest::newRow("scan to 248") << QStringList{"scan", "--to", "248"} << "--to";
    QTest::newRow("bauds not rates") << QStringList{"scan", "--bauds", "9600,fast"} << "--bauds";
    QTest::newRow("bauds twice the same")
        << QStringList{"identify", "--bauds", "9600,9600"} << "--bauds";
    QTest::newRow("bauds empty") << QStringList{"scan", "--bauds", ""} << "--bauds";
    QTest::newRow("from with identify")
        << QStringList{"identify", "--from", "3"} << "belongs to the scan command";
    QTest::newRow("bauds with read") << QStringList{"read", "--bauds", "9600"} << "--bauds belongs";
    QTest::newRow("scan with an argument") << QStringList{"scan", "7"} << "scan wants";
    QTest::newRow("monitor framing 7N1")
        << QStringList{"monitor", "--framing", "7N1"} << "--framing wants 8N1, 8E1, 8O1 or 8N2";
    QTest::newRow("monitor duration negative")
        << QStringList{"monitor", "--duration", "-1"} << "--duration wants seconds";
    QTest::newRow("monitor sensors 248")
        << QStringList{"monitor", "--sensors", "1,248"} << "--sensors wants addresses 1..247";
    QTest::newRow("monitor with an argument") << QStringList{"monitor", "7"} << "monitor wants";
    QTest::newRow("duration with read")
        << QStringList{"read", "--duration", "5"} << "--duration belongs to the monitor command";
    QTest::newRow("COM0") << QStringList{"--port", "COM0", "read"} << "COM1";
    QTest::newRow("COM256") << QStringList{"--port", "COM256", "read"} << "COM255";
    QTest::newRow("simulate with a device path")
        << QStringList{"--simulate", "--port", "/dev/ttyS0", "read"} << "--simulate";
}

// No simulator is started and most rows name no port, so the mistake has to be found from the
// arguments alone. The promise to scripts is status 2, nothing on standard output and exactly one
// line on standard error.
void TestCli::usageErrors() {
    QFETCH(QStringList, args);
    QFETCH(QString, says);
    const Result r = run(QStringList{"--config-dir", dir_->path()} + args);
    QCOMPARE(r.status, 2);
    QVERIFY2(r.out.isEmpty(), qPrintable(r.out));
    QCOMPARE(r.errLines().size(), 1);
    QVERIFY2(r.err.startsWith(QLatin1String("ppmscope-cli: ")), qPrintable(r.err));
    QVERIFY2(r.err.contains(says), qPrintable(r.err));
}

void TestCli::readFormats_data() {
    QTest::addColumn<QString>("format");
    QTest::newRow("text") << "text";
    QTest::newRow("csv") << "csv";
    QTest::newRow("json") << "json";
}

// Each branch takes its format apart and fills f and registers; the checks at the end are then the
// same for the three formats. Counting the output lines first makes sure that nothing else is
// printed, such as a CSV header in text output.
void TestCli::readFormats() {
    QFETCH(QString, format);
    QVERIFY(startSim());
    // Seven registers, beginning at the default start 0. The virtual sensor refuses eight, as a
    // row of failures_data() shows.
    const Result r = run(onSim({"--format", format, "read", "--count", "7"}));
    QCOMPARE(r.status, 0);
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    const QStringList lines = r.outLines();

    QMap<QString, QString> f; // the record's fields as text
    QList<int> registers;
    if (format == QLatin1String("text")) {
        QCOMPARE(lines.size(), 1);
        // Anchored at both ends, so an added or reordered field fails. The address and the verdict
        // are fixed in the pattern; time, registers, CO2 and reply time are captured or matched by
        // shape.
        static const QRegularExpression shape(
            QStringLiteral("^time=(\\S+) address=1 registers=([0-9,]+) co2_ppm=(\\d+) "
                           "verdict=ok reply_ms=(\\d+\\.\\d{3})$"));
        const auto m = shape.match(lines.first());
        QVERIFY2(m.hasMatch(), qPrintable(lines.first()));
        f["time"] = m.captured(1);
        f["co2_ppm"] = m.captured(3);
        for (const QString& v : m.captured(2).split(QLatin1Char(',')))
            registers << v.toInt();
    } else if (format == QLatin1String("csv")) {
        QCOMPARE(lines.size(), 2);
        QCOMPARE(csvFields(lines.at(0)), RecordColumns);
        const QStringList values = csvFields(lines.at(1));
        QCOMPARE(values.size(), RecordColumns.size());
        // Fields are stored under the expected column names. That is valid because the header line
        // was compared with RecordColumns just before.
        for (int i = 0; i < values.size(); ++i)
            f[RecordColumns.at(i)] = values.at(i);
        for (const QString& v : f["registers"].split(QLatin1Char(' ')))
            registers << v.toInt();
        QCOMPARE(f["port"], link_);
        QCOMPARE(f["address"], QStringLiteral("1"));
        QCOMPARE(f["function"], QStringLiteral("3"));
        QCOMPARE(f["start"], QStringLiteral("0"));
        QCOMPARE(f["verdict"], QStringLiteral("ok"));
    } else {
        QCOMPARE(lines.size(), 1);
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(lines.first().toUtf8(), &error);
        QVERIFY2(doc.isObject(), qPrintable(error.errorString()));
        const QJsonObject o = doc.object();
        // QJsonObject hands out its keys sorted and not in the order of the text, so this
        // comparison covers only which names exist. The order is checked separately in the raw
        // line.
        QStringList keys = o.keys();
        QStringList expected = RecordColumns;
        keys.sort();
        expected.sort();
        QCOMPARE(keys, expected);
        // Field order as the record's columns.
        int last = -1;
        for (const QString& name : RecordColumns) {
            // The search includes the quotes and the colon, so it finds a key and not the same
            // word inside a value. An absent name gives -1, which is not above last and fails as
            // well.
            const int at = int(lines.first().indexOf(QLatin1Char('"') + name + "\":"));
            QVERIFY2(at > last, qPrintable(name));
            last = at;
        }
        QVERIFY(o["registers"].isArray());
        for (const QJsonValue& v : o["registers"].toArray()) {
            QVERIFY(v.isDouble());
            registers << v.toInt();
        }
        // Numbers have to be JSON numbers; a quoted "1" would pass a text comparison but fail
        // here.
        for (const char* number :
             {"elapsed_s", "address", "function", "start", "co2_ppm", "reply_ms"})
            QVERIFY2(o[QLatin1String(number)].isDouble(), number);
        QCOMPARE(o["address"].toInt(), 1);
        QCOMPARE(o["function"].toInt(), 3);
        QCOMPARE(o["start"].toInt(), 0);
        QCOMPARE(o["port"].toString(), link_);
        QCOMPARE(o["verdict"].toString(), QStringLiteral("ok"));
        f["time"] = o["time"].toString();
        f["co2_ppm"] = QString::number(o["co2_ppm"].toInt());
        QVERIFY(o["reply_ms"].toDouble() > 0);
    }
    QCOMPARE(registers.size(), 7);
    // The CO2 value is the first register read, without scaling, so the two have to be equal in
    // each format.
    QCOMPARE(f["co2_ppm"].toInt(), registers.first());
    // The virtual sensor's value varies, so a range is checked and not a number.
    QVERIFY2(registers.first() >= 300 && registers.first() <= 1800,
             qPrintable(QString::number(registers.first())));
    // In hundredths of a degree: the reading has to lie between 10.00 and 40.00.
    QVERIFY2(registers.at(2) > 1000 && registers.at(2) < 4000, "temperature x 100");
    QVERIFY2(QDateTime::fromString(f["time"], Qt::ISODateWithMs).isValid(), qPrintable(f["time"]));
}

// With an interval of 0 the next request follows without a pause. The rows go to standard output
// and the summary to standard error, so a reader of the JSON lines does not meet a line that is
// not JSON.
void TestCli::readRepeatsWithSummary() {
    QVERIFY(startSim());
    const Result r = run(onSim({"--format", "json", "read", "--repeat", "5", "--interval", "0"}));
    QCOMPARE(r.status, 0);
    QCOMPARE(r.outLines().size(), 5);
    // Below any real elapsed time, so the first row passes even at 0. Equal times are accepted,
    // since two readings can fall into the same step of the printed value.
    double elapsed = -1;
    for (const QString& line : r.outLines()) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        QCOMPARE(o["verdict"].toString(), QStringLiteral("ok"));
        QVERIFY(o["elapsed_s"].toDouble() >= elapsed);
        elapsed = o["elapsed_s"].toDouble();
    }
    QCOMPARE(r.errLines().size(), 1);
    static const QRegularExpression summary(
        QStringLiteral("^ppmscope-cli: 5 readings: 5 ok; reply time p50 \\d+\\.\\d{3} ms, p95 "
                       "\\d+\\.\\d{3} ms$"));
    QVERIFY2(summary.match(r.errLines().first()).hasMatch(), qPrintable(r.err));
}

// The first two rows interrupt a run that reads every 20 ms. The third one also shows that a
// signal ends a long pause: an hour's wait has to be over within the 10 s deadline.
void TestCli::interruptedReadEndsCleanly_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("interval");
    QTest::addColumn<int>("rowsBefore"); // rows read from the pipe before the signal
    QTest::newRow("SIGINT (Ctrl-C)") << int(SIGINT) << "20" << 3;
    QTest::newRow("SIGTERM") << int(SIGTERM) << "20" << 3;
    // An hour between readings: the first row reaches the pipe as it is read, not when the
    // next reading comes.
    QTest::newRow("each row as it is read") << int(SIGTERM) << "3600000" << 1;
}

// Sends the signal while the program is polling and expects an orderly end: a normal exit with
// status 0, the rows written so far, and a summary whose count agrees with them.
void TestCli::interruptedReadEndsCleanly() {
    QFETCH(int, signal);
    QFETCH(QString, interval);
    QFETCH(int, rowsBefore);
    QVERIFY(startSim());
    QProcess p;
    QSignalSpy output(&p, &QProcess::readyReadStandardOutput);
    QSignalSpy finished(&p, &QProcess::finished);
    p.start(QStringLiteral(PPM_CLI_BINARY),
            onSim({"read", "--repeat", "0", "--interval", interval}));
    QVERIFY(p.waitForStarted(Deadline));
    QByteArray out;
    // Counts line ends, not chunks, because one read from the pipe can carry several rows or a
    // part of one.
    while (out.count('\n') < rowsBefore) {
        QVERIFY(output.wait(Deadline));
        out += p.readAllStandardOutput();
    }
    // The spy is still empty, so the program was running when the rows arrived. It has not stopped
    // on its own after a few readings.
    QVERIFY(finished.isEmpty()); // 0 repeats until interrupted
    QCOMPARE(::kill(pid_t(p.processId()), signal), 0);
    QVERIFY(finished.wait(Deadline));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    // Rows may have been written between the last read and the signal. They are collected before
    // counting, or the comparison with the summary would be short.
    out += p.readAllStandardOutput();
    const int lines = int(out.count('\n'));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    static const QRegularExpression summary(
        QStringLiteral("^ppmscope-cli: (\\d+) readings: (\\d+) ok; reply time p50 [0-9.]+ ms, "
                       "p95 [0-9.]+ ms\n$"));
    const auto m = summary.match(err);
    QVERIFY2(m.hasMatch(), qPrintable(err));
    // The first number is the readings taken and the second the good ones; both have to equal the
    // rows on standard output, so a reading that was counted but not printed, or the reverse, is
    // noticed.
    QCOMPARE(m.captured(1).toInt(), lines);
    QCOMPARE(m.captured(2).toInt(), lines);
}

// Exit statuses by kind of failure: 4 when nothing answered, 5 when bytes came but were not a
// valid reply, 6 when the sensor answered with a Modbus exception. The two last rows disturb the
// line in ways the program has to cope with and expect status 0.
void TestCli::failures_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QStringList>("cliArgs");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("says");

    const QStringList read{"read"};
    QTest::newRow("silent sensor") << QStringList{"--fault", "silent"} << read << 4 << "no_reply"
                                   << "no reply from address 1";
    QTest::newRow("replies lost") << QStringList{"--fault", "no-reply"} << read << 4 << "no_reply"
                                  << "no reply";
    QTest::newRow("no sensor at the address")
        << QStringList{} << QStringList{"--address", "9", "read"} << 4 << "no_reply"
        << "no reply from address 9";
    QTest::newRow("bad crc") << QStringList{"--fault", "bad-crc"} << read << 5 << "bad_crc"
                             << "(bad_crc): the bytes do not check out; noise, a wrong baud rate";
    QTest::newRow("exception 2") << QStringList{"--fault", "exception", "--exception-code", "2"}
                                 << read << 6 << "exception"
                                 << "exception 2 (illegal data address)";
    // No fault is set here: the virtual sensor itself refuses more than seven registers.
    QTest::newRow("real exception: too many registers")
        << QStringList{} << QStringList{"read", "--count", "8"} << 6 << "exception"
        << "exception 3 (illegal data value)";
    // No exception code is passed to the simulator, and it answers with code 4. The row also shows
    // that param get reports failures in the same way as read.
    QTest::newRow("parameter read refused") << QStringList{"--fault", "exception"}
                                            << QStringList{"param", "get", "1"} << 6 << "exception"
                                            << "exception 4";
    QTest::newRow("address read, bad crc")
        << QStringList{"--fault", "bad-crc"} << QStringList{"address", "get"} << 5 << "bad_crc"
        << "the bytes do not check out";
    QTest::newRow("noise ahead is tolerated")
        << QStringList{"--fault", "garbage"} << read << 0 << "ok" << QString();
    QTest::newRow("split reply is whole")
        << QStringList{"--fault", "split"} << read << 0 << "ok" << QString();
}

// The short timeout keeps the rows without an answer quick. Standard output is checked for the
// header and one record on failure too, so a script can read the verdict from the CSV and the kind
// of failure from the status.
void TestCli::failures() {
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, cliArgs);
    QFETCH(int, status);
    QFETCH(QString, verdict);
    QFETCH(QString, says);

    QVERIFY(startSim(simArgs));
    const Result r = run(onSim(QStringList{"--timeout", "300", "--format", "csv"} + cliArgs));
    QCOMPARE(r.status, status);
    // The reading is a result all the same: it is on standard output with its verdict.
    QCOMPARE(r.outLines().size(), 2);
    // The verdict column is found through its place in RecordColumns, which readFormats() compares
    // with the real header.
    QCOMPARE(csvFields(r.outLines().at(1)).value(RecordColumns.indexOf("verdict")), verdict);
    if (status == 0) {
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    } else {
        QCOMPARE(r.errLines().size(), 1);
        QVERIFY2(r.err.contains(says), qPrintable(r.err));
    }
}

// --verbose prints a line for each attempt, which is the only trace of the earlier ones: the
// record on standard output is for the reading as a whole.
void TestCli::retriesRepeatTheRequest() {
    QVERIFY(startSim({"--fault", "no-reply"}));
    const Result r = run(onSim({"--timeout", "100", "--retries", "2", "--verbose", "read"}));
    QCOMPARE(r.status, 4);
    // The frame is address 01, function 03, start 0000, count 0002 and the two CRC bytes C4 0B.
    // This is the default read, and a retry has to send the same bytes.
    static const QRegularExpression attempt(QStringLiteral(
        "^ppmscope-cli: #\\d+ sent 01 03 00 00 00 02 C4 0B, got nothing: no_reply$"));
    int attempts = 0;
    for (const QString& line : r.errLines())
        if (attempt.match(line).hasMatch()) ++attempts;
    // Two retries come on top of the first attempt: 1 + 2 = 3.
    QCOMPARE(attempts, 3);
    QCOMPARE(r.outLines().size(), 1); // one reading: the last attempt's
}

// In each row the port has to be the second argument, because the test takes it from there to
// compare it with the start of the message.
void TestCli::unopenablePort_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("says");
    QTest::newRow("missing device")
        << QStringList{"--port", "/dev/ttyPPMSCOPE-none", "read"} << "no such device";
    QTest::newRow("not a serial line") << QStringList{"--port", "/dev/null", "read"} << "--port";
    // The folder given as --config-dir holds no comm.ports, so the number leads nowhere.
    QTest::newRow("number with no device")
        << QStringList{"--port", "COM250", "read"} << "no serial device maps to it";
    QTest::newRow("a folder") << QStringList{"--port", "/tmp", "read"} << "a folder";
}

// Status 3 tells a port that cannot be opened from wrong usage (2) and from a silent sensor (4).
// Nothing may be on standard output, as no reading took place.
void TestCli::unopenablePort() {
    QFETCH(QStringList, args);
    QFETCH(QString, says);
    const Result r = run(QStringList{"--config-dir", dir_->path()} + args);
    QCOMPARE(r.status, 3);
    QVERIFY(r.out.isEmpty());
    QCOMPARE(r.errLines().size(), 1);
    QVERIFY2(r.err.contains(says), qPrintable(r.err));
    // The line is named as given, never by a number borrowed inside the program; the cause
    // comes from the line, the advice from the program, once.
    const QString port = args.at(1);
    QVERIFY2(r.err.startsWith(QStringLiteral("ppmscope-cli: ") + port + QStringLiteral(": ")),
             qPrintable(r.err));
    QVERIFY2(!r.err.contains(QLatin1String("COM255")), qPrintable(r.err));
    QVERIFY2(!r.err.contains(QLatin1String("run-only")), qPrintable(r.err));
    // The advice is counted, not just searched for: a message passed through two layers of the
    // program could otherwise carry it twice.
    QVERIFY2(r.err.count(QLatin1String("ppmscope-cli ports")) == 1, qPrintable(r.err));
    QVERIFY2(r.err.count(QLatin1String("check --port")) == 1, qPrintable(r.err));
}

// --verbose names a device path as given, from its opening to its settings, with no port
// number of its own.
void TestCli::verboseNamesThePathAsGiven() {
    QVERIFY(startSim());
    const Result r = run(onSim({"--verbose", "read"}));
    QVERIFY2(r.status == 0, qPrintable(r.err));
    // The settings in use when neither options nor saved files say otherwise: 9600 baud, 8N1, echo
    // detection on auto and RS-485 switching off.
    QVERIFY2(r.err.contains(link_ + QStringLiteral(": 9600 8N1, echo auto, rs485 off")),
             qPrintable(r.err));
    // The link is resolved to the pseudo-terminal behind it. The path is escaped because it may
    // hold characters with a meaning in a pattern, and the multiline option lets ^ and $ match at
    // one line among several.
    QVERIFY2(r.err.contains(QRegularExpression(QStringLiteral("^ppmscope-cli: %1 = /dev/pts/\\d+$")
                                                   .arg(QRegularExpression::escape(link_)),
                                               QRegularExpression::MultilineOption)),
             qPrintable(r.err));
    QVERIFY2(!r.err.contains(QLatin1String("COM")), qPrintable(r.err));
    QVERIFY2(!r.err.contains(QLatin1String("run-only")), qPrintable(r.err));
}

// Goes through the ways to choose a port, in an order that matters: first with no comm.set, where
// a missing --port has to be a usage error, then with a number on the command line, and at the end
// with the saved port. Writing comm.set earlier would hide the first case.
void TestCli::portFromCommSetAndCommPorts() {
    QVERIFY(startSim());
    QFile ports(dir_->filePath("comm.ports"));
    QVERIFY(ports.open(QIODevice::WriteOnly));
    ports.write(QStringLiteral("COM7=%1\n").arg(link_).toUtf8());
    // Closed before the program runs, since written data may still be in the buffer until then.
    ports.close();
    // No comm.set: no port to use.
    Result r = run({"--config-dir", dir_->path(), "read"});
    QCOMPARE(r.status, 2);
    QVERIFY2(r.err.contains("comm.set"), qPrintable(r.err));
    // COMn through comm.ports.
    r = run({"--config-dir", dir_->path(), "--port", "com7", "--format", "csv", "read"});
    QCOMPARE(r.status, 0);
    QCOMPARE(csvFields(r.outLines().at(1)).value(RecordColumns.indexOf("port")), "COM7");
    // The saved port.
    QFile set(dir_->filePath("comm.set"));
    QVERIFY(set.open(QIODevice::WriteOnly));
    // Port 7 at 19200 baud, with a DOS line end that the reader has to accept. The simulator runs
    // unpaced and answers at this rate as well as at 9600.
    set.write("7,19200\r\n");
    set.close();
    r = run({"--config-dir", dir_->path(), "--format", "csv", "read"});
    QCOMPARE(r.status, 0);
    QCOMPARE(csvFields(r.outLines().at(1)).value(RecordColumns.indexOf("port")), "COM7");
}

// Two port numbers lead to the same device, one with saved line settings and one without, so the
// listing shows that settings belong to the number and not to the device.
void TestCli::portsListsMappedDevices() {
    QVERIFY(startSim());
    QFile ports(dir_->filePath("comm.ports"));
    QVERIFY(ports.open(QIODevice::WriteOnly));
    // A remark line and blanks around the equals sign have to be accepted;
    // portFromCommSetAndCommPorts() uses the form without blanks.
    ports.write(QStringLiteral("# the sensor\nCOM9 = %1\nCOM8 = %1\n").arg(link_).toUtf8());
    ports.close();
    // The line settings the window keeps per port; COM8 has none of its own.
    QFile ini(dir_->filePath("ppmscope.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[line.COM9]\nframing=8E1\necho=on\nrs485=rts-on-send,before=2\ngapMs=40\n");
    ini.close();
    const Result text = run({"--config-dir", dir_->path(), "ports"});
    QCOMPARE(text.status, 0);
    // Nine columns with two blanks between them and "-" where there is nothing to show. The last
    // four are framing, echo, RS-485 mode and gap, here as saved for COM9; for COM8 the defaults
    // follow below.
    QVERIFY2(text.out.contains(
                 QStringLiteral("COM9  %1  -  -  comm.ports  8E1  on  rts-on-send,before=2  40\n")
                     .arg(link_)),
             qPrintable(text.out));
    QVERIFY2(text.out.contains(
                 QStringLiteral("COM8  %1  -  -  comm.ports  8N1  auto  off  -\n").arg(link_)),
             qPrintable(text.out));
    const Result json = run({"--config-dir", dir_->path(), "--format", "json", "ports"});
    QCOMPARE(json.status, 0);
    bool found = false;
    for (const QString& line : json.outLines()) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        // Checked for each port listed, the host's own included: a field without a value stays in
        // the object as null and is not left out.
        QCOMPARE(o.keys().size(), 9);
        // The host may have serial ports that appear in the list too, so the test picks out its
        // own and notes that it was there.
        if (o["port"].toString() != QLatin1String("COM9")) continue;
        found = true;
        QCOMPARE(o["device"].toString(), link_);
        QVERIFY(o["by_id"].isNull());
        QCOMPARE(o["source"].toString(), QStringLiteral("comm.ports"));
        QCOMPARE(o["framing"].toString(), QStringLiteral("8E1"));
        QCOMPARE(o["gap_ms"].toString(), QStringLiteral("40"));
    }
    QVERIFY2(found, qPrintable(json.out));
}

// The shown text and the register value differ for the scale factor, which is kept in
// ten-thousandths: 10000 is shown as 1.0000. The offset is shown as it is stored.
void TestCli::paramGet_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("raw");
    // The virtual sensor's defaults.
    QTest::newRow("scale factor") << 0 << "1.0000" << 10000;
    QTest::newRow("offset") << 1 << "700" << 700;
    QTest::newRow("alarm value") << 2 << "1" << 1;
}

void TestCli::paramGet() {
    QFETCH(int, index);
    QFETCH(QString, shown);
    QFETCH(int, raw);
    QVERIFY(startSim());
    const Result text = run(onSim({"param", "get", QString::number(index)}));
    QCOMPARE(text.status, 0);
    QCOMPARE(text.out, shown + "\n");
    const Result json = run(onSim({"--format", "json", "param", "get", QString::number(index)}));
    QCOMPARE(json.status, 0);
    const QJsonObject o = QJsonDocument::fromJson(json.out.toUtf8()).object();
    // The parameters are read one register at a time, beginning at register 4: index 0 is register
    // 4, index 1 register 5 and index 2 register 6.
    QCOMPARE(o["start"].toInt(), 4 + index);
    QCOMPARE(o["registers"].toArray(), QJsonArray{raw});
    // The register read is a parameter, so there is no CO2 value. It has to be null and not 0,
    // which could be taken for a reading.
    QVERIFY(o["co2_ppm"].isNull());
}

void TestCli::paramSetReadsBack_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("raw");
    // 0.2 × 10000 = 2000, the lowest factor allowed. The shown text has four decimals whatever was
    // typed.
    QTest::newRow("factor 0.2") << 0 << "0.2"
                                << "0.2000" << 2000;
    // 1.23456 × 10000 = 12345.6, rounded to 12346 and shown as 1.2346. Cutting the decimals off
    // would give 12345.
    QTest::newRow("factor 1.23456") << 0 << "1.23456"
                                    << "1.2346" << 12346;
    QTest::newRow("offset at the top of its range") << 1 << "1400"
                                                    << "1400" << 1400;
    QTest::newRow("offset 815") << 1 << "815"
                                << "815" << 815;
    // The register keeps 14, as the raw column checks; only the shown text differs.
    QTest::newRow("alarm code 14 shows as 4") << 2 << "14"
                                              << "4" << 14;
}

// Sets a value and then checks it three ways: by what the command prints, by a second run that
// reads the register, and by the two transactions that CSV output lists.
void TestCli::paramSetReadsBack() {
    QFETCH(int, index);
    QFETCH(QString, value);
    QFETCH(QString, shown);
    QFETCH(int, raw);
    // Paced as a real line carries the answer: the write is the run's first request, and a copy
    // of it back sooner than an answer could be is the adapter's echo.
    QVERIFY(startSim({"--baud", "9600"}));
    const Result set = run(onSim({"param", "set", QString::number(index), value}));
    QCOMPARE(set.status, 0);
    QVERIFY2(set.err.isEmpty(), qPrintable(set.err));
    QCOMPARE(set.out, shown + "\n");
    // The sensor kept it: a separate run reads it.
    const Result get = run(onSim({"--format", "csv", "param", "get", QString::number(index)}));
    QCOMPARE(get.status, 0);
    QCOMPARE(csvFields(get.outLines().at(1)).value(RecordColumns.indexOf("registers")),
             QString::number(raw));
    // In CSV both transactions show: the write's echo and the read-back.
    const Result csv =
        run(onSim({"--format", "csv", "param", "set", QString::number(index), value}));
    QCOMPARE(csv.status, 0);
    // A header and two records, the write with function 6 and the read with function 3, in the
    // order they went over the line.
    QCOMPARE(csv.outLines().size(), 3);
    QCOMPARE(csvFields(csv.outLines().at(1)).value(RecordColumns.indexOf("function")), "6");
    QCOMPARE(csvFields(csv.outLines().at(2)).value(RecordColumns.indexOf("function")), "3");
}

// What reaches the wire for each entry: in range, at the edges, outside, negative, zero,
// and a register value given on purpose with --raw. A refused entry sends nothing and ends
// with status 2.
void TestCli::paramSetOnTheWire_data() {
    // The body is six bytes: address, function 06, two bytes for the register and two for the
    // value. Register 0A04 belongs to index 0 and 0A05 to index 1. The test uses an empty body to
    // mean that the program has to refuse the entry.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("body"); // the write request without CRC; empty: refused
    QTest::addColumn<QString>("says");    // a piece of standard error

    // 1 × 10000 = 10000, which is 2710 in hexadecimal. The edges follow in the same way: 0.2 gives
    // 2000 or 07D0, and 5 gives 50000 or C350.
    QTest::newRow("factor 1") << QStringList{"param", "set", "0", "1"}
                              << QByteArray::fromHex("01060A042710") << QString();
    QTest::newRow("factor 0.2, the lower edge") << QStringList{"param", "set", "0", "0.2"}
                                                << QByteArray::fromHex("01060A0407D0") << QString();
    QTest::newRow("factor 5, the upper edge") << QStringList{"param", "set", "0", "5"}
                                              << QByteArray::fromHex("01060A04C350") << QString();
    // 50001 as a register value, one above the edge. It would still fit the register, so the limit
    // of the parameter has to catch it.
    QTest::newRow("factor 5.0001")
        << QStringList{"param", "set", "0", "5.0001"} << QByteArray() << "0.2000 to 5.0000";
    QTest::newRow("factor 0") << QStringList{"param", "set", "0", "0"} << QByteArray()
                              << "0.2000 to 5.0000";
    QTest::newRow("factor -1") << QStringList{"param", "set", "0", "-1"} << QByteArray()
                               << "0.2000 to 5.0000";
    // The smallest step below zero: -1 after scaling, which would become 65535 if it were wrapped.
    QTest::newRow("factor -0.0001")
        << QStringList{"param", "set", "0", "-0.0001"} << QByteArray() << "0.2000 to 5.0000";
    QTest::newRow("offset 0") << QStringList{"param", "set", "1", "0"}
                              << QByteArray::fromHex("01060A050000") << QString();
    QTest::newRow("offset 1400") << QStringList{"param", "set", "1", "1400"}
                                 << QByteArray::fromHex("01060A050578") << QString();
    QTest::newRow("offset 1401") << QStringList{"param", "set", "1", "1401"} << QByteArray()
                                 << "0 to 1400";
    QTest::newRow("offset -65535")
        << QStringList{"param", "set", "1", "-65535"} << QByteArray() << "0 to 1400";
    QTest::newRow("alarm -1") << QStringList{"param", "set", "2", "-1"} << QByteArray()
                              << "0 to 65535";
    // The value that -1 would wrap to, D8F0 in hexadecimal. Given with --raw it is sent, with a
    // remark on standard error, although it is above the parameter's own limit.
    QTest::newRow("raw 55536 on purpose")
        << QStringList{"param", "set", "0", "--raw", "55536"} << QByteArray::fromHex("01060A04D8F0")
        << "as given (--raw)";
    QTest::newRow("raw 0") << QStringList{"param", "set", "1", "--raw", "0"}
                           << QByteArray::fromHex("01060A050000") << "as given (--raw)";
    QTest::newRow("raw 65536") << QStringList{"param", "set", "1", "--raw", "65536"} << QByteArray()
                               << "0 to 65535";
}

// Plays the sensor for a write and its read-back, comparing the requests byte by byte. For a
// refused entry it skips this part and checks that the program ends with status 2 without having
// sent anything.
void TestCli::paramSetOnTheWire() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, body);
    QFETCH(QString, says);

    PtyPair line;
    QVERIFY(line.isValid());
    QProcess p;
    QSignalSpy finished(&p, &QProcess::finished);
    QVERIFY(startOn(p, line.slavePath(), 2000, args));
    if (!body.isEmpty()) {
        // Eight bytes: the six of the body and two of CRC.
        const QByteArray request = line.readCount(8, Deadline);
        QCOMPARE(request, withCrc(body));
        QVERIFY(line.writePaced(request, 9600)); // the sensor's echo, as the line carries it
        const QByteArray readBack = line.readCount(8, Deadline);
        // A write goes to 0A04 but is read back from 0004: only the low byte of the register, byte
        // 3 of the body, is carried over. For index 0 the request is 01 03 00 04 00 01 and its
        // CRC.
        QCOMPARE(readBack, withCrc(QByteArray::fromHex("010300") + body.mid(3, 1) +
                                   QByteArray::fromHex("0001")));
        // One register of two bytes, filled with bytes 4 and 5 of the body, so the sensor reports
        // exactly the value that was written.
        QVERIFY(line.write(withCrc(QByteArray::fromHex("010302") + body.mid(4, 2))));
    }
    // The program may have ended while the test was handling the line. Waiting for a signal that
    // has already been sent would run into the deadline, so the spy is looked at first.
    QVERIFY(!finished.isEmpty() || finished.wait(Deadline));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitCode(), body.isEmpty() ? 2 : 0);
    if (!says.isEmpty()) QVERIFY2(err.contains(says), qPrintable(err));
    // Read after the program has ended, so nothing more can follow. A request would still be
    // waiting in the pseudo-terminal.
    if (body.isEmpty()) QCOMPARE(line.readAvailable(0), QByteArray()); // nothing was sent
}

// The sensor is at 17 and no --address is given, so the answer shows that the address read does
// not depend on knowing the address.
void TestCli::addressGet() {
    QVERIFY(startSim({"--address", "17"}));
    const Result r = run(onSim({"address", "get"}));
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, QStringLiteral("17\n"));
}

// Checks the move from both sides: the sensor answers at 5, and a read at the default address 1
// then ends with status 4. The short timeout is for the requests that nobody answers.
void TestCli::addressSetMovesTheSensor() {
    QVERIFY(startSim());
    const Result set = run(onSim({"--timeout", "200", "address", "set", "5"}));
    QCOMPARE(set.status, 0);
    QVERIFY2(set.err.isEmpty(), qPrintable(set.err));
    QCOMPARE(set.out, QStringLiteral("5\n"));
    QCOMPARE(run(onSim({"address", "get"})).out, QStringLiteral("5\n"));
    QCOMPARE(run(onSim({"--address", "5", "read"})).status, 0);
    QCOMPARE(run(onSim({"--timeout", "200", "read"})).status, 4);
}

void TestCli::addressSetRefusesATakenAddress() {
    // The one sensor on the line is at 1; asked to move a sensor at 5 to 1, the tool finds 1
    // taken (the sensor answers there) and changes nothing.
    QVERIFY(startSim());
    // --verbose is needed for the check below, which looks for the start of a write request to
    // address 5 among the frames listed.
    const Result r =
        run(onSim({"--timeout", "200", "--verbose", "--address", "5", "address", "set", "1"}));
    QCOMPARE(r.status, 2);
    QVERIFY(r.out.isEmpty());
    QVERIFY2(r.err.contains("address 1 is taken"), qPrintable(r.err));
    // Only the probe went out: no write.
    QVERIFY2(!r.err.contains(QLatin1String("sent 05 06")), qPrintable(r.err));
    QCOMPARE(run(onSim({"address", "get"})).out, QStringLiteral("1\n"));
}

// Address 9 is free, but nobody is at 7 to take the new address. The failure is a missing reply,
// status 4, and not a usage error, and the sensor at 1 has to stay where it is.
void TestCli::addressSetWithoutSensorAtPresentAddress() {
    QVERIFY(startSim());
    const Result r = run(onSim({"--timeout", "200", "--address", "7", "address", "set", "9"}));
    QCOMPARE(r.status, 4);
    QVERIFY2(r.err.contains("no reply from address 7"), qPrintable(r.err));
    QCOMPARE(run(onSim({"address", "get"})).out, QStringLiteral("1\n"));
}

// Needs no startSim(): with --simulate the program brings its own sensor and calls its port COM1.
// The listing gives "run" as the source of this port, which tells it from one mapped in
// comm.ports.
void TestCli::builtInVirtualSensor() {
    const Result r = run({"--simulate", "--config-dir", dir_->path(), "--format", "csv", "read"});
    QCOMPARE(r.status, 0);
    QCOMPARE(csvFields(r.outLines().at(1)).value(RecordColumns.indexOf("port")), "COM1");
    QCOMPARE(csvFields(r.outLines().at(1)).value(RecordColumns.indexOf("verdict")), "ok");
    const Result ports = run({"--simulate", "--config-dir", dir_->path(), "ports"});
    QVERIFY2(ports.out.contains(QRegularExpression("^COM1  \\S+  -  -  run  8N1  auto  off  -$",
                                                   QRegularExpression::MultilineOption)),
             qPrintable(ports.out));
}

// Three sensors, one at a rate of its own, on the simulator program's line: each found at its
// rate and nothing else, in every output format; a sensor with a bad CRC is reported, not
// dropped, and turns the exit status.
void TestCli::scanFindsTheBus_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("badCrcOn7");
    QTest::newRow("text") << "text" << false;
    QTest::newRow("json") << "json" << false;
    QTest::newRow("csv, a bad CRC at 7") << "csv" << true;
    QTest::newRow("text, a bad CRC at 7") << "text" << true;
}

void TestCli::scanFindsTheBus() {
    QFETCH(QString, format);
    QFETCH(bool, badCrcOn7);
    // The sensors at 3 and 7 use the line's rate of 9600, the one at 12 its own 19200. The scan
    // therefore has to try both rates and must not list a sensor twice.
    QStringList sim{"--baud", "9600", "--address", "3,7,12@19200"};
    if (badCrcOn7)
        sim << "--fault"
            << "bad-crc@7";
    QVERIFY(startSim(sim));
    // A generous timeout per try (a loaded host must not miss an answer), but each try may wait
    // twice it (the late guard, or the listening for a second answer): 24 tries in 4.8 s.
    const Result r = run(onSim({"--format", format, "--timeout", "100", "scan", "--from", "2",
                                "--to", "13", "--bauds", "9600,19200"}));
    QCOMPARE(r.status, badCrcOn7 ? 5 : 0);

    // The form into which the three formats are brought, as text, so that the checks after the
    // loop need not know the format. An empty co2 means that the row had no value.
    struct Row {
        QString address, baud, co2, verdict, doubtful;
    };
    QList<Row> rows;
    QStringList lines = r.outLines();
    if (format == QLatin1String("csv")) {
        // Takes the header off the list, so the loop sees sensors only. These are the scan's own
        // columns, not RecordColumns.
        QCOMPARE(csvFields(lines.takeFirst()),
                 (QStringList{"address", "baud", "co2_ppm", "verdict", "reply_ms", "doubtful",
                              "request", "reply", "framing"}));
    }
    for (const QString& line : lines) {
        if (format == QLatin1String("json")) {
            QJsonParseError error;
            const QJsonObject o = QJsonDocument::fromJson(line.toUtf8(), &error).object();
            QCOMPARE(error.error, QJsonParseError::NoError);
            QVERIFY(o.value("reply_ms").toDouble() > 0);
            // A null CO2 value becomes an empty string, as it is in the CSV row; toInt() alone
            // would turn it into 0.
            rows << Row{QString::number(o.value("address").toInt()),
                        QString::number(o.value("baud").toInt()),
                        o.value("co2_ppm").isNull() ? QString()
                                                    : QString::number(o.value("co2_ppm").toInt()),
                        o.value("verdict").toString(),
                        o.value("doubtful").toBool() ? "true" : "false"};
        } else if (format == QLatin1String("csv")) {
            const QStringList f = csvFields(line);
            QCOMPARE(f.size(), 9);
            QCOMPARE(f.at(8), QStringLiteral("8N1"));
            rows << Row{f.at(0), f.at(1), f.at(2), f.at(3), f.at(5)};
        } else {
            // Two parts are optional: the CO2 value, absent when the reply was bad, and the mark
            // "doubtful" with the bytes received. Their absence leaves an empty capture, from
            // which the row is filled.
            static const QRegularExpression text(
                "^address=(\\d+) baud=(\\d+)(?: co2_ppm=(\\d+))? verdict=(\\w+) "
                "reply_ms=[0-9.]+( doubtful reply=\"[0-9A-F ]+\")?$");
            const auto m = text.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            rows << Row{m.captured(1), m.captured(2), m.captured(3), m.captured(4),
                        m.captured(5).isEmpty() ? "false" : "true"};
        }
    }
    // Exactly three rows, so the silent addresses and the tries at the wrong rate have left none.
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.at(0).address + "@" + rows.at(0).baud, QStringLiteral("3@9600"));
    QCOMPARE(rows.at(1).address + "@" + rows.at(1).baud, QStringLiteral("7@9600"));
    QCOMPARE(rows.at(2).address + "@" + rows.at(2).baud, QStringLiteral("12@19200"));
    // Rows 0 and 2 are the sensors without a fault. A bad CRC at 7 must not affect its neighbours.
    for (int i : {0, 2}) {
        QCOMPARE(rows.at(i).verdict, QStringLiteral("ok"));
        QCOMPARE(rows.at(i).doubtful, QStringLiteral("false"));
        QVERIFY2(rows.at(i).co2.toInt() >= 300 && rows.at(i).co2.toInt() <= 1800,
                 qPrintable(rows.at(i).co2));
    }
    QCOMPARE(rows.at(1).verdict, badCrcOn7 ? QStringLiteral("bad_crc") : QStringLiteral("ok"));
    QCOMPARE(rows.at(1).doubtful, badCrcOn7 ? QStringLiteral("true") : QStringLiteral("false"));
    // No CO2 value may be given for a reply whose CRC is wrong, even though bytes for it came.
    QCOMPARE(rows.at(1).co2.isEmpty(), badCrcOn7);
    QVERIFY2(r.err.contains(badCrcOn7 ? "2 answers, 1 not clean" : "3 answers"), qPrintable(r.err));
}

// A sensor slower than the scan's timeout, whose reply comes in the late guard after it: listed
// at its own address as late (the columns as ever), never at the next, and the status and the
// summary say to raise the timeout.
void TestCli::scanListsALateSensorAtItsAddress() {
    // The reply comes after 220 ms, past the timeout of 150 ms but still within the wait that
    // follows it. Both numbers have to keep this relation if one of them is changed.
    QVERIFY(startSim({"--baud", "9600", "--address", "3", "--latency-ms", "220"}));
    const Result r = run(onSim({"--format", "csv", "--timeout", "150", "scan", "--from", "3",
                                "--to", "4", "--bauds", "9600"}));
    QCOMPARE(r.status, 4);
    const QStringList lines = r.outLines();
    // The header and one sensor. Address 4 has no row, so the late reply was not taken for an
    // answer from there.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(csvFields(lines.at(0)).size(), 9);
    const QStringList f = csvFields(lines.at(1));
    QCOMPARE(f.at(0), QStringLiteral("3"));
    QCOMPARE(f.at(3), QStringLiteral("late"));
    // The reply time is the real one and not cut off at the timeout, so the user can see how far
    // to raise it.
    QVERIFY2(f.at(4).toDouble() > 150, qPrintable(f.at(4)));
    QCOMPARE(f.at(5), QStringLiteral("true"));
    QVERIFY2(r.err.contains("0 answers, 1 after the timeout"), qPrintable(r.err));
    QVERIFY2(r.err.contains("raise --timeout"), qPrintable(r.err));
}

// Three addresses at two rates, six tries of 20 ms. No row is printed, and the one line on
// standard error explains status 4.
void TestCli::scanWithNobodyOnTheLine() {
    QVERIFY(startSim({"--fault", "silent"}));
    const Result r = run(onSim({"scan", "--to", "3", "--bauds", "9600,19200", "--timeout", "20"}));
    QCOMPARE(r.status, 4);
    QVERIFY(r.out.isEmpty());
    QCOMPARE(r.errLines().size(), 1);
    QVERIFY2(r.err.startsWith("ppmscope-cli: no sensor answered"), qPrintable(r.err));
}

// The rate is not given, so the first run has to find 19200 by itself. The row has no CO2 value,
// because this command reads the address only.
void TestCli::identifyFindsALoneSensor() {
    QVERIFY(startSim({"--baud", "19200", "--address", "17"}));
    const Result r = run(onSim({"--timeout", "150", "identify"}));
    QCOMPARE(r.status, 0);
    QCOMPARE(r.outLines().size(), 1);
    QVERIFY2(QRegularExpression("^address=17 baud=19200 verdict=ok reply_ms=[0-9.]+$")
                 .match(r.outLines().first())
                 .hasMatch(),
             qPrintable(r.out));
    // The same sensor, asked at two rates that it does not use: it stays silent and the command
    // ends as if nobody were there.
    const Result json =
        run(onSim({"--format", "json", "--timeout", "150", "identify", "--bauds", "9600,4800"}));
    QCOMPARE(json.status, 4);
    QVERIFY(json.out.isEmpty());
    QVERIFY2(json.err.contains("no sensor answered the address read"), qPrintable(json.err));
}

// SIGINT in the middle of a scan: what was found is printed, the try on the line ends, 130.
void TestCli::interruptedScanEndsCleanly() {
    QVERIFY(startSim({"--baud", "9600", "--address", "1"}));
    QProcess p;
    p.start(QStringLiteral(PPM_CLI_BINARY),
            onSim({"--timeout", "100", "scan", "--to", "35", "--bauds", "9600,19200"}));
    QVERIFY(p.waitForStarted(Deadline));
    QSignalSpy out(&p, &QProcess::readyReadStandardOutput);
    QVERIFY(out.wait(Deadline)); // address 1 answers first
    QCOMPARE(::kill(pid_t(p.processId()), SIGINT), 0);
    QVERIFY(p.waitForFinished(Deadline));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    // 130 is the shell's convention for SIGINT, 128 + 2. A repeated read ends with 0 when
    // interrupted, but a scan cut short has not looked everywhere.
    QCOMPARE(p.exitCode(), 130);
    QVERIFY(QString::fromUtf8(p.readAllStandardOutput()).startsWith("address=1 baud=9600 "));
    QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains("interrupted"));
}

// The far end of a pseudo-terminal played by the test, one reply per request, for what the
// virtual sensor never does: keep another value than the one written, answer from another
// address, stop halfway through a frame, echo something else.
void TestCli::scriptedSensor_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QList<QByteArray>>("replies"); // the answer to each request, in turn
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says");

    // The sensor's echo of the write: 0064 is 100 in hexadecimal. The first two rows share it and
    // differ in the read-back that follows, 0063 or 0064.
    const QByteArray offsetEcho = withCrc(QByteArray::fromHex("01060A050064")); // 100
    QTest::newRow("read-back differs")
        << QStringList{"param", "set", "1", "100"}
        << QList<QByteArray>{offsetEcho, withCrc(QByteArray::fromHex("0103020063"))} << 5
        << "wrote 100 but read back 99";
    QTest::newRow("read-back as written")
        << QStringList{"param", "set", "1", "100"}
        << QList<QByteArray>{offsetEcho, withCrc(QByteArray::fromHex("0103020064"))} << 0
        << QString();
    // 0065 is 101, while 100 was sent. The single reply shows that the program stops at the wrong
    // echo and does not go on to the read-back.
    QTest::newRow("echo of another value")
        << QStringList{"param", "set", "1", "100"}
        << QList<QByteArray>{withCrc(QByteArray::fromHex("01060A050065"))} << 5
        << "(wrong_echo): the sensor echoed a different write; it did not take the value as sent, "
           "or another device answered";
    // left(7) cuts the frame before its CRC, so this reply is both foreign and short. The message
    // has to name the address, which tells the user more than the missing bytes.
    QTest::newRow("reply from another address")
        << QStringList{"read"}
        << QList<QByteArray>{withCrc(QByteArray::fromHex("020304026400000000").left(7))} << 5
        << "from address 2, not 1";
    // Five bytes of a nine-byte reply: the header announces four data bytes and only two follow.
    QTest::newRow("half a frame") << QStringList{"read"}
                                  << QList<QByteArray>{QByteArray::fromHex("0103040264")} << 5
                                  << "(incomplete): fewer bytes came than a whole frame";
    // The CRC is right and the frame is whole in itself, but it carries two data bytes where two
    // registers need four.
    QTest::newRow("wrong byte count")
        << QStringList{"read"} << QList<QByteArray>{withCrc(QByteArray::fromHex("0103020264"))} << 5
        << "(wrong_length): the reply carries another number of bytes than asked for";
    QTest::newRow("reply with another function")
        << QStringList{"read"} << QList<QByteArray>{withCrc(QByteArray::fromHex("01040402640000"))}
        << 5 << "(wrong_function): the reply has function 4, not 3";
    // The empty first reply leaves the probe of address 5 unanswered, which means that the address
    // is free. The second one answers the change itself, but with address 6.
    QTest::newRow("address change reports another address")
        << QStringList{"address", "set", "5"}
        << QList<QByteArray>{QByteArray(), withCrc(QByteArray::fromHex("01060106"))} << 5
        << "reports address 6, not 5";
}

// The number of replies in a row is also the number of requests expected: one fewer request runs
// into the deadline. With an error exactly one line has to be printed, and with success none.
void TestCli::scriptedSensor() {
    QFETCH(QStringList, args);
    QFETCH(QList<QByteArray>, replies);
    QFETCH(int, status);
    QFETCH(QString, says);

    PtyPair line;
    QVERIFY(line.isValid());
    QProcess p;
    QSignalSpy finished(&p, &QProcess::finished);
    QVERIFY(startOn(p, line.slavePath(), 300, args));
    for (const QByteArray& reply : replies) {
        const QByteArray request = line.readCount(8, Deadline);
        QCOMPARE(request.size(), 8);
        // Computes the CRC over the first six bytes again and compares the whole frame, so a
        // request with a wrong check sum fails here.
        QVERIFY(withCrc(request.left(6)) == request);
        // As the line carries it: a write's answer that came sooner would be the adapter's.
        if (!reply.isEmpty()) QVERIFY(line.writePaced(reply, 9600));
    }
    QVERIFY(!finished.isEmpty() || finished.wait(Deadline));
    QCOMPARE(p.exitCode(), status);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    if (status == 0) {
        QVERIFY2(err.isEmpty(), qPrintable(err));
    } else {
        QCOMPARE(err.count(QLatin1Char('\n')), 1);
        QVERIFY2(err.contains(says), qPrintable(err));
    }
}

// A reply after the timeout, within the late guard: a row of its own with verdict late and no
// values, in every format; --verbose names the request it answers; it is no reading in the
// summary, and the next request goes out only after it.
void TestCli::lateReplyIsMarkedLate_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("repeat");
    QTest::newRow("csv, asked once") << "csv" << 1;
    QTest::newRow("json, repeated") << "json" << 2;
    QTest::newRow("text, asked once") << "text" << 1;
}

// The test has to know when the timeout has passed, so it follows the program's error output while
// it runs and sends the reply only after no_reply has been reported. That makes the reply late
// whatever the speed of the host.
void TestCli::lateReplyIsMarkedLate() {
    QFETCH(QString, format);
    QFETCH(int, repeat);
    PtyPair line;
    QVERIFY(line.isValid());
    QProcess p;
    QString err;
    // Collected while the program runs, because the wait below looks for a text in err. The
    // connection delivers during waits that run the event loop.
    connect(&p, &QProcess::readyReadStandardError, this,
            [&] { err += QString::fromUtf8(p.readAllStandardError()); });
    QSignalSpy finished(&p, &QProcess::finished);
    // A guard far longer than the test needs: the late reply ends it.
    QVERIFY(startOn(p, line.slavePath(), 200,
                    {"--late-guard-ms", "60000", "--verbose", "--format", format, "read",
                     "--repeat", QString::number(repeat), "--interval", "0"}));
    const QByteArray reply = withCrc(QByteArray::fromHex("01030402640000")); // 612 ppm
    QCOMPARE(line.readCount(8, Deadline).size(), 8);
    QTRY_VERIFY_WITH_TIMEOUT(err.contains(QLatin1String("got nothing: no_reply")), Deadline);
    QVERIFY(line.write(reply));
    // The second request can be read only after the late reply was written, as the guard of 60 s
    // has not run out. It is answered at once and has to give an ordinary reading.
    if (repeat == 2) {
        QCOMPARE(line.readCount(8, Deadline).size(), 8);
        QVERIFY(line.write(reply));
    }
    QVERIFY(!finished.isEmpty() || finished.wait(Deadline));
    err += QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitCode(), 4); // the reading itself had no reply
    QStringList rows = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    if (format == QLatin1String("csv")) rows.removeFirst(); // the header
    // One row more than the readings asked for: the late reply has a row of its own after the
    // no_reply row.
    QCOMPARE(rows.size(), repeat + 1);

    // verdict, registers, co2_ppm and reply_ms of each row, as the format writes them
    QList<QStringList> seen;
    for (const QString& row : std::as_const(rows)) {
        if (format == QLatin1String("csv")) {
            // Positions 8, 6, 7 and 9 of RecordColumns: verdict, registers, co2_ppm and reply_ms.
            // The other branches build their lists in the same order.
            const QStringList f = csvFields(row);
            seen << QStringList{f.value(8), f.value(6), f.value(7), f.value(9)};
        } else if (format == QLatin1String("json")) {
            const QJsonObject o = QJsonDocument::fromJson(row.toUtf8()).object();
            QStringList registers;
            for (const QJsonValue& v : o["registers"].toArray())
                registers << QString::number(v.toInt());
            seen << QStringList{
                o["verdict"].toString(), registers.join(' '),
                o["co2_ppm"].isNull() ? QString() : QString::number(o["co2_ppm"].toInt()),
                o["reply_ms"].isNull() ? QString() : QString::number(o["reply_ms"].toDouble())};
        } else {
            // Collects the pairs by name, so a field that the row leaves out comes back from the
            // map as an empty string, like an empty CSV field.
            static const QRegularExpression field(QStringLiteral("(\\w+)=(\\S+)"));
            QMap<QString, QString> f;
            for (const QRegularExpressionMatch& m : field.globalMatch(row))
                f.insert(m.captured(1), m.captured(2));
            seen << QStringList{f.value("verdict"), f.value("registers"), f.value("co2_ppm"),
                                f.value("reply_ms")};
        }
    }
    QCOMPARE(seen.at(0).at(0), QStringLiteral("no_reply"));
    QCOMPARE(seen.at(1).at(0), QStringLiteral("late"));
    QCOMPARE(seen.at(1).at(1), QString()); // no registers
    QCOMPARE(seen.at(1).at(2), QString()); // no CO2 value
    // Not less than the timeout of 200 ms, so the time is counted from the request and not from
    // the end of the timeout.
    QVERIFY2(seen.at(1).at(3).toDouble() >= 200, qPrintable(seen.at(1).at(3)));
    if (repeat == 2) {
        QCOMPARE(seen.at(2).at(0), QStringLiteral("ok"));
        QCOMPARE(seen.at(2).at(2), QStringLiteral("612"));
    }

    // Each request is numbered once; the late reply is named after the one it answers.
    static const QRegularExpression sent(QStringLiteral("^ppmscope-cli: #\\d+ sent "),
                                         QRegularExpression::MultilineOption);
    // The late reply belongs to a request already listed, so it must not add another "sent" line.
    // The count has to equal the readings asked for.
    QCOMPARE(int(err.count(sent)), repeat);
    QVERIFY2(err.contains(QRegularExpression(
                 QStringLiteral("^ppmscope-cli: late reply to #1 \\(01 03 00 00 00 02 C4 0B\\), "
                                "got 01 03 04 02 64 00 00 [0-9A-F ]+: ok, \\d+\\.\\d{3} ms$"),
                 QRegularExpression::MultilineOption)),
             qPrintable(err));
    QVERIFY2(err.contains(QLatin1String("past the timeout: raise --timeout")), qPrintable(err));
    // The summary counts two readings, one without a reply and one good. The late reply is left
    // out, though it has a row.
    if (repeat == 2)
        QVERIFY2(err.contains(QRegularExpression(
                     QStringLiteral("^ppmscope-cli: 2 readings: 1 no_reply, 1 ok;"),
                     QRegularExpression::MultilineOption)),
                 qPrintable(err));
}

// Two whole answers to one address read, back to back: from one address, two sensors share
// it; from two addresses, more than one sensor is on the line. Exit 5 either way.
void TestCli::secondAnswerToAddressRead_data() {
    // The first answer comes from address 3 in both rows. The second one decides which of the two
    // messages fits, and the other message has to be absent.
    QTest::addColumn<int>("second");
    QTest::addColumn<QString>("says");
    QTest::addColumn<QString>("neverSays");
    QTest::newRow("same address") << 3 << "two sensors may share address 3"
                                  << "more than one sensor answered";
    QTest::newRow("another address") << 7 << "more than one sensor answered; use scan"
                                     << "share address";
}

void TestCli::secondAnswerToAddressRead() {
    QFETCH(int, second);
    QFETCH(QString, says);
    QFETCH(QString, neverSays);
    PtyPair line;
    QVERIFY(line.isValid());
    QProcess p;
    QSignalSpy finished(&p, &QProcess::finished);
    QVERIFY(startOn(p, line.slavePath(), 300, {"address", "get"}));
    const QByteArray request = line.readCount(8, Deadline);
    // The address read starts with FA 25 and carries no sensor address of its own, so more than
    // one sensor can answer it.
    QCOMPARE(request.left(2), QByteArray::fromHex("FA25"));
    QByteArray answers = withCrc(QByteArray::fromHex("FA250103"));
    QByteArray other = QByteArray::fromHex("FA2501");
    other.append(char(second));
    answers += withCrc(other);
    // Both answers go out in a single write, so the second one is there as soon as the first has
    // been read.
    QVERIFY(line.write(answers));
    QVERIFY(!finished.isEmpty() || finished.wait(Deadline));
    QCOMPARE(p.exitCode(), 5);
    // The first answer is still printed. The exit status and the message tell that it cannot be
    // relied on.
    QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()), QStringLiteral("3\n"));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(err.count(QLatin1Char('\n')), 1);
    QVERIFY2(err.contains(says), qPrintable(err));
    QVERIFY2(!err.contains(neverSays), qPrintable(err));
}

// The virtual sensor program with two sensors on its line: both answer the address read, each
// with its own address. Nothing is taken for the one sensor's address.
void TestCli::addressGetOnABusOfTwo() {
    // Real answers from the simulator, where secondAnswerToAddressRead() scripts them. The CSV
    // output shows what the plain output does not: that the second answer was received and kept as
    // a row.
    QVERIFY(startSim({"--address", "3,7"}));
    const Result r = run(onSim({"--format", "csv", "address", "get"}));
    QCOMPARE(r.status, 5);
    QCOMPARE(r.errLines().size(), 1);
    QVERIFY2(r.err.contains(QLatin1String("more than one sensor answered; use scan")),
             qPrintable(r.err));
    QVERIFY2(!r.err.contains(QLatin1String("share address")), qPrintable(r.err));
    // Both answers are rows: the first as ok, the second as extra_answer.
    QCOMPARE(r.outLines().size(), 3);
    QCOMPARE(csvFields(r.outLines().at(1)).value(RecordColumns.indexOf("verdict")), "ok");
    QCOMPARE(csvFields(r.outLines().at(2)).value(RecordColumns.indexOf("verdict")), "extra_answer");
}

// read --repeat 0 --interval 0 on a line that goes away (the pseudo-terminal's far end closes)
// and comes back (the link the port names points at a new one): one report, no rows while
// it is gone, the line reopened, and rows again.
void TestCli::lostLineIsOneEvent() {
    const QString link = dir_->filePath(QStringLiteral("co2"));
    auto first = std::make_unique<PtyPair>();
    QVERIFY(first->isValid());
    // The program opens the link and not the pseudo-terminal itself, so the test can later put
    // another device behind the same name.
    QVERIFY(QFile::link(first->slavePath(), link));
    const QByteArray reply = withCrc(QByteArray::fromHex("01030402640000"));
    QProcess p;
    QString err;
    QString out;
    connect(&p, &QProcess::readyReadStandardError, this,
            [&] { err += QString::fromUtf8(p.readAllStandardError()); });
    connect(&p, &QProcess::readyReadStandardOutput, this,
            [&] { out += QString::fromUtf8(p.readAllStandardOutput()); });
    QVERIFY(startOn(p, link, 300, {"--format", "csv", "read", "--repeat", "0", "--interval", "0"}));
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(first->readCount(8, Deadline).size(), 8);
        QVERIFY(first->write(reply));
    }
    // The three rows have to be out before the line is cut. Otherwise a reply still on its way
    // would be lost with the line and the count of rows would not be fixed.
    QTRY_VERIFY_WITH_TIMEOUT(out.count(QLatin1String("\"ok\"")) >= 3, Deadline);
    first->closeMaster();
    QTRY_VERIFY_WITH_TIMEOUT(err.contains(QLatin1String("the line is lost")), Deadline);

    // Opened after the loss was reported, so the program meets a time without a working line
    // first. The old link is removed because link() does not replace an existing one.
    PtyPair second;
    QVERIFY(second.isValid());
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(second.slavePath(), link));
    // A request on the second pseudo-terminal proves that the program opened the line again
    // through its name.
    QCOMPARE(second.readCount(8, Deadline).size(), 8);
    QVERIFY(second.write(reply));
    QTRY_VERIFY_WITH_TIMEOUT(out.count(QLatin1String("\"ok\"")) >= 4, Deadline);
    QVERIFY2(err.contains(QLatin1String("the line is back")), qPrintable(err));
    // Up to the first reading on the new line (later ones go unanswered here).
    const QString rowsUntilBack = out;

    ::kill(pid_t(p.processId()), SIGINT);
    QVERIFY(p.waitForFinished(Deadline));
    err += QString::fromUtf8(p.readAllStandardError());
    out += QString::fromUtf8(p.readAllStandardOutput());
    QCOMPARE(err.count(QLatin1String("the line is lost")), 1);
    QCOMPARE(err.count(QLatin1String("the line is back")), 1);
    QVERIFY2(!rowsUntilBack.contains(QLatin1String("no_reply")), qPrintable(rowsUntilBack));
    // The header, three rows before and one after: no flood while it was gone.
    QCOMPARE(rowsUntilBack.count(QLatin1Char('\n')), 5);
    // The loss and the return give one line each, and the summary comes on top. The bound allows
    // for a few more but not for one line per failed attempt.
    QVERIFY2(err.count(QLatin1Char('\n')) < 10, qPrintable(err));
}

// A server that accepts and closes at once: the port could not be used (status 3), in those
// words, not "no reply ... check the wiring".
void TestCli::serverClosesAtOnce() {
    QTcpServer server;
    // Port 0 lets the system choose a free port, which the address below takes from serverPort(),
    // so tests running side by side do not collide.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    // Runs in the test's own event loop, which turns while the spy waits. The loop takes several
    // connections, as the program may try more than once. deleteLater() is used because the socket
    // is handled inside its server's signal.
    connect(&server, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            socket->close();
            socket->deleteLater();
        }
    });
    QProcess p;
    QSignalSpy finished(&p, &QProcess::finished);
    QVERIFY(
        startOn(p, QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort()), 300, {"read"}));
    // Waits through the spy and not with waitForFinished(), which would not run the event loop and
    // so would leave the connection unserved.
    QVERIFY(finished.wait(Deadline));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitCode(), 3);
    QVERIFY2(err.contains(QLatin1String("Server closed the connection")), qPrintable(err));
    QVERIFY2(!err.contains(QLatin1String("wiring")), qPrintable(err));
    QCOMPARE(err.count(QLatin1Char('\n')), 1);
}

// read --repeat 0 on tcp://: the server answers three readings, drops the connection, and
// takes the next one: one report, no rows while it is gone, rows again once it is back.
void TestCli::lostNetworkLineComesBack() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const QByteArray reply = withCrc(QByteArray::fromHex("01030402640000"));
    // Both counters are kept across connections: answered goes on from 3 on the second one, and
    // connections decides which of them is the first.
    int connections = 0;
    int answered = 0;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        QTcpSocket* socket = server.nextPendingConnection();
        ++connections;
        // A copy made for this socket. The counter itself moves on with the next connection, so
        // testing it later would give a wrong answer.
        const bool first = connections == 1;
        connect(socket, &QTcpSocket::readyRead, socket, [&, socket, first] {
            // A request has eight bytes. Fewer stay in the socket until the rest arrives, and
            // several requests in one go are answered one after the other.
            while (socket->bytesAvailable() >= 8) {
                socket->read(8);
                // Closing happens on a request, so the program is waiting for an answer at that
                // moment and has to report a lost line and not a missing reply.
                if (first && answered == 3) {
                    socket->close(); // the server goes away mid-poll
                    return;
                }
                ++answered;
                socket->write(reply);
            }
        });
    });
    QProcess p;
    QString err;
    QString out;
    connect(&p, &QProcess::readyReadStandardError, this,
            [&] { err += QString::fromUtf8(p.readAllStandardError()); });
    connect(&p, &QProcess::readyReadStandardOutput, this,
            [&] { out += QString::fromUtf8(p.readAllStandardOutput()); });
    QVERIFY(startOn(p, QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort()), 300,
                    {"--format", "csv", "read", "--repeat", "0", "--interval", "0"}));
    // Three good rows come from the first connection, so six can be reached only after the second
    // one has delivered three more.
    QTRY_VERIFY_WITH_TIMEOUT(out.count(QLatin1String("\"ok\"")) >= 6, Deadline);
    ::kill(pid_t(p.processId()), SIGINT);
    QVERIFY(p.waitForFinished(Deadline));
    err += QString::fromUtf8(p.readAllStandardError());
    // One loss led to one new connection. More would mean that the program dropped a line that was
    // working.
    QCOMPARE(connections, 2);
    QCOMPARE(err.count(QLatin1String("Server closed the connection")), 1);
    QCOMPARE(err.count(QLatin1String("the line is back")), 1);
    QVERIFY2(!out.contains(QLatin1String("no_reply")), qPrintable(out.left(2000)));
}

// Gives the tests a QCoreApplication, whose event loop serves the processes, spies and TCP
// servers, and needs no display. The moc output follows because the class is declared in this
// source file.
QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
