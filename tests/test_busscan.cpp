// The bus scan on a real pseudo-terminal against a bus of virtual sensors, each deaf to a
// master at another baud: who answers at which rate, answers that are not clean, cancel, the
// identify plan for a lone sensor, and the traffic it leaves on the feed.
#include "busscan.h"
#include "faketransport.h"
#include "judge.h"
#include "line.h"
#include "portmap.h"
#include "qtserialcontrol.h"
#include "simthread.h"
#include "transactionfeed.h"

#include <QSignalSpy>
#include <QTest>
#include <memory>

namespace {

constexpr int Deadline = 30000;

using Found = QPair<int, int>; // address, baud

// The sensors on a line the master opens at 4800 baud.
struct SensorBus {
    explicit SensorBus(const QList<SimSensor>& sensors, uint32_t faults = 0) {
        SimConfig config;
        config.baud = 9600;
        config.baudGate = true;
        config.sensors = sensors;
        config.faults = faults;
        sim = std::make_unique<SimThread>(config);
        started = sim->start(&error);
        if (!started) return;
        map->setOverride(1, sim->devicePath());
        started = serial.setTarget(QStringLiteral("COM1")) &&
                  serial.setSettings(QStringLiteral("4800,N,8,1")) && serial.setPortOpen(true);
        QObject::connect(&line.feed(), &TransactionFeed::finished,
                         [this](const Transaction& t) { published << t; });
    }

    std::unique_ptr<SimThread> sim;
    QString error;
    bool started = false;
    std::shared_ptr<PortMap> map = std::make_shared<PortMap>([] { return QStringList(); });
    QtSerialControl serial{map};
    Line line{&serial};
    QList<Transaction> published;
};

QList<Found> addressesAndBauds(const QList<ScanFinding>& findings) {
    QList<Found> list;
    for (const ScanFinding& f : findings)
        list << Found(f.address, f.baud);
    return list;
}

} // namespace

class TestBusScan : public QObject {
    Q_OBJECT

private slots:
    void derivedTimeoutCoversBothFrames_data();
    void derivedTimeoutCoversBothFrames();
    void findsEverySensorAtItsBaudAndNothingElse();
    void slowAnswersStayAtTheirAddress_data();
    void slowAnswersStayAtTheirAddress();
    void notCleanAnswersAreDoubtful_data();
    void notCleanAnswersAreDoubtful();
    void cancelStopsWithinOneTry();
    void identifyFindsALoneSensor();
    void identifyWithNobodyFindsNothing();
    void emptyPlanFinishesAtOnce();
    void setsEachRateBeforeItsTriesAndPutsTheLineBack_data();
    void setsEachRateBeforeItsTriesAndPutsTheLineBack();
    void aRefusedRateIsSkipped();
};

void TestBusScan::derivedTimeoutCoversBothFrames_data() {
    QTest::addColumn<int>("baud");
    for (int baud : {2400, 4800, 9600, 14400, 19200, 115200})
        QTest::newRow(qPrintable(QString::number(baud))) << baud;
}

void TestBusScan::derivedTimeoutCoversBothFrames() {
    QFETCH(int, baud);
    // 8 request bytes and 9 reply bytes at 10 bits each.
    const double framesMs = 17 * 10 * 1000.0 / baud;
    const int timeout = derivedScanTimeoutMs(baud);
    QVERIFY2(timeout > framesMs + 5, qPrintable(QString::number(timeout)));
    QVERIFY2(timeout < framesMs + 100, qPrintable(QString::number(timeout)));
    QVERIFY(derivedScanTimeoutMs(baud * 2) < timeout);
}

