// A sensor that misbehaves as real ones do, on a real pseudo-terminal: noise ahead of each reply,
// a reply later than the timeout, two sensors at one address, a whole frame nested in a longer
// one, an echo whose CRC comes late, stray bytes then a pause. Each through the operator's window
// (the value boxes and the transactions on its line's feed) and through ppmscope-cli against
// ppmscope-sim (its rows and exit status). Nothing shown is a value the sensor did not send for
// that request, and noise never costs a reading.
#include "frame.h"
#include "frmmain.h"
#include "judge.h"
#include "mainwindow.h"
#include "portmap.h"
#include "portsetup.h"
#include "programrun.h"
#include "qtserialcontrol.h"
#include "settingsstore.h"
#include "simthread.h"
#include "transactionfeed.h"
#include "ui_frmmain.h"

#include "fakecontrols.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

constexpr int Deadline = 5000;         // what the line or the sensor should do at once
constexpr int ProgramDeadline = 15000; // a program started and done, on a busy host

constexpr int CsvCo2 = 7;
constexpr int CsvVerdict = 8;

int reg(const QByteArray& b, int i) {
    return uint8_t(b[i]) * 256 + uint8_t(b[i + 1]);
}

uint32_t bit(SimFault fault) {
    return static_cast<uint32_t>(fault);
}

bool writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The fields of a CSV line: every field quoted.
QStringList csvFields(const QString& line) {
    QStringList fields = line.trimmed().split(QStringLiteral("\",\""));
    if (!fields.isEmpty()) {
        fields.first().remove(0, 1);
        fields.last().chop(1);
    }
    return fields;
}

} // namespace

class LineFaultsTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void window_data();
    void window();
    void commandLine_data();
    void commandLine();
    void writesWhilePolling_data();
    void writesWhilePolling();
    void secondSensorInStatusBar_data();
    void secondSensorInStatusBar();

private:
    bool startSensor(SimConfig config);
    // The operator's area alone, or inside the main window with its status bar.
    bool startWindow(int rate, bool inMainWindow = false);
    // Every text of the main window's status bar, as it shows once what waits is painted.
    QString statusBarText() const {
        window_->showPendingNow();
        QStringList texts;
        for (const QLabel* label : main_->statusBar()->findChildren<QLabel*>())
            texts << label->text();
        return texts.join(QLatin1Char('\n'));
    }
    QLineEdit* box(const QString& name) const {
        window_->showPendingNow();
        return window_->findChild<QLineEdit*>(name);
    }
    void click(const QString& name) {
        QPushButton* button = window_->findChild<QPushButton*>(name);
        QVERIFY2(button, qPrintable(name));
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // The transactions of one purpose on the feed, extra answers and late ones included.
    QList<Transaction> ofPurpose(Purpose::Kind kind) const {
        QList<Transaction> found;
        for (const Transaction& t : transactions_)
            if (t.purpose.kind == kind) found << t;
        return found;
    }
    // The reply the sensor sent that this transaction holds (stray bytes ahead of it allowed).
    QByteArray sensorReplyIn(const Transaction& t) const {
        for (const QByteArray& r : replies_)
            if (t.reply.endsWith(r)) return r;
        return {};
    }
    // Every judged-ok answer on the feed is a reply the sensor sent, to that very request.
    void everyOkAnswerWasSent();

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<SimThread> sim_;
    std::unique_ptr<QProcess> simProgram_; // ppmscope-sim, for the command line
    RecordingMessageBoxes boxes_;
    std::unique_ptr<QtSerialControl> serial_;
    std::unique_ptr<FrmMain> window_;
    MemorySettings settings_;
    std::unique_ptr<MainWindow> main_; // owns the area when there is one
    QList<Transaction> transactions_;
    QList<QByteArray> requests_; // as the sensor saw them
    QList<QByteArray> replies_;  // as the sensor made them, before any fault
};

