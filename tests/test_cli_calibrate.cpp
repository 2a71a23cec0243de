// ppmscope-cli calibrate against ppmscope-sim in a gas: the technician's part played by the
// test, which reads the prompts on the program's standard error, puts the named gas on the
// sensor (a line "gas PPM" into the simulator's input) and presses Enter. The record comes
// out as JSON and in the store; Ctrl-C puts the sensor back; bad options touch nothing.
#include "calibrationrecord.h"
#include "calibrationsample.h"
#include "calibrationstore.h"
#include "csvread.h"
#include "programrun.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <csignal>
#include <memory>

namespace {
// Milliseconds for each single wait: a process starting or ending, a short command, or the
// simulator's first line.
constexpr int Deadline = 10000;
// Milliseconds for one whole calibrate run, three minutes, since the program has to wait for
// stable readings at each gas.
constexpr int CalibrationMs = 180000;
// Computed at run time, so the gas certificate stays unexpired whenever the tests run. The row
// "expired gas" uses a fixed past date instead.
QString inAYear() {
    return QDate::currentDate().addYears(1).toString(Qt::ISODate);
}
} // namespace

// QtTest runs each private slot as a test, calling init and cleanup around it and, for a slot with
// a _data partner, around each row. So every row gets its own empty directory, store and sensor
// state, and no test depends on what another one wrote.
class TestCliCalibrate : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void zeroAndSpanWithTheTechnicianAtTheKeyboard();
    void ctrlCPutsTheSensorBackAsFound_data();
    void ctrlCPutsTheSensorBackAsFound();
    void restoredThroughAnotherSpellingOfTheDevice();
    void fleetAtAGlance_data();
    void fleetAtAGlance();
    void badOptionsTouchNothing_data();
    void badOptionsTouchNothing();

private:
    // Returns false instead of failing the test itself, so callers wrap it in QVERIFY.
    bool startSim(const QString& model);
    // Starts calibrate; each prompt puts its gas on the sensor and presses Enter, until
    // `onLine` (given every line of standard error) returns true.
    void calibrate(QProcess& cli, const QStringList& extra,
                   std::function<bool(const QString&)> onLine = {});
    // Reads one parameter row through a separate run of the program, so the sensor's contents are
    // checked independently of the record that calibrate wrote.
    QString paramGet(int row);
    // Uses dir_ and link_, so it is meaningful only after startSim has set the link. These are
    // global options and go before the subcommand name.
    QStringList common() const { return {"--port", link_, "--config-dir", dir_->path()}; }

    // Holds the simulator's link, the store, the records and comm.ports, and goes away with them
    // after each test.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> sim_;
    // The path the simulator is told to create for its port. The tests pass it to the program as
    // --port.
    QString link_;
    // Every complete line that calibrate printed on standard error, kept for the checks and for
    // failure messages.
    QStringList errLines_;
};

void TestCliCalibrate::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    errLines_.clear();
}

void TestCliCalibrate::cleanup() {
    // Tests that work on the store alone start no simulator, so the pointer can be null here. The
    // simulator is ended before the directory is removed, because its link lives in that
    // directory.
    if (sim_) {
        sim_->terminate();
        sim_->waitForFinished(Deadline);
        sim_.reset();
    }
    dir_.reset();
}

bool TestCliCalibrate::startSim(const QString& model) {
    link_ = dir_->filePath(QStringLiteral("co2"));
    sim_ = std::make_unique<QProcess>();
    // The simulator's errors go straight to the test's own standard error, which leaves its
    // standard output to the one line read below.
    sim_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A sensor 80 ppm off in zero and 8 % in span, in zero gas, with a quick response.
    sim_->start(QStringLiteral(PPM_SIM_BINARY),
                {"--link", link_, "--baud", "0", "--gas", "0", "--gas-tau-s", "0.3", "--error",
                 "80,8", "--cal-model", model});
    if (!sim_->waitForStarted(Deadline)) return false;
    QSignalSpy ready(sim_.get(), &QProcess::readyReadStandardOutput);
    // The simulator prints its link once it is ready. Output may have arrived before the spy
    // existed, so the buffer is checked first, and the loop goes on until a whole line is there,
    // not just a part of one.
    while (!sim_->canReadLine())
        if (!ready.wait(Deadline)) return false;
    // Any other first line counts as a failed start, so a caller never goes on with a port that is
    // not the one in link_.
    return QString::fromLocal8Bit(sim_->readLine()).trimmed() == link_;
}

