// The recording as the ppmscope program makes it: started from the command line, the program
// killed outright in the middle, a file-size limit reached, a folder it cannot write to. The
// virtual sensor runs here in the test (a thread of this process) on a pseudo-terminal that
// the program opens as COM1, so the test knows every request it served and every value sent.
#include "csvread.h"
#include "simthread.h"
#include "transactionrecord.h"

#include <QDir>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>

namespace {

constexpr int ProgramDeadline = 10000; // a program started, its window up, on a busy host
constexpr int PollMs = 100;

// Every reply the sensor sent, in order, seen on its own thread.
class Served : public QObject {
public:
    explicit Served(SimServer* server) {
        connect(
            server, &SimServer::replySent, this,
            [this](const QByteArray& reply) {
                QMutexLocker lock(&mutex_);
                replies_ << reply;
            },
            Qt::DirectConnection);
    }
    QList<QByteArray> replies() const {
        QMutexLocker lock(&mutex_);
        return replies_;
    }

private:
    mutable QMutex mutex_;
    QList<QByteArray> replies_;
};

QString recordingIn(const QString& dir) {
    const QStringList files =
        QDir(dir).entryList({QStringLiteral("ppmscope-*.csv")}, QDir::Files, QDir::Name);
    return files.size() == 1 ? QDir(dir).filePath(files.first()) : QString();
}

qsizetype rowsIn(const QString& dir) {
    const QString path = recordingIn(dir);
    return path.isEmpty() ? -1 : readCsvFile(path).rows.size() - 1;
}

int co2Of(const QByteArray& reply) {
    return uint8_t(reply[3]) * 256 + uint8_t(reply[4]);
}

} // namespace

class TestRecordProgram : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void simulatedRun();
    void killedMidRecording();
    void terminatedMidRecording_data();
    void terminatedMidRecording();
    void fileSizeLimit();
    void unwritableFolder_data();
    void unwritableFolder();

private:
    // Starts ppmscope on the test's sensor as COM1 at 9600 baud, behind `wrapper` if given.
    void startProgram(const QStringList& args, const QStringList& wrapper = {});
    void killProgram();
    // Every row whole, as many columns as the header, and the header first.
    void checkWhole(const CsvRead& csv);

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<SimThread> sensor_;
    std::unique_ptr<Served> served_;
    std::unique_ptr<QProcess> program_;
    QString err_;
};

void TestRecordProgram::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("config")));
    QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("records")));
    SimConfig config;
    config.linkPath = dir_->filePath(QStringLiteral("co2"));
    sensor_ = std::make_unique<SimThread>(config);
    QString error;
    QVERIFY2(sensor_->start(&error), qPrintable(error));
    served_ = std::make_unique<Served>(sensor_->server());
    err_.clear();
}

void TestRecordProgram::cleanup() {
    killProgram();
    served_.reset();
    sensor_.reset();
    dir_.reset();
}

void TestRecordProgram::startProgram(const QStringList& args, const QStringList& wrapper) {
    const QString config = dir_->filePath(QStringLiteral("config"));
    QFile ports(QDir(config).filePath(QStringLiteral("comm.ports")));
    QVERIFY(ports.open(QIODevice::WriteOnly));
    ports.write("COM1=" + sensor_->devicePath().toUtf8() + "\n");
    ports.close();
    QFile set(QDir(config).filePath(QStringLiteral("comm.set")));
    QVERIFY(set.open(QIODevice::WriteOnly));
    set.write("1,9600\r\n");
    set.close();

    program_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    program_->setProcessEnvironment(env);
    connect(program_.get(), &QProcess::readyReadStandardError, this,
            [this] { err_ += QString::fromUtf8(program_->readAllStandardError()); });
    QStringList all = wrapper;
    all << QStringLiteral(PPM_APP_BINARY) << QStringLiteral("--config-dir") << config << args;
    program_->start(all.takeFirst(), all);
    QVERIFY(program_->waitForStarted(ProgramDeadline));
}

void TestRecordProgram::killProgram() {
    if (!program_ || program_->state() == QProcess::NotRunning) return;
    ::kill(pid_t(program_->processId()), SIGKILL);
    QVERIFY(program_->waitForFinished(ProgramDeadline));
}