void LineFaultsTest::cleanup() {
    if (simProgram_) {
        simProgram_->terminate();
        simProgram_->waitForFinished(Deadline);
        simProgram_.reset();
    }
    if (main_) {
        (void)window_.release();
        main_.reset();
    }
    window_.reset();
    serial_.reset();
    sim_.reset();
    dir_.reset();
    transactions_.clear();
    requests_.clear();
    replies_.clear();
}

bool LineFaultsTest::startSensor(SimConfig config) {
    dir_ = std::make_unique<QTemporaryDir>();
    if (!dir_->isValid()) return false;
    config.linkPath = dir_->filePath(QStringLiteral("co2-sensor"));
    sim_ = std::make_unique<SimThread>(config);
    QString error;
    if (!sim_->start(&error)) {
        qWarning("virtual sensor: %s", qPrintable(error));
        return false;
    }
    connect(
        sim_->server(), &SimServer::requestSeen, this,
        [this](const QByteArray& r) { requests_ << r; }, Qt::QueuedConnection);
    connect(
        sim_->server(), &SimServer::replySent, this, [this](const QByteArray& r) { replies_ << r; },
        Qt::QueuedConnection);
    return true;
}

bool LineFaultsTest::startWindow(int rate, bool inMainWindow) {
    const QString portsFile = dir_->filePath(PortMap::portsFileName());
    const QString commSet = dir_->filePath(QStringLiteral("comm.set"));
    if (!writeFile(portsFile, "COM2 = " + sim_->devicePath().toUtf8() + "\n") ||
        !writeFile(commSet, QStringLiteral("2,%1\r\n").arg(rate).toLatin1()))
        return false;
    auto map = std::make_shared<PortMap>([] { return QStringList(); });
    if (!map->loadPortsFile(portsFile)) return false;
    serial_ = std::make_unique<QtSerialControl>(map);
    window_ = std::make_unique<FrmMain>(serial_.get(), &boxes_);
    if (inMainWindow) main_ = std::make_unique<MainWindow>(window_.get(), &settings_);
    window_->connectHandlers(commSet);
    Form_Load(window_->form(), commSet);
    if (main_)
        main_->show();
    else
        window_->show();
    window_->line().setTimeoutMs(1000);
    connect(&window_->feed(), &TransactionFeed::finished, this,
            [this](const Transaction& t) { transactions_ << t; });
    return window_->form().state.CommReady;
}

void LineFaultsTest::everyOkAnswerWasSent() {
    for (const Transaction& t : transactions_) {
        // Nothing on the feed without a request of the window's: noise is counted, not framed.
        QVERIFY2(!t.request.isEmpty(), qPrintable(t.reply.toHex(' ')));
        QCOMPARE(t.origin, Origin::Operator);
        if (!t.reading.ok()) continue;
        const QByteArray sent = sensorReplyIn(t);
        QVERIFY2(!sent.isEmpty(), qPrintable(t.reply.toHex(' ')));
        // To this request: same address and function as asked.
        QCOMPARE(sent.at(0), t.request.at(0));
        QCOMPARE(sent.at(1), t.request.at(1));
    }
}

void LineFaultsTest::window_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<uint32_t>("faults");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("latencyMs");
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<int>("sensors"); // how many sensors at address 1

    QTest::newRow("noise ahead of each reply at 9600")
        << "garbage" << bit(SimFault::Garbage) << 9600 << 0 << 30 << 1;
    QTest::newRow("1100 ms late") << "late" << 0u << 19200 << 1100 << 30 << 1;
    QTest::newRow("two at one address") << "two" << 0u << 19200 << 0 << 30 << 2;
    QTest::newRow("nested frame") << "nested" << bit(SimFault::Nested) << 19200 << 0 << 30 << 1;
    QTest::newRow("split echo, 80 ms")
        << "split-crc" << bit(SimFault::SplitCrc) << 19200 << 0 << 80 << 1;
    QTest::newRow("stray bytes, 60 ms pause")
        << "stray-pause" << bit(SimFault::StrayPause) << 19200 << 0 << 60 << 1;
}

