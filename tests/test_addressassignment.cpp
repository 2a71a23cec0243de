// The safe address change over a real pseudo-terminal against the virtual sensor server: one
// sensor (a verified change, a sensor that keeps its address, nobody there) and several on
// one line (the target taken, two sensors on the present address). Also the frames
// themselves and what the recording makes of the change.
#include "addressassignment.h"
#include "csvread.h"
#include "judge.h"
#include "line.h"
#include "portmap.h"
#include "pty.h"
#include "qtserialcontrol.h"
#include "recorder.h"
#include "simthread.h"
#include "transactionfeed.h"
#include "virtualsensor.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// Needed at global scope before the types are used: QSignalSpy keeps signal arguments as QVariant,
// and assign() takes the result out with value<AssignResult>().
Q_DECLARE_METATYPE(AssignResult)
Q_DECLARE_METATYPE(AssignStep)
Q_DECLARE_METATYPE(StepOutcome)

namespace {

// Upper limit in milliseconds for each wait; a wait ends as soon as its condition holds, so a
// generous value costs time only on failure.
constexpr int Deadline = 10000;

// The simulator with sensors at these addresses, and every request it saw.
struct Bus {
    // A failed start only leaves started false, so each test must check it before using sim.
    // Requests are delivered through a queued connection to the application object, so seen is
    // filled in the test's thread and only while its event loop runs; tests therefore wait on seen
    // instead of reading it at once. The lambda holds this, so a Bus must stay where it was built.
    explicit Bus(const QList<int>& addresses, uint32_t faults = 0) {
        SimConfig config;
        config.faults = faults;
        for (const int a : addresses)
            config.sensors.append({uint8_t(a), -1, 0});
        sim = std::make_unique<SimThread>(config);
        QString error;
        started = sim->start(&error);
        if (!started) qWarning() << error;
        if (started)
            QObject::connect(
                sim->server(), &SimServer::requestSeen, QCoreApplication::instance(),
                [this](const QByteArray& r) { seen << r; }, Qt::QueuedConnection);
    }
    std::unique_ptr<SimThread> sim;
    bool started = false;
    QList<QByteArray> seen;
};

// Opens the simulator's device under the name COM1: the override for port 1 maps that name to the
// path, and the empty port list keeps real ports out. The members depend on their order: serial
// uses map and line points at serial, so they are built in that order and destroyed in reverse.
struct OpenLine {
    explicit OpenLine(const QString& device)
        : map(std::make_shared<PortMap>([] { return QStringList(); })), serial(map) {
        map->setOverride(1, device);
        serial.setTarget(QStringLiteral("COM1"));
        serial.setSettings(QStringLiteral("9600,N,8,1"));
        opened = serial.setPortOpen(true);
    }
    std::shared_ptr<PortMap> map;
    QtSerialControl serial;
    Line line{&serial};
    bool opened = false;
};

// What one assignment did. Started steps are kept apart from passed and failed ones so that a test
// can check that each started step also ended.
struct Run {
    AssignResult result = AssignResult::Cancelled;
    QString text;
    QList<AssignStep> passed, failed;
    QList<AssignStep> started;
    QList<Transaction> traffic;
};

// Runs one assignment to its end.
bool assign(Line& line, const AssignmentPlan& plan, Run& run, Recorder* recorder = nullptr) {
    AddressAssignment assignment(&line);
    QObject::connect(&line.feed(), &TransactionFeed::finished, [&](const Transaction& t) {
        run.traffic << t;
        if (recorder) recorder->add(t);
    });
    QObject::connect(&assignment, &AddressAssignment::step,
                     [&](AssignStep step, StepOutcome outcome, const QString&) {
                         if (outcome == StepOutcome::Started) run.started << step;
                         if (outcome == StepOutcome::Passed) run.passed << step;
                         if (outcome == StepOutcome::Failed) run.failed << step;
                     });
    // Set up before start() so that no signal of the run escapes it.
    QSignalSpy finished(&assignment, &AddressAssignment::finished);
    QString error;
    if (!assignment.start(plan, &error)) {
        qWarning() << error;
        return false;
    }
    // Runs the event loop in which the assignment does its work; false after Deadline without an
    // end.
    if (!finished.wait(Deadline)) return false;
    run.result = finished.first().at(0).value<AssignResult>();
    run.text = finished.first().at(1).toString();
    // The assignment must also report itself idle once it has announced its end, or the run counts
    // as failed.
    return !assignment.running();
}

// The short timeout keeps runs quick, since a successful check of a free target address has to
// wait for silence.
AssignmentPlan plan(int from, int to) {
    AssignmentPlan p;
    p.fromAddress = from;
    p.toAddress = to;
    p.timeoutMs = 150;
    p.retries = 1;
    return p;
}

// How many of the frames on the line were address changes.
int changesSent(const QList<QByteArray>& requests) {
    int n = 0;
    // Matches function 6 on register 0x0B00. 01 06 0B 00 00 07 and its CRC counts; the presence
    // query 01 03 00 00 00 02 C4 0B has the same length but fails on its second byte.
    for (const QByteArray& r : requests)
        if (r.size() == 8 && uint8_t(r[1]) == 0x06 && uint8_t(r[2]) == 0x0B && r[3] == 0) ++n;
    return n;
}

} // namespace