void TestBusScan::findsEverySensorAtItsBaudAndNothingElse() {
    SensorBus line({{3, -1, 0}, {7, -1, 0}, {12, -1, 0}, {20, 19200, 0}});
    QVERIFY2(line.started, qPrintable(line.error));
    BusScan scan(&line.line);
    QSignalSpy found(&scan, &BusScan::found);
    QSignalSpy progress(&scan, &BusScan::progress);
    QSignalSpy finished(&scan, &BusScan::finished);
    ScanPlan plan;
    plan.fromAddress = 1;
    plan.toAddress = 21;
    plan.bauds = {9600, 19200};
    plan.timeoutMs = 120; // generous: a loaded machine must not miss a reply
    scan.start(plan);
    QVERIFY(scan.running());
    QCOMPARE(scan.triesTotal(), 42);
    // Each try at most its timeout and as long again: the late guard after silence, the
    // listening for a second answer after an answer.
    QCOMPARE(scan.msLeft(), qint64(42 * (120 + 120)));
    QVERIFY(finished.wait(Deadline));

    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QVERIFY(!scan.running());
    const QList<Found> expected{{3, 9600}, {7, 9600}, {12, 9600}, {20, 19200}};
    QCOMPARE(addressesAndBauds(scan.findings()), expected);
    QCOMPARE(found.count(), 4);
    for (const ScanFinding& f : scan.findings()) {
        QVERIFY(!f.doubtful);
        QCOMPARE(f.verdict, Verdict::Ok);
        QVERIFY(f.co2.has_value());
        QVERIFY2(*f.co2 >= 300 && *f.co2 <= 1800, qPrintable(QString::number(*f.co2)));
        QVERIFY(f.replyMs > 0 && f.replyMs < 120);
        QCOMPARE(f.request,
                 withCrc(QByteArray(1, char(f.address)) + QByteArray::fromHex("0300000002")));
        QCOMPARE(f.reply.size(), 9);
    }
    // Every try went over the line and onto the feed, as the scan's own.
    QCOMPARE(line.published.size(), 42);
    for (const Transaction& t : line.published)
        QCOMPARE(t.origin, Origin::Scan);
    QCOMPARE(progress.count(), 42);
    QCOMPARE(progress.last().at(0).toInt(), 42);
    QCOMPARE(progress.last().at(2).toLongLong(), qint64(0));
    QCOMPARE(scan.triesDone(), 42);
    // The line is back at the rate it had.
    QCOMPARE(line.serial.settings(), QStringLiteral("4800,N,8,1"));
}

// How each finding reads: its address and what it says.
static QStringList described(const QList<ScanFinding>& findings) {
    QStringList list;
    for (const ScanFinding& f : findings) {
        QString what = f.late           ? QStringLiteral("late")
                       : f.secondAnswer ? QStringLiteral("second")
                       : f.doubtful     ? QStringLiteral("doubtful ") + verdictKey(f.verdict)
                                        : QStringLiteral("ok");
        if (f.late && f.secondAnswer) what += QStringLiteral(" second");
        list << QStringLiteral("%1 %2").arg(f.address).arg(what);
    }
    return list;
}

void TestBusScan::slowAnswersStayAtTheirAddress_data() {
    QTest::addColumn<QList<int>>("addresses");
    QTest::addColumn<QList<int>>("latencies"); // ms; -1: the line's (none)
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QStringList>("expected");
    // Its reply comes well after the timeout and well within the guard after it; a sensor at
    // the next address answers at once, and must not be blamed for it.
    QTest::newRow("reply after the timeout")
        << QList<int>{3, 4} << QList<int>{220, -1} << 150 << QStringList{"3 late", "4 ok"};
    // The second sensor at 5 answers as a frame of its own 60 ms after the request, long after
    // the first has answered: still heard at 5, not at 6.
    QTest::newRow("second sensor 60 ms after the first")
        << QList<int>{5, 5, 7} << QList<int>{-1, 60, -1} << 150 << QStringList{"5 second", "7 ok"};
}

// Answers that come late, or a second one that comes after a pause, are listed at the address
// they answer: never as a doubtful answer of the next address.
void TestBusScan::slowAnswersStayAtTheirAddress() {
    QFETCH(QList<int>, addresses);
    QFETCH(QList<int>, latencies);
    QFETCH(int, timeoutMs);
    QFETCH(QStringList, expected);
    QList<SimSensor> sensors;
    for (int i = 0; i < addresses.size(); ++i)
        sensors.append({uint8_t(addresses.at(i)), -1, 0, latencies.at(i)});
    SensorBus line(sensors);
    QVERIFY2(line.started, qPrintable(line.error));
    BusScan scan(&line.line);
    QSignalSpy finished(&scan, &BusScan::finished);
    ScanPlan plan;
    plan.fromAddress = 2;
    plan.toAddress = 8;
    plan.bauds = {9600};
    plan.timeoutMs = timeoutMs;
    scan.start(plan);
    QVERIFY(finished.wait(Deadline));
    QCOMPARE(described(scan.findings()), expected);

    for (const ScanFinding& f : scan.findings()) {
        // The answer's own bytes and its own request, whatever came first.
        QCOMPARE(int(uint8_t(f.reply.at(0))), int(f.address));
        QCOMPARE(int(uint8_t(f.request.at(0))), int(f.address));
        QCOMPARE(f.verdict, Verdict::Ok);
        if (f.late) {
            QVERIFY(f.doubtful);
            QVERIFY2(f.replyMs > timeoutMs, qPrintable(QString::number(f.replyMs)));
            QVERIFY(f.co2.has_value());
        }
    }
    // On the feed: the late reply carries the ticket of its own try's request.
    for (const Transaction& t : line.published) {
        if (!t.late) continue;
        QCOMPARE(t.request.at(0), t.reply.at(0));
    }
    // Every address tried once, and nothing judged against the address after the slow one.
    int wrongAddress = 0;
    for (const Transaction& t : line.published)
        if (t.reading.verdict == Verdict::WrongAddress) ++wrongAddress;
    QCOMPARE(wrongAddress, 0);
    QCOMPARE(scan.triesDone(), 7);
}