void LineFaultsTest::window() {
    QFETCH(QString, kind);
    QFETCH(uint32_t, faults);
    QFETCH(int, baud);
    QFETCH(int, latencyMs);
    QFETCH(int, gapMs);
    QFETCH(int, sensors);

    SimConfig config;
    config.baud = baud;
    config.faults = faults;
    config.latencyMs = latencyMs;
    config.splitGapMs = gapMs;
    for (int i = 0; i < sensors; ++i)
        config.sensors << SimSensor{1, -1, 0};
    QVERIFY(startSensor(config));
    QVERIFY(startWindow(baud));

    if (kind == QLatin1String("split-crc")) {
        box(QStringLiteral("txtsetValue_1"))->setText(QStringLiteral("650"));
        click(QStringLiteral("cmdSet_1"));
        QTRY_COMPARE_WITH_TIMEOUT(ofPurpose(Purpose::ParamWrite).size(), 1, Deadline);
        const Transaction echo = ofPurpose(Purpose::ParamWrite).first();
        QCOMPARE(echo.reading.verdict, Verdict::Ok);
        QCOMPARE(echo.reply, echo.request); // judged whole: 6 bytes, the pause, then the CRC
        QCOMPARE(sim_->server()->sensorParameter(1), 650);
        QCOMPARE(box(QStringLiteral("txtsetValue_1"))->text(), QStringLiteral("650"));
        everyOkAnswerWasSent();
        return;
    }

    const int queries = kind == QLatin1String("garbage") ? 3 : 1;
    for (int i = 1; i <= queries; ++i) {
        click(QStringLiteral("comDoOnce"));
        QTRY_VERIFY_WITH_TIMEOUT(ofPurpose(Purpose::Query).size() >= i, Deadline);
        QTRY_VERIFY_WITH_TIMEOUT(!window_->line().busy(), Deadline);
    }
    const QList<Transaction> answers = ofPurpose(Purpose::Query);
    const Transaction first = answers.first();
    const QString shown = box(QStringLiteral("txtValue_0"))->text();

    if (kind == QLatin1String("garbage") || kind == QLatin1String("stray-pause")) {
        // The noise costs the noise, never the reading.
        QCOMPARE(answers.size(), queries);
        for (const Transaction& t : answers) {
            QCOMPARE(t.reading.verdict, Verdict::Ok);
            QVERIFY(t.reading.strayBytes > 0);
        }
        const QByteArray last = sensorReplyIn(answers.last());
        QCOMPARE(shown, QString::number(reg(last, 3)));
    } else if (kind == QLatin1String("late")) {
        QCOMPARE(first.reading.verdict, Verdict::NoReply);
        // The late answer is kept to its own request and recorded as late.
        QTRY_VERIFY_WITH_TIMEOUT(ofPurpose(Purpose::Query).size() == 2, Deadline);
        const Transaction late = ofPurpose(Purpose::Query).at(1);
        QVERIFY(late.late);
        QCOMPARE(late.request, first.request);
        // The next request gets its own answer, not the query's.
        sim_->server()->setLatencyMs(0);
        click(QStringLiteral("cmdREADS_0"));
        QTRY_COMPARE_WITH_TIMEOUT(ofPurpose(Purpose::ParamRead).size(), 1, Deadline);
        QCOMPARE(ofPurpose(Purpose::ParamRead).first().reading.verdict, Verdict::Ok);
        QCOMPARE(box(QStringLiteral("txtsetValue_0"))->text(), QStringLiteral("1.0000"));
    } else if (kind == QLatin1String("two")) {
        QTRY_VERIFY_WITH_TIMEOUT(ofPurpose(Purpose::Query).size() == 2, Deadline);
        QCOMPARE(first.reading.verdict, Verdict::Ok);
        QVERIFY(!first.extra);
        const Transaction extra = ofPurpose(Purpose::Query).at(1);
        QVERIFY(extra.extra);
        QCOMPARE(extra.request, first.request);
        // What the window shows is the first answer; the second is no reading of its own.
        QCOMPARE(box(QStringLiteral("txtValue_0"))->text(),
                 QString::number(reg(sensorReplyIn(first), 3)));
    } else if (kind == QLatin1String("nested")) {
        // Read before the longer frame around it is whole, the sensor's reply inside is an
        // answer after noise (its head); read whole, the longer frame is one frame of the wrong
        // length. Which it is depends on how the port hands the bytes over; either way nothing
        // but the sensor's own reply is shown.
        QCOMPARE(answers.size(), 1);
        QVERIFY(!replies_.isEmpty());
        const QString inside = QString::number(reg(replies_.first(), 3));
        if (first.reading.ok()) {
            QCOMPARE(shown, inside);
        } else {
            QCOMPARE(first.reading.verdict, Verdict::WrongLength);
            QVERIFY(shown != inside);
        }
    }
    everyOkAnswerWasSent();
}

