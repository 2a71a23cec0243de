// The multi-sensor poll: one round per period, the addresses one after the other on one
// line; per sensor the last ok value (a failure never clears it), its age, the last reply,
// the errors and a stability verdict of its own; a slow round is never doubled; stop gives
// the line back only when the request on it has ended. First against an in-memory bus of
// sensors, then on a real pseudo-terminal against the virtual sensor.
#include "fakeserialcontrol.h"
#include "judge.h"
#include "line.h"
#include "multipoller.h"
#include "sensorline.h"
#include "transactionfeed.h"
#include "transactionrecord.h"

#include <QMap>
#include <QSignalSpy>
#include <QTest>
#include <memory>

namespace {

constexpr int Deadline = 5000;

// A bus of sensors in memory: each address in `values` answers a read of register 0 with
// its value; every other address stays silent.
struct Bus {
    Bus() {
        serial.setPortOpen(true);
        QObject::connect(&line.feed(), &TransactionFeed::finished,
                         [this](const Transaction& t) { published << t; });
    }
    // Answers, from the event loop, what went out last.
    void answerWrites() {
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            while (answered < serial.written.size()) {
                const QByteArray request = serial.written.at(answered++);
                const int address = uint8_t(request.at(0));
                if (!values.contains(address)) continue;
                const uint16_t v = values.value(address);
                QByteArray body;
                body.append(char(address));
                body.append(char(0x03));
                body.append(char(2));
                body.append(char(v >> 8));
                body.append(char(v & 0xFF));
                serial.receive(withCrc(body));
            }
        });
        timer.start();
    }
    QList<int> addressesWritten() const {
        QList<int> list;
        for (const QByteArray& frame : serial.written)
            list << uint8_t(frame.at(0));
        return list;
    }

    FakeSerialControl serial;
    Line line{&serial};
    QMap<int, uint16_t> values;
    QList<Transaction> published;
    QTimer timer;
    int answered = 0;
};

} // namespace

class TestMultiPoller : public QObject {
    Q_OBJECT
private slots:
    void roundsInOrderWithStatePerSensor();
    void failureKeepsTheLastValue();
    void slowRoundIsSkippedNotDoubled();
    void stopGivesTheLineBackAfterTheRequestOnIt();
    void stabilityPerSensor();
    void refusesToStartWithoutAddresses();
    void virtualSensorAndASilentAddressOnPty();
    void busOfVirtualSensorsOnPty();
};

void TestMultiPoller::roundsInOrderWithStatePerSensor() {
    Bus bus;
    bus.values = {{1, 612}, {3, 700}};
    bus.answerWrites();
    MultiPoller poller(&bus.line);
    poller.setReplyTimeoutMs(100);
    poller.setPeriodMs(400);
    QVERIFY(poller.setAddresses({1, 3, 9}));
    QSignalSpy started(&poller, &MultiPoller::started);
    QVERIFY(poller.start());
    QCOMPARE(started.count(), 1);
    QVERIFY(poller.holdsLine());
    // Nothing goes out inside start(): the caller hands the line over first.
    QVERIFY(bus.serial.written.isEmpty());

    QTRY_VERIFY_WITH_TIMEOUT(poller.sensor(9)->polls >= 2, Deadline);
    poller.stop();
    QSignalSpy finished(&poller, &MultiPoller::finished);
    if (poller.holdsLine()) QVERIFY(finished.wait(Deadline));

    // One round after the other, each the addresses in the order given.
    const QList<int> written = bus.addressesWritten();
    QVERIFY(written.size() >= 6);
    for (int i = 0; i < written.size(); ++i)
        QCOMPARE(written[i], (QList<int>{1, 3, 9}).at(i % 3));
    for (const QByteArray& frame : bus.serial.written)
        QCOMPARE(frame.mid(1, 5), QByteArray::fromHex("0300000001"));

    const SensorState* one = poller.sensor(1);
    const SensorState* three = poller.sensor(3);
    const SensorState* nine = poller.sensor(9);
    QCOMPARE(one->co2, std::optional<uint16_t>(612));
    QCOMPARE(three->co2, std::optional<uint16_t>(700));
    QCOMPARE(one->errors, 0);
    QCOMPARE(three->errors, 0);
    QVERIFY(one->lastReplyAt.isValid());
    QVERIFY(one->ageSec(WireTime::now()).has_value());
    // The silent one: every poll an error, never a value or a reply.
    QVERIFY(!nine->co2);
    QCOMPARE(nine->errors, nine->polls);
    QVERIFY(!nine->lastReplyAt.isValid());
    QVERIFY(!nine->ageSec(WireTime::now()));
    QCOMPARE(int(nine->lastVerdict), int(Verdict::NoReply));

    // Every transaction on the one feed, marked as this poll's, its address recorded.
    QCOMPARE(bus.published.size(), written.size());
    for (int i = 0; i < bus.published.size(); ++i) {
        const Transaction& t = bus.published[i];
        QCOMPARE(t.origin, Origin::MultiPoll);
        QCOMPARE(recordFields(t, QStringLiteral("COM1"), 0).at(3), QString::number(written[i]));
    }
}