void TestBusScan::notCleanAnswersAreDoubtful_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("verdict");
    QTest::newRow("bad CRC") << "bad-crc" << int(Verdict::BadCrc);
    QTest::newRow("exception") << "exception" << int(Verdict::Exception);
}

void TestBusScan::notCleanAnswersAreDoubtful() {
    QFETCH(QString, fault);
    QFETCH(int, verdict);
    // The fault on sensor 5 only; its neighbour answers cleanly.
    SensorBus line({{2, -1, 0}, {5, -1, uint32_t(*simFaultFromName(fault))}});
    QVERIFY2(line.started, qPrintable(line.error));
    BusScan scan(&line.line);
    QSignalSpy finished(&scan, &BusScan::finished);
    ScanPlan plan;
    plan.fromAddress = 1;
    plan.toAddress = 6;
    plan.bauds = {9600};
    plan.timeoutMs = 150;
    scan.start(plan);
    QVERIFY(finished.wait(Deadline));

    const QList<ScanFinding> findings = scan.findings();
    QCOMPARE(addressesAndBauds(findings), (QList<Found>{{2, 9600}, {5, 9600}}));
    QVERIFY(!findings.at(0).doubtful);
    QVERIFY(findings.at(1).doubtful);
    QCOMPARE(int(findings.at(1).verdict), verdict);
    QVERIFY(!findings.at(1).co2.has_value());
    QVERIFY(!findings.at(1).reply.isEmpty());
}

void TestBusScan::cancelStopsWithinOneTry() {
    SensorBus line({{3, -1, 0}});
    QVERIFY2(line.started, qPrintable(line.error));
    BusScan scan(&line.line);
    QSignalSpy finished(&scan, &BusScan::finished);
    int doneAtCancel = -1;
    connect(&scan, &BusScan::progress, &scan, [&](int done, int, qint64) {
        if (done == 5) {
            doneAtCancel = done;
            scan.cancel();
        }
    });
    scan.start(ScanPlan{}); // 1..35 at four rates: 140 tries, several seconds
    QCOMPARE(scan.triesTotal(), 140);
    QVERIFY(finished.wait(Deadline));
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(doneAtCancel, 5);
    // Cancelled between two tries: the next one never went out.
    QCOMPARE(scan.triesDone(), 5);
    QCOMPARE(line.published.size(), 5);
    QVERIFY(!scan.running());
    QCOMPARE(line.serial.settings(), QStringLiteral("4800,N,8,1"));

    // Cancelled while a try is on the line: that try ends, nothing after it.
    QSignalSpy again(&scan, &BusScan::finished);
    ScanPlan plan;
    plan.bauds = {9600};
    plan.timeoutMs = 200;
    scan.start(plan);
    QSignalSpy sent(line.sim->server(), &SimServer::requestSeen);
    QVERIFY(sent.wait(Deadline));
    scan.cancel();
    QVERIFY(scan.running()); // until the try on the line has ended
    QVERIFY(again.wait(Deadline));
    QCOMPARE(again.at(0).at(0).toBool(), true);
    QCOMPARE(scan.triesDone(), 1);
    QCOMPARE(line.published.size(), 6);
}

void TestBusScan::identifyFindsALoneSensor() {
    // 14400 is no standard termios rate: the custom-rate path of the line.
    SensorBus line({{17, 14400, 0}});
    QVERIFY2(line.started, qPrintable(line.error));
    BusScan scan(&line.line);
    QSignalSpy finished(&scan, &BusScan::finished);
    scan.startIdentify({4800, 9600, 14400, 19200}, 150);
    QCOMPARE(scan.triesTotal(), 4);
    QVERIFY(finished.wait(Deadline));
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(addressesAndBauds(scan.findings()), (QList<Found>{{17, 14400}}));
    const ScanFinding f = scan.findings().first();
    QVERIFY(!f.doubtful);
    QVERIFY(!f.co2.has_value());
    QCOMPARE(f.request, QByteArray::fromHex("FA250200000199FE"));
    // Found at the third rate: the fourth is not needed.
    QCOMPARE(line.published.size(), 3);
    QCOMPARE(scan.triesDone(), 4);
}