void TestCliCalibrate::calibrate(QProcess& cli, const QStringList& extra,
                                 std::function<bool(const QString&)> onLine) {
    // Captures the number exactly as printed: "apply the gas of 2000 ppm" gives "2000", which is
    // sent to the simulator as "gas 2000".
    static const QRegularExpression prompt(QStringLiteral("apply the gas of ([0-9.]+) ppm"));
    // Standard error arrives in pieces of any size. The part after the last newline waits here for
    // the rest, so a prompt split across two reads is still matched as one line and answered once.
    QByteArray pending;
    connect(&cli, &QProcess::readyReadStandardError, this, [&, onLine] {
        pending += cli.readAllStandardError();
        for (int end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QString line = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
            errLines_ << line;
            // A true from onLine skips the prompt check for this line only; later lines are still
            // collected and answered.
            if (onLine && onLine(line)) continue;
            const auto m = prompt.match(line);
            if (!m.hasMatch()) continue;
            // The gas goes out before the Enter, so the program is not told to go on while the old
            // gas is still the last one asked for.
            sim_->write(QStringLiteral("gas %1\n").arg(m.captured(1)).toUtf8());
            cli.write("\n");
        }
    });
    // The options shared by all runs come first and the caller's follow. The 2 second stability
    // window goes with the simulator's 0.3 second gas response and keeps the run short.
    cli.start(QStringLiteral(PPM_CLI_BINARY),
              common() +
                  QStringList{"calibrate", "--tolerance", "30,3", "--tag", "CO2-工位3",
                              "--technician", "李工", "--stable-window", "2", "--stable-spread",
                              "8", "--stable-slope", "120", "--uncertainty", "2", "--expiry",
                              inAYear()} +
                  extra);
    QVERIFY(cli.waitForStarted(Deadline));
    QSignalSpy done(&cli, &QProcess::finished);
    // The wait runs the event loop, and that is what delivers standard error to the slot above; a
    // plain sleep would leave the prompts unanswered. On a timeout the lines seen so far show
    // where the run stopped.
    QVERIFY2(done.wait(CalibrationMs), qPrintable(errLines_.join('\n')));
}

// A failed command comes back as text such as "status 2", which equals no parameter value, so the
// caller's QCOMPARE fails and shows the exit status.
QString TestCliCalibrate::paramGet(int row) {
    const ProgramRun r =
        runProgram(QStringLiteral(PPM_CLI_BINARY),
                   common() + QStringList{"param", "get", QString::number(row)}, Deadline);
    return r.status == 0 ? r.out.trimmed() : QStringLiteral("status %1").arg(r.status);
}

