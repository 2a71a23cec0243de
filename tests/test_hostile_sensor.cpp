// A hostile sensor on a real pseudo-terminal (tests/support/hostilesensor.h), each of its
// behaviours against what ppmscope-cli prints and exits with, and against the recording the
// operator's window makes while it polls (the ppmscope program, offscreen). One table: the
// behaviour, the command, the rows expected in order and the exit status.
//
// Whatever the line does, every value shown as read is one the sensor sent for that very
// request (each request's answer carries a value of its own: see HostileSensor), no reading is
// lost to noise, a late reply is marked late for its own request, and a second answer is an
// extra answer.
#include "csvread.h"
#include "eventwait.h"
#include "hostilesensor.h"
#include "programrun.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>

namespace {

constexpr int ProgramDeadline = 20000; // a program started and done, on a busy host
constexpr int TimeoutMs = 200;         // the reply timeout of every run here
constexpr int WindowPollMs = 50;
constexpr int WindowRequests = 5; // the window's requests before it is stopped
constexpr int NoiseRows = 3;      // rows awaited from a line with nothing but noise

constexpr int ColRegisters = 6;
constexpr int ColVerdict = 8;
constexpr int ColReplyMs = 9;

// Any verdict but a reading: the line had nothing but noise.
const QString NotOk = QStringLiteral("not ok");

bool writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QStringList times(const QStringList& rows, int n) {
    QStringList all;
    for (int i = 0; i < n; ++i)
        all += rows;
    return all;
}

// The register values an answer carries, as the CSV writes them: a read's data words, a
// write's value, the address read's address.
QString registersOf(const QByteArray& answer) {
    if (answer.size() < 5) return QString();
    const uint8_t function = uint8_t(answer.at(1));
    QStringList values;
    if (function == 3 || function == 4) {
        const int count = uint8_t(answer.at(2)) / 2;
        for (int i = 0; i < count && 3 + 2 * i + 1 < answer.size() - 2; ++i)
            values << QString::number(uint8_t(answer.at(3 + 2 * i)) * 256 +
                                      uint8_t(answer.at(4 + 2 * i)));
    } else if (function == 6 && answer.size() >= 6) {
        values << QString::number(uint8_t(answer.at(4)) * 256 + uint8_t(answer.at(5)));
    } else if (function == 0x25) {
        values << QString::number(uint8_t(answer.at(3)));
    }
    return values.join(QLatin1Char(' '));
}

bool matches(const QString& verdict, const QString& expected) {
    if (expected == NotOk)
        return verdict != QLatin1String("ok") && verdict != QLatin1String("late") &&
               verdict != QLatin1String("extra_answer");
    return verdict == expected;
}

// The exit status ppmscope-cli documents for a reading's verdict (clioptions.h, cliexit).
int statusOf(const QString& verdict) {
    if (verdict == QLatin1String("ok")) return 0;
    if (verdict == QLatin1String("no_reply")) return 4;
    if (verdict == QLatin1String("exception")) return 6;
    return 5;
}

// The rows expected for this many requests: the first request's, then the others'.
QStringList expectedRows(const QStringList& first, const QStringList& steady, int requests) {
    if (requests <= 0) return {};
    return first.isEmpty() ? times(steady, requests) : first + times(steady, requests - 1);
}

} // namespace

class TestHostileSensor : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void hostileLine_data();
    void hostileLine();

private:
    // Each says what went wrong, one line a fault; nothing when all is as expected. The
    // command line and the window are both run on every row, whatever the first showed.
    QStringList commandLine(const QStringList& command, int status, const QStringList& rows,
                            const QString& says);
    QStringList noiseOnly(const QStringList& command);
    QStringList windowRecording(const QStringList& first, const QStringList& steady);
    // Every row's verdict as expected, and every value shown one the sensor sent for the
    // row's own request. Rows map to the sensor's requests in order: a reading row is the next
    // request's, a late or extra row the last reading's request's (a late reply fits only the
    // late guard after its own request, which ends before the next request goes).
    QStringList checkRows(const QList<QStringList>& rows, const QStringList& expected,
                          bool prefixOnly, int leastRows);

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<HostileSensor> sensor_;
    std::unique_ptr<QProcess> program_;
};