void TestRecordProgram::checkWhole(const CsvRead& csv) {
    QVERIFY(csv.whole);
    QVERIFY(csv.bom);
    QVERIFY(!csv.rows.isEmpty());
    QCOMPARE(csv.rows.first(), recordColumns());
    for (const QStringList& row : csv.rows)
        QCOMPARE(row.size(), recordColumns().size());
}

// The tool's own virtual sensor, recording and polling from the command line.
void TestRecordProgram::simulatedRun() {
    const QString records = dir_->filePath(QStringLiteral("records"));
    program_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program_->setProcessEnvironment(env);
    program_->start(QStringLiteral(PPM_APP_BINARY),
                    {"--simulate", "--record", records, "--poll", QString::number(PollMs),
                     "--config-dir", dir_->filePath(QStringLiteral("config"))});
    QVERIFY(program_->waitForStarted(ProgramDeadline));
    QTRY_VERIFY_WITH_TIMEOUT(rowsIn(records) >= 25, ProgramDeadline);
    killProgram();

    const QString path = recordingIn(records);
    QVERIFY(QFileInfo(path).fileName().contains(
        QRegularExpression(QStringLiteral("^ppmscope-\\d{8}-\\d{6}\\.csv$"))));
    const CsvRead csv = readCsvFile(path);
    checkWhole(csv);
    double previous = -1, first = -1;
    for (qsizetype i = 1; i < csv.rows.size(); ++i) {
        const QStringList& row = csv.rows[i];
        QCOMPARE(row[8], QStringLiteral("ok"));
        QCOMPARE(row[2], QStringLiteral("COM1"));
        QCOMPARE(row[4], QStringLiteral("3"));
        QCOMPARE(row[6].split(QLatin1Char(' ')).size(), 2); // the window's query: 2 registers
        const int ppm = row[7].toInt();
        QVERIFY2(ppm >= 300 && ppm <= 5000, qPrintable(row[7]));
        QCOMPARE(row[6].split(QLatin1Char(' ')).first(), row[7]);
        const double elapsed = row[1].toDouble();
        QVERIFY(elapsed > previous);
        if (first < 0) first = elapsed;
        previous = elapsed;
        QVERIFY(row[9].toDouble() > 0 && row[9].toDouble() < 1000);
    }
    // One query per period, never two: a busy machine makes fewer rows, never more.
    const double periods = (previous - first) / (PollMs / 1000.0);
    QVERIFY2(
        double(csv.rows.size() - 1) <= periods + 2,
        qPrintable(QStringLiteral("%1 rows in %2 periods").arg(csv.rows.size() - 1).arg(periods)));
}

// SIGKILL in the middle: every line in the file is whole, the rows are the sensor's replies in
// order, and at most the last second is missing.
void TestRecordProgram::killedMidRecording() {
    const QString records = dir_->filePath(QStringLiteral("records"));
    startProgram({"--record", records, "--poll", QString::number(PollMs)});
    QTRY_VERIFY_WITH_TIMEOUT(sensor_->server()->requestsSeen() >= 30, ProgramDeadline);
    killProgram();

    const QList<QByteArray> replies = served_->replies();
    const int requests = sensor_->server()->requestsSeen();
    const CsvRead csv = readCsvFile(recordingIn(records));
    checkWhole(csv);
    const qsizetype rows = csv.rows.size() - 1;
    QVERIFY(rows <= requests);
    // Rows leave for the disk every quarter second: a second's worth is a generous bound.
    QVERIFY2(requests - rows <= 1000 / PollMs + 1,
             qPrintable(QStringLiteral("%1 rows of %2 requests").arg(rows).arg(requests)));
    for (qsizetype i = 0; i < rows; ++i) {
        const QStringList& row = csv.rows[i + 1];
        QCOMPARE(row[8], QStringLiteral("ok"));
        QCOMPARE(row[7].toInt(), co2Of(replies[i]));
    }
}