void LineFaultsTest::commandLine_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QStringList>("cliArgs");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("firstVerdict"); // of the first CSV row, or empty: no CSV
    QTest::addColumn<int>("okRows");           // CSV rows judged ok, each with a CO2 value
    QTest::addColumn<QString>("says");         // on standard error, or empty: nothing there
    QTest::addColumn<QStringList>("then");     // a next process on the same line, or none
    QTest::addColumn<QString>("thenOut");      // what it prints

    const QStringList read{"--format", "csv", "read"};
    QTest::newRow("noise ahead of each reply at 9600")
        << QStringList{"--baud", "9600", "--fault", "garbage"}
        << read + QStringList{"--repeat", "5", "--interval", "0"} << 0 << "ok" << 5
        << "5 readings: 5 ok" << QStringList() << QString();
    // The late answer is printed as its own request's (reply_ms past the timeout); the next
    // process reads the parameter, never the CO2 value that came late.
    QTest::newRow("1100 ms late") << QStringList{"--latency-ms", "1100"} << read << 4 << "no_reply"
                                  << 0 << "no reply from address 1"
                                  << QStringList{"--timeout", "3000", "param", "get", "0"}
                                  << "1.0000\n";
    QTest::newRow("two at one address") << QStringList{"--address", "1,1"} << read << 5 << "ok" << 1
                                        << "share address 1" << QStringList() << QString();
    // Whatever the command asks, the second answer makes it fail and names the address.
    QTest::newRow("two at one address: param get")
        << QStringList{"--address", "1,1"} << QStringList{"param", "get", "0"} << 5 << QString()
        << 0 << "share address 1" << QStringList() << QString();
    QTest::newRow("two at one address: address get")
        << QStringList{"--address", "1,1"} << QStringList{"address", "get"} << 5 << QString() << 0
        << "share address 1" << QStringList() << QString();
    QTest::newRow("two at one address: identify")
        << QStringList{"--address", "1,1"} << QStringList{"identify"} << 5 << QString() << 0
        << "share address 1" << QStringList() << QString();
    QTest::newRow("nested frame") << QStringList{"--fault", "nested"} << read << 5 << "wrong_length"
                                  << 0 << "bad reply" << QStringList() << QString();
    QTest::newRow("split echo, 80 ms")
        << QStringList{"--fault", "split-crc", "--split-gap-ms", "80"}
        << QStringList{"param", "set", "1", "650"} << 0 << QString() << 0 << QString()
        << QStringList{"param", "get", "1"} << "650\n";
    QTest::newRow("stray bytes, 60 ms pause")
        << QStringList{"--fault", "stray-pause", "--split-gap-ms", "60"} << read << 0 << "ok" << 1
        << QString() << QStringList() << QString();
}