class TestAddressAssignment : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        qRegisterMetaType<AssignResult>();
        qRegisterMetaType<AssignStep>();
        qRegisterMetaType<StepOutcome>();
    }
    void frames();
    void badPlans_data();
    void badPlans();
    void onVirtualSensor_data();
    void onVirtualSensor();
    void onSharedBus_data();
    void onSharedBus();
    void recordedWithOldAndNewAddress();
};

void TestAddressAssignment::frames() {
    // The frames the operator window's 执行 sends (tests/test_address.cpp).
    QCOMPARE(addressChangeRequest(1, 2), QByteArray::fromHex("01060B0000020A2F"));
    QCOMPARE(addressChangeRequest(1, 35), QByteArray::fromHex("01060B000023CA37"));
    // 250 is 0xFA: the present address may lie far above the 35 that limits the target.
    QCOMPARE(addressChangeRequest(250, 1), QByteArray::fromHex("FA060B0000015FA5"));
    QCOMPARE(presenceQuery(1), QByteArray::fromHex("010300000002C40B"));
    // Function 6 also writes ordinary registers; the register 0x0B00 is what makes this one an
    // address change.
    QCOMPARE(expectedReply(addressChangeRequest(3, 9)).kind, RequestKind::AddressChange);
}

// The rows sit just outside the limits: targets run from 1 to 35 and present addresses from 1 to
// 247. The last two rows have addresses within range and are refused for other reasons.
void TestAddressAssignment::badPlans_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<bool>("open");
    QTest::newRow("target 0") << 1 << 0 << true;
    QTest::newRow("target 36") << 1 << 36 << true;
    QTest::newRow("present 0") << 0 << 5 << true;
    QTest::newRow("present 248") << 248 << 5 << true;
    QTest::newRow("same address") << 5 << 5 << true;
    QTest::newRow("port closed") << 1 << 5 << false;
}

// A plan that cannot be carried out is refused with a reason, and nothing goes out.
void TestAddressAssignment::badPlans() {
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(bool, open);
    Bus bus({1});
    QVERIFY(bus.started);
    OpenLine line(bus.sim->devicePath());
    QVERIFY(line.opened);
    // Opened first and then closed, so the refusal comes from the port's state and not from a
    // device that could not be opened.
    if (!open) QVERIFY(line.serial.setPortOpen(false));
    AddressAssignment assignment(&line.line);
    QString error;
    QVERIFY(!assignment.start(plan(from, to), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!assignment.running());
    QTest::qWait(100); // anything queued would have gone out by now
    // Checked at both ends: no transaction published on this side, no request seen by the
    // simulator.
    QCOMPARE(line.line.feed().published(), quint64(0));
    QVERIFY(bus.seen.isEmpty());
}

void TestAddressAssignment::onVirtualSensor_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("addressAfter");
    QTest::addColumn<int>("changes");
    QTest::addColumn<QList<AssignStep>>("failedSteps");
    using S = AssignStep;
    QTest::newRow("verified change")
        << "" << 1 << int(AssignResult::Changed) << 7 << 1 << QList<S>{};
    // The change goes out once, then both checks fail: the new address does not answer and the old
    // one still does. The order in the list matters, as it is compared with the order of the
    // failures.
    QTest::newRow("the sensor keeps its address")
        << "keep-address" << 1 << int(AssignResult::Ignored) << 1 << 1
        << QList<S>{S::CheckNewAddress, S::CheckOldAddress};
    // The only sensor is at 1, so asking 3 meets silence and the run ends before a change is sent.
    // The address afterwards is that of the untouched sensor.
    QTest::newRow("nobody at the present address")
        << "" << 3 << int(AssignResult::NoAnswer) << 1 << 0 << QList<S>{S::CheckPresent};
}

void TestAddressAssignment::onVirtualSensor() {
    QFETCH(QString, fault);
    QFETCH(int, from);
    QFETCH(int, result);
    QFETCH(int, addressAfter);
    QFETCH(int, changes);
    QFETCH(QList<AssignStep>, failedSteps);

    // The fault's name must be one the simulator knows, because the optional is dereferenced
    // unchecked by the test; an empty name means no faults.
    Bus bus({1}, fault.isEmpty() ? 0 : uint32_t(*simFaultFromName(fault)));
    QVERIFY(bus.started);
    QList<QByteArray>& seen = bus.seen;
    OpenLine line(bus.sim->devicePath());
    QVERIFY(line.opened);

    Run run;
    QVERIFY(assign(line.line, plan(from, 7), run));
    QCOMPARE(int(run.result), result);
    QVERIFY(!run.text.isEmpty());
    QCOMPARE(run.failed, failedSteps);
    QCOMPARE(bus.sim->server()->sensorAddress(), addressAfter);
    // The simulator's reports arrive queued and may trail the end of the run, so wait until they
    // match the transactions one for one.
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), run.traffic.size(), Deadline);
    QCOMPARE(changesSent(seen), changes);
    // Every step that started ended, in order.
    QList<AssignStep> ended = run.passed + run.failed;
    // Joining passed and failed loses the order in time, so sort by enumerator value. The
    // comparison then holds only if the steps started in enumerator order and each ended exactly
    // once.
    std::sort(ended.begin(), ended.end());
    QCOMPARE(ended, run.started);
    for (const Transaction& t : run.traffic)
        QCOMPARE(t.origin, Origin::Assign);
}