// SIGTERM or SIGINT: the program ends normally, the recording holds every reply the sensor
// sent up to then, and no serial lock file stays behind.
void TestRecordProgram::terminatedMidRecording_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestRecordProgram::terminatedMidRecording() {
    QFETCH(int, signal);
    // The lock file QSerialPort makes for the sensor's device: LCK..pts_5 for /dev/pts/5.
    const QString lock =
        QStringLiteral("/var/lock/LCK..") + QFileInfo(sensor_->devicePath())
                                                .canonicalFilePath()
                                                .mid(5)
                                                .replace(QLatin1Char('/'), QLatin1Char('_'));
    const QString records = dir_->filePath(QStringLiteral("records"));
    startProgram({"--record", records, "--poll", QString::number(PollMs)});
    QTRY_VERIFY_WITH_TIMEOUT(sensor_->server()->requestsSeen() >= 20, ProgramDeadline);
    QVERIFY2(QFileInfo::exists(lock), qPrintable(lock));
    QCOMPARE(::kill(pid_t(program_->processId()), signal), 0);
    QVERIFY(program_->waitForFinished(ProgramDeadline));
    QCOMPARE(program_->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program_->exitCode(), 0);
    QVERIFY2(!QFileInfo::exists(lock), qPrintable(lock));

    const QList<QByteArray> replies = served_->replies();
    const CsvRead csv = readCsvFile(recordingIn(records));
    checkWhole(csv);
    const qsizetype rows = csv.rows.size() - 1;
    // All but at most the reply on its way when the signal came.
    QVERIFY2(rows >= replies.size() - 1 && rows <= replies.size(),
             qPrintable(QStringLiteral("%1 rows of %2 replies").arg(rows).arg(replies.size())));
    for (qsizetype i = 0; i < rows; ++i)
        QCOMPARE(csv.rows[i + 1][7].toInt(), co2Of(replies[i]));
}

// The disk full, as a file-size limit: the recording stops with its message, the file keeps
// its whole lines, and the polling goes on.
void TestRecordProgram::fileSizeLimit() {
    const QString records = dir_->filePath(QStringLiteral("records"));
    constexpr int Limit = 3000; // bytes: the header and about 20 rows
    startProgram(
        {"--record", records, "--poll", QString::number(PollMs), "--verbose"},
        {QStringLiteral("prlimit"), QStringLiteral("--fsize=%1").arg(Limit), QStringLiteral("--")});
    // The diagnostics are English whatever the windows' language.
    QTRY_VERIFY_WITH_TIMEOUT(err_.contains(QStringLiteral("Recording stopped")), ProgramDeadline);
    QVERIFY2(!err_.contains(QStringLiteral("记录")), qPrintable(err_));
    QVERIFY2(err_.contains(QFileInfo(recordingIn(records)).fileName()), qPrintable(err_));
    const int atMessage = sensor_->server()->requestsSeen();
    QTRY_VERIFY_WITH_TIMEOUT(sensor_->server()->requestsSeen() >= atMessage + 10, ProgramDeadline);
    QCOMPARE(program_->state(), QProcess::Running);
    const QString path = recordingIn(records);
    QVERIFY(QFileInfo(path).size() <= Limit);
    const qsizetype rows = rowsIn(records);
    QVERIFY2(rows >= 10, qPrintable(QString::number(rows)));
    checkWhole(readCsvFile(path));
    killProgram();
    QCOMPARE(rowsIn(records), rows); // nothing more came after the stop
}

void TestRecordProgram::unwritableFolder_data() {
    QTest::addColumn<QString>("folder");
    QTest::newRow("read-only file system") << "/proc";
    QTest::newRow("missing folder") << "missing";
}

// A folder the program cannot write to: a message, and the polling goes on.
void TestRecordProgram::unwritableFolder() {
    QFETCH(QString, folder);
    const QString path = QDir(dir_->path()).absoluteFilePath(folder);
    startProgram({"--record", path, "--poll", QString::number(PollMs)});
    QTRY_VERIFY_WITH_TIMEOUT(err_.contains(QStringLiteral("Cannot create a recording file in")),
                             ProgramDeadline);
    QVERIFY2(err_.contains(path), qPrintable(err_));
    QTRY_VERIFY_WITH_TIMEOUT(sensor_->server()->requestsSeen() >= 10, ProgramDeadline);
    QCOMPARE(program_->state(), QProcess::Running);
}

QTEST_MAIN(TestRecordProgram)
#include "test_record_program.moc"