void LineFaultsTest::commandLine() {
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, cliArgs);
    QFETCH(int, status);
    QFETCH(QString, firstVerdict);
    QFETCH(int, okRows);
    QFETCH(QString, says);
    QFETCH(QStringList, then);
    QFETCH(QString, thenOut);

    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    const QString link = dir_->filePath(QStringLiteral("co2"));
    simProgram_ = std::make_unique<QProcess>();
    QProcess& sim = *simProgram_;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(QStringLiteral(PPM_SIM_BINARY), QStringList{"--link", link, "--baud", "0"} + simArgs);
    QVERIFY(sim.waitForStarted(Deadline));
    QSignalSpy ready(&sim, &QProcess::readyReadStandardOutput);
    while (!sim.canReadLine())
        QVERIFY(ready.wait(Deadline));
    QCOMPARE(QString::fromLocal8Bit(sim.readLine()).trimmed(), link);
    const QStringList on{"--port", link, "--config-dir", dir_->path(), "--timeout", "1000"};

    const ProgramRun r = runProgram(QStringLiteral(PPM_CLI_BINARY), on + cliArgs, ProgramDeadline);
    QVERIFY2(r.status == status, qPrintable(r.out + r.err));
    if (says.isEmpty())
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    else
        QVERIFY2(r.err.contains(says), qPrintable(r.err));
    if (!firstVerdict.isEmpty()) {
        QVERIFY(r.outLines().size() >= 2);
        QCOMPARE(csvFields(r.outLines().at(1)).value(CsvVerdict), firstVerdict);
        int ok = 0;
        for (const QString& line : r.outLines().mid(1)) {
            const QStringList fields = csvFields(line);
            if (fields.value(CsvVerdict) != QLatin1String("ok")) continue;
            ++ok;
            QVERIFY(!fields.value(CsvCo2).isEmpty());
        }
        QCOMPARE(ok, okRows);
    }
    if (!then.isEmpty()) {
        const ProgramRun next =
            runProgram(QStringLiteral(PPM_CLI_BINARY), on + then, ProgramDeadline);
        QVERIFY2(next.status == 0, qPrintable(next.out + next.err));
        // The parameter the sensor holds, never another request's value.
        QCOMPARE(next.out, thenOut);
    }
}

void LineFaultsTest::writesWhilePolling_data() {
    QTest::addColumn<int>("periodMs");
    QTest::newRow("polling at 50 ms") << 50;
    QTest::newRow("polling at 100 ms") << 100;
}