void TestHostileSensor::cleanup() {
    if (program_ && program_->state() != QProcess::NotRunning) {
        program_->kill();
        program_->waitForFinished(ProgramDeadline);
    }
    program_.reset();
    sensor_.reset();
    dir_.reset();
}

void TestHostileSensor::hostileLine_data() {
    QTest::addColumn<int>("kind"); // Hostility
    QTest::addColumn<int>("param");
    QTest::addColumn<QStringList>("command");      // ppmscope-cli's command and its options
    QTest::addColumn<int>("status");               // its exit status
    QTest::addColumn<QStringList>("rows");         // the verdicts of its CSV rows, in order
    QTest::addColumn<QString>("says");             // a piece of its standard error; empty: none
    QTest::addColumn<QStringList>("windowFirst");  // the recording: the first request's rows
    QTest::addColumn<QStringList>("windowSteady"); // every later one's; empty: no window run

    const QStringList once{"read"};
    const QStringList poll5{"read", "--repeat", "5", "--interval", "0"};
    const QStringList ok{"ok"};
    const QStringList none;
    auto row = [](const char* name, Hostility kind, int param) -> QTestData& {
        return QTest::newRow(name) << int(kind) << param;
    };

    row("clean, read once", Hostility::None, 0) << once << 0 << ok << QString() << none << none;
    row("clean, polling", Hostility::None, 0)
        << poll5 << 0 << times(ok, 5) << QString() << none << none;

    // A reply 300 ms after its request, with a 200 ms timeout: in the guard after the timeout,
    // so recorded for its own request, and never the next one's answer.
    const QStringList lateRows{"no_reply", "late"};
    row("late once by 300 ms, read once", Hostility::LateOnce, 300)
        << once << 4 << lateRows << "no reply from address 1" << lateRows << ok;
    row("late once by 300 ms, polling", Hostility::LateOnce, 300)
        << QStringList{"read", "--repeat", "4", "--interval", "0"} << 4 << lateRows + times(ok, 3)
        << "no reply from address 1" << none << none;
    row("every reply late by 300 ms, polling", Hostility::LateAlways, 300)
        << QStringList{"read", "--repeat", "3", "--interval", "0"} << 4 << times(lateRows, 3)
        << "no reply from address 1" << none << lateRows;

    // Noise ahead of an answer costs only the noise.
    row("5 stray bytes ahead, read once", Hostility::StrayAhead, 5)
        << once << 0 << ok << QString() << none << none;
    row("5 stray bytes ahead, polling", Hostility::StrayAhead, 5)
        << poll5 << 0 << times(ok, 5) << QString() << none << ok;
    row("header-like prefix ahead, read once", Hostility::HeaderAhead, 0)
        << once << 0 << ok << QString() << none << none;
    row("header-like prefix, 30 ms pause, read once", Hostility::HeaderAhead, 30)
        << once << 0 << ok << QString() << none << ok;
    row("header-like prefix ahead, polling", Hostility::HeaderAhead, 0)
        << poll5 << 0 << times(ok, 5) << QString() << none << none;
    row("noise all along, read once", Hostility::Noise, 4)
        << once << 0 << ok << QString() << none << none;
    row("noise all along, polling", Hostility::Noise, 4)
        << poll5 << 0 << times(ok, 5) << QString() << none << ok;
    // Nothing but noise: every request ends, the rows keep coming, SIGTERM ends the program.
    row("noise, silent sensor", Hostility::NoiseSilent, 4)
        << QStringList{"read", "--repeat", "0", "--interval", "0"} << -1 << QStringList{NotOk}
        << QString() << none << QStringList{NotOk};

    // Two sensors at one address: a request asked once is listened for a second answer.
    const QStringList twice{"ok", "extra_answer"};
    row("second answer 20 ms after, read once", Hostility::SecondAnswer, 20)
        << once << 5 << twice << "share address 1" << none << none;
    row("second answer 20 ms after, param get", Hostility::SecondAnswer, 20)
        << QStringList{"param", "get", "0"} << 5 << twice << "share address 1" << none << none;
    row("second answer 20 ms after, address get", Hostility::SecondAnswer, 20)
        << QStringList{"address", "get"} << 5 << twice << "share address 1" << none << none;
    // Polling listens for the inter-frame gap only (3.5 characters: 3.6 ms at 9600 baud): a
    // second answer right behind the first is inside it. (A paced one a millisecond or two
    // behind is too, but a loaded machine's scheduling would make that row a coin toss; the
    // Line's own test covers that gap on an in-memory port.)
    row("second answer at once, polling", Hostility::SecondAnswer, 0)
        << QStringList{"read", "--repeat", "3", "--interval", "0"} << 5 << times(twice, 3)
        << "share address 1" << none << twice;

    row("paced at 9600 baud, read once", Hostility::Paced, 9600)
        << once << 0 << ok << QString() << none << none;
    row("paced at 9600 baud, polling", Hostility::Paced, 9600)
        << poll5 << 0 << times(ok, 5) << QString() << none << none;
    row("paced at 2400 baud, polling", Hostility::Paced, 2400)
        << poll5 << 0 << times(ok, 5) << QString() << none << ok;

    // The echo is judged whole: six bytes without the CRC are not an echo.
    row("write echo without its CRC", Hostility::EchoWithoutCrc, 0)
        << QStringList{"param", "set", "1", "650"} << 5 << QStringList{"incomplete"} << "bad reply"
        << none << none;
    // No answer from address 0 is valid, not even to the address read.
    row("answers from address 0, read once", Hostility::FromAddressZero, 0)
        << once << 5 << QStringList{"wrong_address"} << "address 0" << none
        << QStringList{"wrong_address"};
    row("answers from address 0, address get", Hostility::FromAddressZero, 0)
        << QStringList{"address", "get"} << 5 << QStringList{"wrong_address"} << QString() << none
        << none;
}