void TestCliCalibrate::zeroAndSpanWithTheTechnicianAtTheKeyboard() {
    QVERIFY(startSim(QStringLiteral("offset-first")));
    const QString json = dir_->filePath(QStringLiteral("record.json"));
    QProcess cli;
    const QString pdf = dir_->filePath(QStringLiteral("certificate.pdf"));
    calibrate(cli, {"--procedure",
                    "zero-span",
                    "--point",
                    "0",
                    "--point",
                    "2000",
                    "--certificate",
                    "CYL-7",
                    "--json",
                    json,
                    "--pdf",
                    pdf,
                    "--issuer",
                    "华东计量站",
                    "--customer",
                    "滨江水厂",
                    "--ambient-temperature",
                    "21.5",
                    "--ambient-humidity",
                    "45",
                    "--ambient-pressure",
                    "100.8"});
    QCOMPARE(cli.exitCode(), 0);
    // The certificate, printed from the same record by the certificate program.
    QProcess pdfText;
    // The "-" sends the text to standard output. The tool must be on the PATH: if it cannot start,
    // waitForFinished returns false and the test fails here.
    pdfText.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    QVERIFY(pdfText.waitForFinished(Deadline));
    // pdftotext spaces and breaks the columns as the page has them: compared without blanks.
    const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QString words = QString::fromUtf8(pdfText.readAllStandardOutput()).remove(blanks);
    // The expected fields lose their blanks too, so "21.5 °C" is looked for as "21.5°C".
    for (const QString& field :
         {QStringLiteral("CYL-7"), QStringLiteral("CO2-工位3"), QStringLiteral("李工"),
          QStringLiteral("2000"), QStringLiteral("华东计量站"), QStringLiteral("滨江水厂"),
          QStringLiteral("21.5 °C"), QStringLiteral("45.0 %RH"), QStringLiteral("100.8 kPa"),
          QStringLiteral("最终校准后读数（最后一次写入后）")})
        QVERIFY2(words.contains(QString(field).remove(blanks)),
                 qPrintable(field + QLatin1String(" not in:\n") + words));
    // Each gas was asked for by its reference value, in order, once.
    const QStringList prompts = errLines_.filter(QStringLiteral("apply the gas of"));
    QVERIFY2(prompts.size() == 2, qPrintable(errLines_.join('\n')));
    // "0 ppm" is also the end of "2000 ppm", so this check alone does not fix the order; the next
    // one, on the second prompt, does.
    QVERIFY(prompts.first().contains(QStringLiteral("0 ppm (certificate CYL-7)")));
    QVERIFY(prompts.at(1).contains(QStringLiteral("2000 ppm")));

    QFile file(json);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QString why;
    // An unreadable file gives an empty object, so bad JSON also ends as a refused record, with
    // the reason in why.
    const auto r = recordFromJson(QJsonDocument::fromJson(file.readAll()).object(), &why);
    QVERIFY2(r, qPrintable(why));
    QCOMPARE(r->outcome, CalibrationOutcome::Passed);
    QCOMPARE(r->sensorTag, QStringLiteral("CO2-工位3"));
    QCOMPARE(r->technician, QStringLiteral("李工"));
    // The record keeps the port as it was given on the command line, here the link and not the
    // device behind it.
    QCOMPARE(r->line, link_);
    QCOMPARE(r->points.size(), 2);
    QCOMPARE(r->parties.issuer, QStringLiteral("华东计量站"));
    QCOMPARE(r->parties.customer, QStringLiteral("滨江水厂"));
    QCOMPARE(r->ambient.temperatureC, 21.5);
    QCOMPARE(r->ambient.humidityRh, 45.0);
    QCOMPARE(r->ambient.pressureKpa, 100.8);
    // With the parameters as left, each point's reading after the last write is known.
    for (int i = 0; i < r->points.size(); ++i) {
        const auto final = r->finalAsLeft(i);
        QVERIFY2(final, qPrintable(QStringLiteral("point %1").arg(i)));
        // The error is the reading minus the reference, so a last reading of 2010 ppm in the 2000
        // ppm gas would be judged as +10 at 2000.
        QVERIFY(r->tolerance.passes(final->ppm - r->points[i].reference.ppm,
                                    r->points[i].reference.ppm));
    }
    for (const CalibrationPoint& p : r->points) {
        QCOMPARE(p.reference.certificate, QStringLiteral("CYL-7"));
        // The 80 ppm and 8 % that startSim puts on the sensor must be out of tolerance as found.
        // Otherwise a run that corrected nothing could still pass the as-left check below.
        QVERIFY(!r->tolerance.passes(p.asFoundErrorPpm().value(), p.reference.ppm));
        QVERIFY(r->tolerance.passes(p.asLeftErrorPpm().value(), p.reference.ppm));
    }
    // What the record says was left is what the sensor holds.
    QCOMPARE(paramGet(0), QString::number(r->after->scale / 10000.0, 'f', 4));
    // Row 1 is the offset, a whole number. Row 0, compared above, is the scale, held as an integer
    // in ten-thousandths: 9375 would read as "0.9375", hence the four decimals.
    QCOMPARE(paramGet(1), QString::number(r->after->offset));
    // A zero and span calibration has to move both parameters. The comparisons above would also
    // hold if one of them had been left alone.
    QVERIFY(r->after->scale != r->before->scale && r->after->offset != r->before->offset);

    // The store kept it, as it ended.
    CalibrationStore store;
    // The program was given this directory as --config-dir, so its store is found here under the
    // default file name.
    QVERIFY2(store.open(dir_->filePath(CalibrationStore::fileName())), qPrintable(store.error()));
    const auto history = store.history(QStringLiteral("CO2-工位3"));
    QCOMPARE(history.size(), 1);
    QCOMPARE(history.first().outcome, CalibrationOutcome::Passed);
    QCOMPARE(history.first().writes.size(), r->writes.size());
    // The issuer and customer are kept for the next run, here or in the window.
    QCOMPARE(store.parties().issuer, QStringLiteral("华东计量站"));
    QCOMPARE(store.parties().customer, QStringLiteral("滨江水厂"));
}