void TestBusScan::identifyWithNobodyFindsNothing() {
    SensorBus line({{17, 0, 0}}, uint32_t(SimFault::Silent));
    QVERIFY2(line.started, qPrintable(line.error));
    BusScan scan(&line.line);
    QSignalSpy finished(&scan, &BusScan::finished);
    scan.startIdentify({9600, 19200}, 60);
    QVERIFY(finished.wait(Deadline));
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QVERIFY(scan.findings().isEmpty());
    QCOMPARE(line.published.size(), 2);
}

void TestBusScan::emptyPlanFinishesAtOnce() {
    SensorBus line({{3, -1, 0}});
    QVERIFY2(line.started, qPrintable(line.error));
    BusScan scan(&line.line);
    QSignalSpy finished(&scan, &BusScan::finished);
    ScanPlan plan;
    plan.fromAddress = 9;
    plan.toAddress = 4;
    scan.start(plan);
    QCOMPARE(scan.triesTotal(), 0);
    QVERIFY(finished.wait(Deadline));
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QVERIFY(line.published.isEmpty());
}

void TestBusScan::setsEachRateBeforeItsTriesAndPutsTheLineBack_data() {
    QTest::addColumn<bool>("raw"); // a raw network line: the rate is its server's
    QTest::addColumn<int>("planned");
    QTest::addColumn<QStringList>("order");
    const QString first = QStringLiteral("Write=01 03 00 00 00 02 C4 0B");
    const QString second = QStringLiteral("Write=02 03 00 00 00 02 C4 38");
    QTest::newRow("local line") << false << 4 << QStringList{"Settings=9600,N,8,1",  first, second,
                                                             "Settings=19200,N,8,1", first, second,
                                                             "Settings=4800,N,8,1"};
    // No rate to set: each address once, the settings left alone.
    QTest::newRow("raw network line") << true << 2 << QStringList{first, second};
}

// The order on the line, from the in-memory control's call log: each rate once, before its
// tries, and the settings in effect before the scan at the end.
void TestBusScan::setsEachRateBeforeItsTriesAndPutsTheLineBack() {
    QFETCH(bool, raw);
    QFETCH(int, planned);
    QFETCH(QStringList, order);
    FakeTransport serial;
    QVERIFY(serial.setSettings(QStringLiteral("4800,N,8,1")));
    QVERIFY(serial.setPortOpen(true));
    serial.calls.clear();
    serial.rateElsewhere = raw;
    Line line(&serial);
    BusScan scan(&line);
    QSignalSpy finished(&scan, &BusScan::finished);
    ScanPlan plan;
    plan.fromAddress = 1;
    plan.toAddress = 2;
    plan.bauds = {9600, 19200};
    plan.timeoutMs = 10; // nobody answers on this line
    // The plan counts the tries that will really go out.
    QCOMPARE(scan.plannedTries(plan), planned);
    scan.start(plan);
    QCOMPARE(scan.triesTotal(), planned);
    QVERIFY(finished.wait(Deadline));
    QStringList calls;
    for (const QString& call : serial.calls)
        if (call.startsWith(QLatin1String("Settings=")) || call.startsWith(QLatin1String("Write=")))
            calls << call;
    QCOMPARE(calls, order);
    QCOMPARE(scan.triesDone(), planned);
    QCOMPARE(serial.settings(), QStringLiteral("4800,N,8,1"));
    QVERIFY(scan.findings().isEmpty());
    QVERIFY(scan.skippedBauds().isEmpty());
}

void TestBusScan::aRefusedRateIsSkipped() {
    FakeTransport serial;
    QVERIFY(serial.setPortOpen(true));
    serial.failing << QStringLiteral("Settings");
    Line line(&serial);
    BusScan scan(&line);
    QSignalSpy finished(&scan, &BusScan::finished);
    QSignalSpy progress(&scan, &BusScan::progress);
    ScanPlan plan;
    plan.bauds = {9600, 19200};
    scan.start(plan);
    QVERIFY(finished.wait(Deadline));
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(scan.skippedBauds(), (QList<qint32>{9600, 19200}));
    QVERIFY(serial.written.isEmpty());
    QCOMPARE(line.feed().published(), quint64(0));
    QCOMPARE(scan.triesDone(), 70);
    QCOMPARE(progress.last().at(0).toInt(), 70);
}

QTEST_GUILESS_MAIN(TestBusScan)
#include "test_busscan.moc"