void TestMultiPoller::failureKeepsTheLastValue() {
    Bus bus;
    bus.values = {{5, 455}};
    bus.answerWrites();
    MultiPoller poller(&bus.line);
    poller.setReplyTimeoutMs(60);
    poller.setPeriodMs(MultiPoller::MinPeriodMs);
    poller.setAddresses({5});
    poller.start();
    QTRY_VERIFY_WITH_TIMEOUT(poller.sensor(5)->co2.has_value(), Deadline);
    const WireTime valueAt = poller.sensor(5)->co2At;

    bus.values.clear(); // the sensor falls silent
    const qint64 polls = poller.sensor(5)->polls;
    QTRY_VERIFY_WITH_TIMEOUT(poller.sensor(5)->errors >= 2, Deadline);
    const SensorState* s = poller.sensor(5);
    QVERIFY(s->polls > polls);
    QCOMPARE(s->co2, std::optional<uint16_t>(455));
    QCOMPARE(s->co2At.monoUs, valueAt.monoUs);
    // The value grows old while nothing new comes.
    QVERIFY(*s->ageSec(WireTime::now()) > 0.05);
    QCOMPARE(int(s->lastVerdict), int(Verdict::NoReply));
    poller.stop();
}

void TestMultiPoller::slowRoundIsSkippedNotDoubled() {
    Bus bus; // nobody answers: each round takes three timeouts
    bus.answerWrites();
    MultiPoller poller(&bus.line);
    poller.setReplyTimeoutMs(80);
    poller.setPeriodMs(MultiPoller::MinPeriodMs);
    poller.setAddresses({2, 4, 6});
    poller.start();
    QTRY_VERIFY_WITH_TIMEOUT(poller.sensor(6)->polls >= 2, Deadline);
    QVERIFY(poller.skippedRounds() > 0);
    // Never more than one round queued (three requests, while the line settles after the
    // last one's timeout): the order stays whole.
    QVERIFY(poller.line().queued() <= 3);
    const QList<int> written = bus.addressesWritten();
    for (int i = 0; i < written.size(); ++i)
        QCOMPARE(written[i], (QList<int>{2, 4, 6}).at(i % 3));
    poller.stop();
}

void TestMultiPoller::stopGivesTheLineBackAfterTheRequestOnIt() {
    Bus bus; // silent: a request stays on the line for the whole timeout
    bus.answerWrites();
    MultiPoller poller(&bus.line);
    poller.setReplyTimeoutMs(200);
    poller.setAddresses({1, 2, 3, 4});
    QSignalSpy finished(&poller, &MultiPoller::finished);
    poller.start();
    QTRY_COMPARE_WITH_TIMEOUT(bus.serial.written.size(), 1, Deadline);

    poller.stop();
    QVERIFY(!poller.running());
    // The request on the line is not cut short: the line is not free yet.
    QVERIFY(poller.holdsLine());
    QCOMPARE(finished.count(), 0);
    QVERIFY(!poller.setAddresses({7}));
    QVERIFY(finished.wait(Deadline));
    QVERIFY(!poller.holdsLine());
    // The rest of the round was dropped, not sent.
    QCOMPARE(bus.serial.written.size(), 1);
    QCOMPARE(bus.published.size(), 1);
    QVERIFY(!poller.busy());

    // Stopping while nothing is on the line frees it at once; it can start again.
    QVERIFY(poller.setAddresses({7}));
    QVERIFY(poller.start());
    poller.stop();
    QCOMPARE(finished.count(), 2);
    QVERIFY(!poller.holdsLine());
}

void TestMultiPoller::stabilityPerSensor() {
    Bus bus;
    bus.values = {{1, 500}};
    bus.answerWrites();
    MultiPoller poller(&bus.line);
    poller.setReplyTimeoutMs(60);
    poller.setPeriodMs(MultiPoller::MinPeriodMs);
    // A short window so that a steady value settles within the test.
    poller.setStabilityLimits({0.5, 20, 2});
    poller.setAddresses({1, 2});
    poller.start();
    QTRY_VERIFY_WITH_TIMEOUT(poller.stabilityAt(0, WireTime::now()).stable, Deadline);
    const StabilityVerdict silent = poller.stabilityAt(1, WireTime::now());
    QVERIFY(!silent.stable);
    QCOMPARE(silent.samples, 0);
    poller.stop();
}