// The name is looked for in the record's note, so each row also proves that the note tells which
// signal ended the run.
void TestCliCalibrate::ctrlCPutsTheSensorBackAsFound_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("name");
    QTest::newRow("SIGINT") << int(SIGINT) << "SIGINT";
    QTest::newRow("SIGTERM") << int(SIGTERM) << "SIGTERM";
}

void TestCliCalibrate::ctrlCPutsTheSensorBackAsFound() {
    QFETCH(int, signal);
    QFETCH(QString, name);
    QVERIFY(startSim(QStringLiteral("standard")));
    const QString json = dir_->filePath(QStringLiteral("record.json"));
    QProcess cli;
    // Keeps the signal to one. A later line with "written" in it, such as one about the restoring
    // write, must not interrupt the program a second time.
    bool sent = false;
    // Interrupted right after the first write was read back.
    calibrate(cli, {"--procedure", "zero", "--point", "0", "--certificate", "N2-1", "--json", json},
              [&](const QString& line) {
                  if (!sent && line.contains(QStringLiteral("written"))) {
                      sent = true;
                      ::kill(pid_t(cli.processId()), signal);
                  }
                  // False lets calibrate go on to answer prompts; without the gas and the Enter
                  // the run would never reach its first write.
                  return false;
              });
    // One language: nothing of the window's Chinese on the command line.
    static const QRegularExpression han(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
    // Each line is a copy, because remove changes it and errLines_ must stay whole. The tag and
    // the technician's name are Chinese input from the test itself, so they are taken out before
    // the search.
    for (QString line : errLines_)
        QVERIFY2(
            !line.remove(QStringLiteral("CO2-工位3")).remove(QStringLiteral("李工")).contains(han),
            qPrintable(line));
    // Makes sure the run really was interrupted after a write, so the checks below are about
    // restoring and not about a run that ended for another reason.
    QVERIFY(sent);
    // 130 is the shell convention 128 + 2 for SIGINT. The SIGTERM row expects the same status, not
    // 143.
    QCOMPARE(cli.exitCode(), 130);
    QFile file(json);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const auto r = recordFromJson(QJsonDocument::fromJson(file.readAll()).object());
    QVERIFY(r);
    QCOMPARE(r->outcome, CalibrationOutcome::AbortedRestored);
    QVERIFY2(r->note.contains(name), qPrintable(r->note));
    QCOMPARE(r->after.value(), r->before.value());
    // At least the calibration's own write and the one that undid it. The last one must be marked
    // as a restore and have been read back correctly.
    QVERIFY(r->writes.size() >= 2);
    QVERIFY(r->writes.last().restore && r->writes.last().verified());
    // 700 is the offset the simulator holds at the start with the "standard" model, read here from
    // the sensor and not from the record.
    QCOMPARE(paramGet(1), QStringLiteral("700"));
}

// Each row gives the arguments after "calibrate" and a piece of the message that must appear on
// standard error. The piece names the option or limit at fault, so a refusal for some other reason
// does not pass.
void TestCliCalibrate::badOptionsTouchNothing_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("says");
    const QStringList who{"--tag", "T", "--technician", "N"};
    QTest::newRow("no procedure") << QStringList{"--point", "0", "--tolerance", "30,3"} + who
                                  << "--procedure";
    QTest::newRow("unknown procedure")
        << QStringList{"--procedure", "span", "--point", "0", "--tolerance", "30,3"} + who
        << "--procedure wants";
    QTest::newRow("zero-span with one point")
        << QStringList{"--procedure", "zero-span", "--point", "0", "--tolerance", "30,3"} + who
        << "two --point";
    QTest::newRow("no tolerance") << QStringList{"--procedure", "zero", "--point", "0"} + who
                                  << "--tolerance";
    QTest::newRow("tolerance not PPM,PERCENT")
        << QStringList{"--procedure", "zero", "--point", "0", "--tolerance", "30"} + who
        << "PPM,PERCENT";
    QTest::newRow("no technician")
        << QStringList{"--procedure", "zero", "--point", "0", "--tolerance", "30,3", "--tag", "T"}
        << "--technician";
    // Complete, unexpired gas details. Rows that add them leave nothing about the gas missing, so
    // the refusal has to come from the fault the row is about.
    const QStringList gas{"--certificate", "C-1", "--uncertainty", "2", "--expiry", inAYear()};
    QTest::newRow("tolerance 0,0")
        << QStringList{"--procedure", "zero", "--point", "0", "--tolerance", "0,0"} + who + gas
        << "not both 0";
    QTest::newRow("tolerance 30,100")
        << QStringList{"--procedure", "zero", "--point", "0", "--tolerance", "30,100"} + who + gas
        << "0 to 20";
    QTest::newRow("span gas first")
        << QStringList{"--procedure", "zero-span", "--point",     "2000",
                       "--point",     "0",         "--tolerance", "30,3"} +
               who + gas
        << "out of order";
    // The two gases are 5 - 0 = 5 ppm apart, under the 400 ppm that the message names.
    QTest::newRow("span too close")
        << QStringList{"--procedure", "zero-span", "--point",     "0",
                       "--point",     "5",         "--tolerance", "30,3"} +
               who + gas
        << "400 ppm";
    QTest::newRow("zero with a span gas")
        << QStringList{"--procedure", "zero", "--point", "2000", "--tolerance", "30,3"} + who + gas
        << "zero ceiling of 100 ppm";
    // Does not add the shared gas details, because their expiry lies in the future and this row
    // needs its own past one.
    QTest::newRow("expired gas")
        << QStringList{"--procedure",   "zero", "--point",       "0", "--tolerance", "30,3",
                       "--certificate", "C-1",  "--uncertainty", "2", "--expiry",    "2020-01-31"} +
               who
        << "expired on 2020-01-31";
    QTest::newRow("no expiry") << QStringList{"--procedure",   "zero", "--point",       "0",
                                              "--tolerance",   "30,3", "--certificate", "C-1",
                                              "--uncertainty", "2"} +
                                      who
                               << "expiry";
    // 1013 hPa is 101.3 kPa, a normal room pressure that would be accepted in the right unit.
    // Typed as 1013 it falls outside 50 to 120.
    QTest::newRow("room pressure in hPa")
        << QStringList{"--procedure",        "zero", "--point", "0", "--tolerance", "30,3",
                       "--ambient-pressure", "1013"} +
               who + gas
        << "--ambient-pressure wants kPa, 50 to 120";
    QTest::newRow("room humidity above 100")
        << QStringList{"--procedure",        "zero", "--point", "0", "--tolerance", "30,3",
                       "--ambient-humidity", "140"} +
               who + gas
        << "--ambient-humidity wants %RH, 0 to 100";
    // The argument is a single blank, not an empty string, so this row shows that a name made of
    // blanks counts as no name.
    QTest::newRow("empty issuer") << QStringList{"--procedure", "zero", "--point",  "0",
                                                 "--tolerance", "30,3", "--issuer", " "} +
                                         who + gas
                                  << "--issuer wants a name";
    QTest::newRow("a point that is no number")
        << QStringList{"--procedure", "zero", "--point", "zero", "--tolerance", "30,3"} + who
        << "--point";
}