// The operator writes each parameter 20 times and reads the address while the window polls:
// every echo is judged against its own write, and nothing on the feed answers another request.
void LineFaultsTest::writesWhilePolling() {
    QFETCH(int, periodMs);
    SimConfig config;
    config.baud = 19200;
    QVERIFY(startSensor(config));
    QVERIFY(startWindow(19200));

    window_->widgets().txtTimerSet->setText(QString::number(periodMs));
    click(QStringLiteral("cmdOneM"));
    QTRY_VERIFY_WITH_TIMEOUT(ofPurpose(Purpose::Query).size() >= 2, Deadline);

    const QStringList scale{"1.0000", "0.9000", "1.2500"};
    constexpr int Writes = 20;
    int written = 0;
    for (int i = 0; i < Writes; ++i) {
        const QStringList values{scale.at(i % 3), QString::number(600 + i), QString::number(i)};
        for (int row = 0; row < 3; ++row) {
            box(QStringLiteral("txtsetValue_%1").arg(row))->setText(values.at(row));
            click(QStringLiteral("cmdSet_%1").arg(row));
            ++written;
            QTRY_VERIFY_WITH_TIMEOUT(ofPurpose(Purpose::ParamWrite).size() == written, Deadline);
        }
    }
    click(QStringLiteral("cmdReadAdd"));
    QTRY_VERIFY_WITH_TIMEOUT(ofPurpose(Purpose::Address).size() == 1, Deadline);
    const int queriesBeforeStop = ofPurpose(Purpose::Query).size();
    click(QStringLiteral("cmdStopOnce"));
    QTRY_VERIFY_WITH_TIMEOUT(!window_->line().busy(), Deadline);

    // The last of each row's writes is what the sensor holds.
    const QStringList lastScale{"10000", "9000", "12500"};
    QCOMPARE(sim_->server()->sensorParameter(0), lastScale.at((Writes - 1) % 3).toInt());
    QCOMPARE(sim_->server()->sensorParameter(1), 600 + Writes - 1);
    QCOMPARE(sim_->server()->sensorParameter(2), Writes - 1);
    QVERIFY(queriesBeforeStop > 2);
    for (const Transaction& t : transactions_) {
        const QString what = QStringLiteral("%1 -> %2")
                                 .arg(QString::fromLatin1(t.request.toHex(' ')),
                                      QString::fromLatin1(t.reply.toHex(' ')));
        // Every request judged ok against its own answer: no echo lost, no poll reply taken for
        // an echo, nothing extra, nothing late.
        QVERIFY2(t.reading.verdict == Verdict::Ok, qPrintable(what));
        QVERIFY2(!t.extra && !t.late, qPrintable(what));
        QCOMPARE(t.origin, Origin::Operator);
        // No address or function but the ones sent.
        QCOMPARE(t.reply.at(0), t.request.at(0));
        QCOMPARE(t.reply.at(1), t.request.at(1));
        QCOMPARE(t.reading.strayBytes, 0);
    }
    for (const Transaction& t : ofPurpose(Purpose::ParamWrite))
        QCOMPARE(t.reply, t.request);
    QCOMPARE(window_->line().noiseBytes(), quint64(0));
    everyOkAnswerWasSent();
}

void LineFaultsTest::secondSensorInStatusBar_data() {
    QTest::addColumn<int>("sensors"); // at address 1
    QTest::addColumn<bool>("named");  // the status bar names the address as shared
    QTest::newRow("one sensor") << 1 << false;
    QTest::newRow("two sensors at one address") << 2 << true;
}

// The window's query answered twice: the status bar says which address two sensors may share.
void LineFaultsTest::secondSensorInStatusBar() {
    QFETCH(int, sensors);
    QFETCH(bool, named);
    SimConfig config;
    // Unpaced, the two answers go out back to back in one write: a paced pair a scheduling
    // hiccup apart would fall outside the query's inter-frame gap on a loaded machine.
    config.baud = 0;
    for (int i = 0; i < sensors; ++i)
        config.sensors << SimSensor{1, -1, 0};
    QVERIFY(startSensor(config));
    QVERIFY(startWindow(19200, true));

    const QString shared = QStringLiteral("多余应答: 地址 1 可能有两台传感器");
    click(QStringLiteral("comDoOnce"));
    QTRY_VERIFY_WITH_TIMEOUT(!ofPurpose(Purpose::Query).isEmpty(), Deadline);
    QTRY_VERIFY_WITH_TIMEOUT(!window_->line().busy(), Deadline);
    // Settled: a second answer, if any, is on the feed by now.
    const QList<Transaction> answers = ofPurpose(Purpose::Query);
    QCOMPARE(answers.size(), sensors);
    QCOMPARE(answers.first().reading.verdict, Verdict::Ok);
    QCOMPARE(answers.last().extra, named);
    QTRY_VERIFY_WITH_TIMEOUT(statusBarText().contains(QStringLiteral("上次: ")), Deadline);
    if (named)
        QTRY_VERIFY2_WITH_TIMEOUT(statusBarText().contains(shared), qPrintable(statusBarText()),
                                  Deadline);
    else
        QVERIFY2(!statusBarText().contains(QStringLiteral("多余应答")),
                 qPrintable(statusBarText()));
    everyOkAnswerWasSent();
}

QTEST_MAIN(LineFaultsTest)
#include "test_line_faults.moc"