void TestMultiPoller::refusesToStartWithoutAddresses() {
    Bus bus;
    MultiPoller poller(&bus.line);
    QVERIFY(!poller.start());
    QVERIFY(!poller.running());
    QVERIFY(!poller.holdsLine());
}

void TestMultiPoller::virtualSensorAndASilentAddressOnPty() {
    SensorLine sensor; // one virtual sensor at address 1
    QString error;
    QVERIFY2(sensor.start(QStringLiteral("19200,N,8,1"), &error), qPrintable(error));
    const QList<Transaction>& published = sensor.finished;
    MultiPoller poller(&sensor.line());
    poller.setReplyTimeoutMs(250);
    poller.setPeriodMs(300);
    poller.setAddresses({9, 1});
    poller.start();
    QTRY_VERIFY_WITH_TIMEOUT(poller.sensor(1)->polls >= 3 && poller.sensor(9)->polls >= 3,
                             3 * Deadline);
    poller.stop();
    QSignalSpy finished(&poller, &MultiPoller::finished);
    if (poller.holdsLine()) QVERIFY(finished.wait(Deadline));

    const SensorState* one = poller.sensor(1);
    const SensorState* nine = poller.sensor(9);
    // The silent address ahead of the sensor takes nothing from it.
    QCOMPARE(one->errors, 0);
    QVERIFY(one->co2);
    QVERIFY2(*one->co2 >= 300 && *one->co2 <= 1800, qPrintable(QString::number(*one->co2)));
    QVERIFY(one->lastReplyAt.isValid());
    QVERIFY(!nine->co2);
    QCOMPARE(nine->errors, nine->polls);
    QVERIFY(!nine->lastReplyAt.isValid());

    for (const Transaction& t : published) {
        QCOMPARE(t.origin, Origin::MultiPoll);
        const int address = uint8_t(t.request.at(0));
        QCOMPARE(int(t.reading.address), address);
        QCOMPARE(int(t.reading.verdict), int(address == 1 ? Verdict::Ok : Verdict::NoReply));
        // The recording's row names the sensor.
        const QStringList row = recordFields(t, QStringLiteral("COM1"), 0);
        QCOMPARE(row.at(recordColumns().indexOf(QStringLiteral("address"))),
                 QString::number(address));
        QCOMPARE(row.at(recordColumns().indexOf(QStringLiteral("co2_ppm"))).isEmpty(),
                 address != 1);
    }
}

void TestMultiPoller::busOfVirtualSensorsOnPty() {
    // Three sensors on one line, as ppmscope-sim --address 3,7,12 serves them; 9 is nobody.
    SimConfig config;
    for (const int a : {3, 7, 12}) {
        SimSensor sensor;
        sensor.address = uint8_t(a);
        config.sensors << sensor;
    }
    SensorLine sensors(config);
    QString error;
    QVERIFY2(sensors.start(QStringLiteral("9600,N,8,1"), &error), qPrintable(error));
    const QList<Transaction>& published = sensors.finished;
    MultiPoller poller(&sensors.line());
    poller.setReplyTimeoutMs(250);
    poller.setPeriodMs(200);
    poller.setAddresses({3, 7, 9, 12});
    poller.start();
    QTRY_VERIFY_WITH_TIMEOUT(poller.sensor(12)->polls >= 3, 3 * Deadline);
    poller.stop();
    QSignalSpy finished(&poller, &MultiPoller::finished);
    if (poller.holdsLine()) QVERIFY(finished.wait(Deadline));

    for (const int a : {3, 7, 12}) {
        const SensorState* s = poller.sensor(a);
        QVERIFY2(s->errors == 0, qPrintable(QStringLiteral("address %1").arg(a)));
        QVERIFY(s->co2);
        QVERIFY(s->lastReplyAt.isValid());
    }
    QVERIFY(!poller.sensor(9)->co2);
    QCOMPARE(poller.sensor(9)->errors, poller.sensor(9)->polls);
    // Every reply came from the sensor asked, in the order asked.
    QList<int> order;
    for (const Transaction& t : published) {
        order << int(t.reading.address);
        if (t.reading.verdict == Verdict::Ok)
            QCOMPARE(uint8_t(t.reply.at(0)), uint8_t(t.request.at(0)));
    }
    for (int i = 0; i < order.size(); ++i)
        QCOMPARE(order[i], (QList<int>{3, 7, 9, 12}).at(i % 4));
}

QTEST_GUILESS_MAIN(TestMultiPoller)
#include "test_multipoller.moc"