void TestCliCalibrate::badOptionsTouchNothing() {
    QFETCH(QStringList, args);
    QFETCH(QString, says);
    // A live sensor is needed even though the options are refused: only then can the offset be
    // read afterwards to show that nothing was written.
    QVERIFY(startSim(QStringLiteral("standard")));
    const QString json = dir_->filePath(QStringLiteral("record.json"));
    const ProgramRun r =
        runProgram(QStringLiteral(PPM_CLI_BINARY),
                   common() + QStringList{"calibrate", "--json", json} + args, Deadline);
    QCOMPARE(r.status, 2);
    QVERIFY2(r.err.contains(says), qPrintable(r.err));
    QVERIFY(!QFile::exists(json));
    // Not even an empty store may be left behind, so the options have to be refused before the
    // store is created.
    QVERIFY(!QFile::exists(dir_->filePath(CalibrationStore::fileName())));
    QCOMPARE(paramGet(1), QStringLiteral("700"));
}

// A calibration killed after its write left the offset on the sensor; its record names the
// pseudo-terminal itself. The command line reaches the same device as COM1 through comm.ports
// and a link: it lists what was left, refuses an unattended run over it, and puts it back.
void TestCliCalibrate::restoredThroughAnotherSpellingOfTheDevice() {
    QVERIFY(startSim(QStringLiteral("standard")));
    // Follows the link to the device itself. The result is empty if the link leads nowhere, and
    // equal to link_ if it is no link; either would make this test pointless, so both are ruled
    // out.
    const QString pty = QFileInfo(link_).canonicalFilePath();
    QVERIFY(!pty.isEmpty() && pty != link_);
    QFile ports(dir_->filePath("comm.ports"));
    QVERIFY(ports.open(QIODevice::WriteOnly));
    // Gives a third spelling: COM1 leads to the link, and the link to the pseudo-terminal that the
    // record names.
    ports.write(QStringLiteral("COM1=%1\n").arg(link_).toUtf8());
    ports.close();
    {
        // Lives only in this block, so the test's store object is gone before the program opens
        // the same file.
        CalibrationStore store;
        QVERIFY(store.open(dir_->filePath(CalibrationStore::fileName())));
        CalibrationRecord killed;
        killed.sensorTag = QStringLiteral("CO2-工位3");
        killed.technician = QStringLiteral("李工");
        killed.line = pty;
        killed.address = 1;
        killed.procedure = CalibrationProcedureKind::Zero;
        killed.started = QDateTime::currentDateTimeUtc().addSecs(-600);
        // The factor and the alarm value as the sensor holds them: only the offset was written.
        killed.before = SensorParameters{uint16_t(std::lround(paramGet(0).toDouble() * 10000)), 750,
                                         uint16_t(paramGet(2).toUInt())};
        ParameterWrite w;
        w.row = 1;
        w.value = 700; // what the sensor holds now
        w.at = killed.started;
        // The record ends with this write: no restoring write follows and no state after it is
        // set, as when a program is killed midway.
        killed.writes << w;
        QVERIFY(store.save(killed));
    }
    // Used in place of common(), so that the program sees only the name COM1 and has to find the
    // device by itself.
    const QStringList com1{"--port", "COM1", "--config-dir", dir_->path()};
    // The options are complete and valid, so the refusal can only come from the offset left
    // behind. With --yes nobody is there to decide about it.
    const ProgramRun refused = runProgram(
        QStringLiteral(PPM_CLI_BINARY),
        com1 + QStringList{"calibrate", "--procedure", "zero", "--point", "0", "--tolerance",
                           "30,3", "--tag", "CO2-工位3", "--technician", "李工", "--certificate",
                           "C-1", "--uncertainty", "2", "--expiry", inAYear(), "--yes"},
        Deadline);
    QCOMPARE(refused.status, 2);
    // The message has to tell what is on the sensor now, what was there before and which option
    // puts it back.
    QVERIFY2(refused.err.contains(QStringLiteral("row 1 = 700")), qPrintable(refused.err));
    QVERIFY2(refused.err.contains(QStringLiteral("offset 750")), qPrintable(refused.err));
    QVERIFY2(refused.err.contains(QStringLiteral("--restore")), qPrintable(refused.err));
    // The refused run must leave the sensor as it was, neither calibrating it nor restoring it
    // unasked.
    QCOMPARE(paramGet(1), QStringLiteral("700"));

    const ProgramRun restored = runProgram(QStringLiteral(PPM_CLI_BINARY),
                                           com1 + QStringList{"calibrate", "--restore"}, Deadline);
    QVERIFY2(restored.status == 0,
             qPrintable(QString::number(restored.status) + restored.out + restored.err));
    // The 750 can come only from the stored record, since the sensor itself never held it in this
    // test.
    QCOMPARE(paramGet(1), QStringLiteral("750"));
    CalibrationStore store;
    QVERIFY(store.open(dir_->filePath(CalibrationStore::fileName())));
    // Asked by the link although the record names the pseudo-terminal, so the store has to match
    // devices and not spellings.
    QVERIFY(store.unrestored(link_, 1).isEmpty());
    const auto history = store.history(QStringLiteral("CO2-工位3"));
    // Still one record: restoring completes the killed one and adds no second calibration to the
    // history.
    QCOMPARE(history.size(), 1);
    QCOMPARE(history.first().outcome, CalibrationOutcome::AbortedRestored);
}