void TestAddressAssignment::onSharedBus_data() {
    QTest::addColumn<QList<int>>("addresses");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("firstAfter"); // the first sensor's address afterwards
    QTest::newRow("target taken") << QList<int>{1, 7} << int(AssignResult::Refused) << 1;
    QTest::newRow("two sensors at the present address")
        << QList<int>{1, 1} << int(AssignResult::Garbled) << 1;
    // A bystander at 12 must not stop the change from 1 to 7.
    QTest::newRow("another sensor elsewhere")
        << QList<int>{1, 12} << int(AssignResult::Changed) << 7;
}

// No change goes out while the target answers, nor while two sensors share the present
// address (both would move together).
void TestAddressAssignment::onSharedBus() {
    QFETCH(QList<int>, addresses);
    QFETCH(int, result);
    QFETCH(int, firstAfter);
    Bus bus(addresses);
    QVERIFY(bus.started);
    OpenLine line(bus.sim->devicePath());
    QVERIFY(line.opened);

    Run run;
    QVERIFY(assign(line.line, plan(1, 7), run));
    QCOMPARE(int(run.result), result);
    QCOMPARE(bus.sim->server()->sensorAddress(), firstAfter);
    // Every request the bus saw is one transaction; a second sensor's extra answer is the
    // same request's.
    const auto requests = std::count_if(run.traffic.cbegin(), run.traffic.cend(),
                                        [](const Transaction& t) { return !t.extra; });
    QTRY_COMPARE_WITH_TIMEOUT(bus.seen.size(), qsizetype(requests), Deadline);
    // Exactly one when changed: a second copy of the change on the line would fail here, even if
    // the result were right.
    QCOMPARE(changesSent(bus.seen), result == int(AssignResult::Changed) ? 1 : 0);
}

// The recording's row of the change names the old and the new address, whatever else the
// run learnt before (here: a sensor at 12 answered last).
void TestAddressAssignment::recordedWithOldAndNewAddress() {
    Bus bus({1, 12});
    QVERIFY(bus.started);
    OpenLine line(bus.sim->devicePath());
    QVERIFY(line.opened);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Recorder recorder;
    QString error;
    QVERIFY2(recorder.start(dir.path(), &error), qPrintable(error));
    Transaction before;
    // Built by hand and not sent: sensor 12 answers a read of two registers with 0x01F4, which is
    // 500, and 0.
    before.request = presenceQuery(12);
    before.reply = withCrc(QByteArray::fromHex("0C030401F40000"));
    before.reading = judgeReply(before.request, before.reply);
    QVERIFY(before.reading.ok());
    // Recorded first, so that 12 is the last address the recorder has learnt from when the change
    // from 1 to 7 comes.
    recorder.add(before);

    Run run;
    QVERIFY(assign(line.line, plan(1, 7), run, &recorder));
    QCOMPARE(run.result, AssignResult::Changed);
    // Read before stop(), so the test does not rely on what path() returns afterwards.
    const QString path = recorder.path();
    recorder.stop();
    // Polled, so the file may be completed after stop() returns. The two extra rows are the header
    // and the hand-made transaction: five transactions in the run would make seven rows.
    QTRY_VERIFY_WITH_TIMEOUT(readCsvFile(path).whole &&
                                 readCsvFile(path).rows.size() == run.traffic.size() + 2,
                             Deadline);
    const CsvRead csv = readCsvFile(path);
    const QStringList header = csv.rows.first();
    // Columns are found by name, so reordering them does no harm. A missing column gives -1, for
    // which value() returns an empty string, and the checks below fail.
    const int fn = header.indexOf("function"), oldCol = header.indexOf("old_value"),
              newCol = header.indexOf("new_value");
    QStringList changeRow;
    for (const QStringList& row : csv.rows)
        if (row.value(fn) == "6") changeRow = row;
    QVERIFY(!changeRow.isEmpty());
    QCOMPARE(changeRow.value(oldCol), QStringLiteral("1"));
    QCOMPARE(changeRow.value(newCol), QStringLiteral("7"));
}

QTEST_GUILESS_MAIN(TestAddressAssignment)
#include "test_addressassignment.moc"