void TestHostileSensor::hostileLine() {
    QFETCH(int, kind);
    QFETCH(int, param);
    QFETCH(QStringList, command);
    QFETCH(int, status);
    QFETCH(QStringList, rows);
    QFETCH(QString, says);
    QFETCH(QStringList, windowFirst);
    QFETCH(QStringList, windowSteady);

    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    sensor_ = std::make_unique<HostileSensor>(Hostility(kind), param);
    QVERIFY(sensor_->start());
    QStringList problems;
    for (const QString& p :
         status < 0 ? noiseOnly(command) : commandLine(command, status, rows, says))
        problems << QStringLiteral("ppmscope-cli: ") + p;

    if (!windowSteady.isEmpty()) {
        // The window on a sensor of its own, fresh from its first request.
        sensor_ = std::make_unique<HostileSensor>(Hostility(kind), param);
        QVERIFY(sensor_->start());
        for (const QString& p : windowRecording(windowFirst, windowSteady))
            problems << QStringLiteral("window's recording: ") + p;
    }
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

QStringList TestHostileSensor::commandLine(const QStringList& command, int status,
                                           const QStringList& rows, const QString& says) {
    const QStringList args =
        QStringList{
            "--port",    sensor_->devicePath(),      "--config-dir", dir_->path(), "--baud", "9600",
            "--timeout", QString::number(TimeoutMs), "--format",     "csv"} +
        command;
    const ProgramRun r = runProgram(QStringLiteral(PPM_CLI_BINARY), args, ProgramDeadline);
    QStringList problems;
    if (r.status != status)
        problems << QStringLiteral("exit %1, expected %2").arg(r.status).arg(status);
    if (!says.isEmpty() && !r.err.contains(says))
        problems << QStringLiteral("standard error does not say \"%1\"").arg(says);
    if (status == 0 && !r.err.isEmpty() && !command.contains(QLatin1String("--repeat")))
        problems << QStringLiteral("standard error is not empty");
    const CsvRead csv = readCsv(r.out.toUtf8());
    if (!csv.whole || csv.rows.isEmpty())
        problems << QStringLiteral("no whole CSV");
    else
        problems += checkRows(csv.rows.mid(1), rows, false, 0);
    if (!problems.isEmpty()) problems << QStringLiteral("it printed:\n") + r.out + r.err;
    return problems;
}

QStringList TestHostileSensor::noiseOnly(const QStringList& command) {
    program_ = std::make_unique<QProcess>();
    QProcess& p = *program_;
    QSignalSpy finished(&p, &QProcess::finished);
    p.start(QStringLiteral(PPM_CLI_BINARY),
            QStringList{"--port", sensor_->devicePath(), "--config-dir", dir_->path(), "--baud",
                        "9600", "--timeout", QString::number(TimeoutMs), "--format", "csv"} +
                command);
    if (!p.waitForStarted(ProgramDeadline)) return {QStringLiteral("did not start")};
    QByteArray out;
    // The header and NoiseRows rows: every request ends, however long the noise goes on.
    const QDeadlineTimer deadline(ProgramDeadline);
    while (out.count('\n') < NoiseRows + 1 && finished.isEmpty() && !deadline.hasExpired()) {
        p.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        out += p.readAllStandardOutput();
    }
    QStringList problems;
    if (out.count('\n') < NoiseRows + 1)
        problems << QStringLiteral("%1 rows within %2 ms, expected %3")
                        .arg(qMax(0, int(out.count('\n')) - 1))
                        .arg(ProgramDeadline)
                        .arg(NoiseRows);
    if (!finished.isEmpty()) problems << QStringLiteral("ended before it was interrupted");
    ::kill(pid_t(p.processId()), SIGTERM);
    if (finished.isEmpty() && !finished.wait(ProgramDeadline)) {
        problems << QStringLiteral("SIGTERM did not end it within %1 ms; it printed:\n%2%3")
                        .arg(ProgramDeadline)
                        .arg(QString::fromUtf8(out + p.readAllStandardOutput()),
                             QString::fromUtf8(p.readAllStandardError()));
        p.kill();
        p.waitForFinished(ProgramDeadline);
        return problems;
    }
    out += p.readAllStandardOutput();
    const QString err = QString::fromUtf8(p.readAllStandardError());
    const CsvRead csv = readCsv(out);
    if (!csv.whole || csv.rows.size() < 2) return problems << QStringLiteral("no rows");
    const QList<QStringList> rows = csv.rows.mid(1);
    problems += checkRows(rows, times({NotOk}, int(rows.size())), false, 0);
    // Interrupted polling ends with the status of its last failed reading.
    if (p.exitStatus() != QProcess::NormalExit ||
        p.exitCode() != statusOf(rows.last().value(ColVerdict)))
        problems << QStringLiteral("exit %1 after a last row %2: %3")
                        .arg(p.exitCode())
                        .arg(rows.last().value(ColVerdict), err);
    return problems;
}

QStringList TestHostileSensor::windowRecording(const QStringList& first,
                                               const QStringList& steady) {
    const QString config = dir_->filePath(QStringLiteral("window"));
    const QString records = dir_->filePath(QStringLiteral("records"));
    if (!QDir().mkpath(config) || !QDir().mkpath(records) ||
        !writeFile(QDir(config).filePath(QStringLiteral("comm.ports")),
                   "COM1=" + sensor_->devicePath().toUtf8() + "\n") ||
        !writeFile(QDir(config).filePath(QStringLiteral("comm.set")), "1,9600\r\n") ||
        !writeFile(QDir(config).filePath(QStringLiteral("ppmscope.ini")),
                   QStringLiteral("[link]\nreplyTimeoutMs=%1\n").arg(TimeoutMs).toUtf8()))
        return {QStringLiteral("cannot write its settings")};

    program_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program_->setProcessEnvironment(env);
    program_->start(QStringLiteral(PPM_APP_BINARY), {"--config-dir", config, "--record", records,
                                                     "--poll", QString::number(WindowPollMs)});
    if (!program_->waitForStarted(ProgramDeadline)) return {QStringLiteral("did not start")};
    QStringList problems;
    const int wanted =
        first.isEmpty() || steady == QStringList{NotOk} ? WindowRequests : WindowRequests + 1;
    if (!waitUntil([&] { return sensor_->requestsSeen() >= wanted; }, ProgramDeadline))
        problems << QStringLiteral("%1 requests within %2 ms, expected %3")
                        .arg(sensor_->requestsSeen())
                        .arg(ProgramDeadline)
                        .arg(wanted);
    ::kill(pid_t(program_->processId()), SIGTERM);
    if (!program_->waitForFinished(ProgramDeadline))
        return problems << QStringLiteral("SIGTERM did not end it");
    if (program_->exitStatus() != QProcess::NormalExit || program_->exitCode() != 0)
        problems << QStringLiteral("exit %1 on SIGTERM").arg(program_->exitCode());

    const QStringList files =
        QDir(records).entryList({QStringLiteral("ppmscope-*.csv")}, QDir::Files);
    if (files.size() != 1) return problems << QStringLiteral("%1 recordings").arg(files.size());
    const CsvRead csv = readCsvFile(QDir(records).filePath(files.first()));
    if (!csv.whole || csv.rows.isEmpty()) return problems << QStringLiteral("not whole");
    // The request on the wire when the signal came may be missing its rows.
    const int seen = sensor_->requestsSeen();
    return problems + checkRows(csv.rows.mid(1), expectedRows(first, steady, seen), true,
                                int(expectedRows(first, steady, seen - 1).size()));
}

QStringList TestHostileSensor::checkRows(const QList<QStringList>& rows,
                                         const QStringList& expected, bool prefixOnly,
                                         int leastRows) {
    const QList<HostileExchange> sent = sensor_->exchanges();
    QStringList problems;
    QStringList verdicts;
    int request = -1;
    for (int i = 0; i < rows.size(); ++i) {
        const QString verdict = rows.at(i).value(ColVerdict);
        verdicts << verdict;
        // A reply timed past the timeout is a late one whatever its verdict says (which is
        // checked on its own): its values are its own request's, not the next one's.
        const bool late =
            verdict == QLatin1String("late") || rows.at(i).value(ColReplyMs).toDouble() > TimeoutMs;
        if (!late && verdict != QLatin1String("extra_answer")) ++request;
        if (i >= expected.size() || !matches(verdict, expected.at(i)))
            problems << QStringLiteral("row %1: %2, expected %3")
                            .arg(i + 1)
                            .arg(verdict, expected.value(i, QStringLiteral("no row")));
        const QString values = rows.at(i).value(ColRegisters);
        if (values.isEmpty()) continue;
        // A value shown: one the sensor sent for this row's request.
        QStringList sentValues;
        if (request >= 0 && request < sent.size())
            for (const QByteArray& answer : sent.at(request).answers)
                sentValues << registersOf(answer);
        if (sentValues.contains(values)) continue;
        QString whose = QStringLiteral("no request");
        for (int k = 0; k < sent.size(); ++k)
            for (const QByteArray& answer : sent.at(k).answers)
                if (registersOf(answer) == values) whose = QStringLiteral("request %1").arg(k + 1);
        problems << QStringLiteral("row %1 (%2) shows %3, sent for %4; its request %5 was sent %6")
                        .arg(i + 1)
                        .arg(verdict, values, whose)
                        .arg(request + 1)
                        .arg(sentValues.isEmpty() ? QStringLiteral("nothing")
                                                  : sentValues.join(QStringLiteral(" | ")));
    }
    if (!prefixOnly && rows.size() < expected.size())
        problems << QStringLiteral("%1 rows, expected %2").arg(rows.size()).arg(expected.size());
    if (prefixOnly && rows.size() < leastRows)
        problems << QStringLiteral("%1 rows, expected at least %2").arg(rows.size()).arg(leastRows);
    if (!problems.isEmpty())
        problems << QStringLiteral("rows: ") + verdicts.join(QStringLiteral(", ")) +
                        QStringLiteral("\n  expected: ") +
                        (prefixOnly ? expected.mid(0, qMax(int(rows.size()), leastRows)) : expected)
                            .join(QStringLiteral(", "));
    return problems;
}

QTEST_MAIN(TestHostileSensor)
#include "test_hostile_sensor.moc"