namespace {
// A finished calibration of `tag` on `day` with these as-found errors at 0 and 1800 ppm.
CalibrationRecord calibrationOf(const QString& tag, const QDate& day, double zeroError,
                                double spanError, CalibrationOutcome outcome) {
    // Both sensors share one line and differ by address, 2 for B and 1 for any other tag.
    return calibrationCheckOf(tag, day, zeroError, spanError, outcome,
                              QStringLiteral("/dev/ttyUSB0"), tag == QStringLiteral("B") ? 2 : 1,
                              1800);
}
} // namespace

void TestCliCalibrate::fleetAtAGlance_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("tags"); // listed, in order
    QTest::newRow("all") << QStringList{} << QStringList{"A", "B"};
    QTest::newRow("due before a day after A's")
        << QStringList{"--due-before", "2026-07-01"} << QStringList{"A", "B"};
    // A passed on 2025-06-01 and is due on 2026-06-01, so this limit leaves it out. B has no due
    // date and is listed whatever the limit.
    QTest::newRow("due before a day before A's")
        << QStringList{"--due-before", "2026-05-01"} << QStringList{"B"};
}

// Two sensors: A passed twice (its span's error grew by 37.5 ppm), B failed once and so is due.
void TestCliCalibrate::fleetAtAGlance() {
    QFETCH(QStringList, args);
    QFETCH(QStringList, tags);
    {
        CalibrationStore store;
        QVERIFY(store.open(dir_->filePath(CalibrationStore::fileName())));
        for (CalibrationRecord r :
             {calibrationOf("A", QDate(2024, 6, 1), 40, -100, CalibrationOutcome::Passed),
              calibrationOf("A", QDate(2025, 6, 1), 20, -137.5, CalibrationOutcome::Passed),
              calibrationOf("B", QDate(2025, 9, 1), 200, 10, CalibrationOutcome::Failed)})
            QVERIFY(store.save(r));
    }
    // No port is given and no simulator runs: the list comes from the store alone.
    const QStringList config{"--config-dir", dir_->path()};
    const ProgramRun csv =
        runProgram(QStringLiteral(PPM_CLI_BINARY),
                   config + QStringList{"--format", "csv", "calibrations"} + args, Deadline);
    QVERIFY2(csv.status == 0, qPrintable(csv.err));
    QList<QStringList> rows = readCsv(csv.out.toUtf8()).rows;
    // takeFirst needs a non-empty list. It also removes the header, so that rows then holds
    // sensors only.
    QVERIFY(!rows.isEmpty());
    QCOMPARE(rows.takeFirst(),
             (QStringList{"tag", "last_calibration", "procedure", "outcome", "reference_ppm",
                          "as_found_error_ppm", "drift_ppm", "next_due", "line", "address"}));
    QStringList listed;
    for (const QStringList& row : rows)
        listed << row.value(0);
    QCOMPARE(listed, tags);
    // A row shows the point with the larger as-found error: for A that is -137.5 at 1800, not 20
    // at 0. The drift is -137.5 - (-100) = -37.5, against the calibration before, and the next one
    // is due a year after the last.
    if (tags.contains("A"))
        QCOMPARE(rows.first(), (QStringList{"A", "2025-06-01T09:10:00Z", "check", "passed", "1800",
                                            "-137.5", "-37.5", "2026-06-01", "/dev/ttyUSB0", "1"}));
    // B's larger error is 200 at 0 ppm. Its drift is empty because there is no earlier calibration
    // to compare with, and its due date is empty because it failed.
    QCOMPARE(rows.last(), (QStringList{"B", "2025-09-01T09:10:00Z", "check", "failed", "0", "200.0",
                                       "", "", "/dev/ttyUSB0", "2"}));

    const ProgramRun json =
        runProgram(QStringLiteral(PPM_CLI_BINARY),
                   config + QStringList{"--format", "json", "calibrations"} + args, Deadline);
    QCOMPARE(json.status, 0);
    // The JSON form is one object per line with no header, so the lines count the sensors
    // directly.
    QCOMPARE(json.out.trimmed().split('\n').size(), tags.size());
    const QJsonObject last =
        QJsonDocument::fromJson(json.out.trimmed().split('\n').last().toUtf8()).object();
    QCOMPARE(last.value("tag").toString(), QStringLiteral("B"));
    // A missing key, a null and an empty string all read as an empty string here, so any of them
    // is accepted for B.
    QCOMPARE(last.value("next_due").toString(), QString());
}

// Supplies main. The moc file is included below because the Q_OBJECT class is declared in this
// source file and not in a header.
QTEST_MAIN(TestCliCalibrate)
#include "test_cli_calibrate.moc"
