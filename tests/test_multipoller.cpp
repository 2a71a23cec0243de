// The multi-sensor poll: one round per period, the addresses one after the other on one
// line; per sensor the last ok value (a failure never clears it), its age, the last reply,
// the errors and a stability verdict of its own; a slow round is never doubled; stop gives
// the line back only when the request on it has ended. First against an in-memory bus of
// sensors, then on a real pseudo-terminal against the virtual sensor.
#include "eventwait.h"
#include "faketransport.h"
#include "judge.h"
#include "line.h"
#include "multipoller.h"
#include "portmap.h"
#include "portreturn.h"
#include "qtserialcontrol.h"
#include "routedserialcontrol.h"
#include "sensorline.h"
#include "simthread.h"
#include "transactionfeed.h"
#include "transactionrecord.h"

#include <QMap>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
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

    FakeTransport serial;
    Line line{&serial};
    QMap<int, uint16_t> values;
    QList<Transaction> published;
    QTimer timer;
    int answered = 0;
};

// Sensors behind a raw tcp:// server: each read of register 0 to one of `addresses` is
// answered. kill() is the server going away; listen() again on the same port brings it back.
class SensorServer : public QObject {
public:
    explicit SensorServer(QList<int> addresses) : addresses_(std::move(addresses)) {
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    while (socket->bytesAvailable() >= 8) {
                        const int address = uint8_t(socket->read(8).at(0));
                        if (!addresses_.contains(address)) continue;
                        QByteArray body;
                        body.append(char(address)).append("\x03\x02\x02\x9a", 4);
                        socket->write(withCrc(body));
                    }
                });
            }
        });
    }
    bool listen(quint16 port = 0) {
        if (!server_.listen(QHostAddress::LocalHost, port)) return false;
        port_ = server_.serverPort();
        return true;
    }
    quint16 port() const { return port_; }
    void kill() {
        server_.close();
        for (QTcpSocket* socket : findChildren<QTcpSocket*>())
            socket->abort();
    }

private:
    QList<int> addresses_;
    QTcpServer server_;
    quint16 port_ = 0;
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
    void lostLineIsOneEvent_data();
    void lostLineIsOneEvent();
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

void TestMultiPoller::lostLineIsOneEvent_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("pty: the sensor's side closes, the device comes back") << "pty";
    QTest::newRow("tcp://: the server is killed and started again") << "tcp";
}

// The line goes away while two sensors are polled: one report, no rows while it is gone
// (ticks pass as skipped rounds), the window's PortReturn opens it again when it is back,
// one word of that, and the rounds go on; every row has the time its attempt was made.
void TestMultiPoller::lostLineIsOneEvent() {
    QFETCH(QString, kind);
    const bool pty = kind == QLatin1String("pty");
    QTemporaryDir byId; // plays /dev/serial/by-id
    QVERIFY(byId.isValid());
    const QString link = byId.filePath(QStringLiteral("usb-sensor-bus-if00-port0"));
    SimConfig sim;
    sim.baud = 19200;
    sim.linkPath = link;
    sim.sensors = {SimSensor{1}, SimSensor{2}};
    std::unique_ptr<SimThread> sensors;
    SensorServer server({1, 2});
    auto map = std::make_shared<PortMap>([] { return QStringList(); });
    if (pty) {
        sensors = std::make_unique<SimThread>(sim);
        QString error;
        QVERIFY2(sensors->start(&error), qPrintable(error));
        map->setOverride(1, link);
    } else {
        QVERIFY(server.listen());
        map->setOverride(1, QStringLiteral("tcp://127.0.0.1:%1").arg(server.port()));
    }
    RoutedSerialControl serial(map);
    QVERIFY(serial.setTarget(QStringLiteral("COM1")));
    QVERIFY(serial.setSettings(QStringLiteral("19200,N,8,1")));
    int reopened = 0;
    QStringList said;
    PortReturn watch(
        &serial, [&] { ++reopened; }, [&](const QString& text) { said << text; }, nullptr,
        byId.path());
    QVERIFY(serial.setPortOpen(true));
    QVERIFY(waitUntil([&] { return !serial.connecting(); }, Deadline));
    QVERIFY(serial.portOpen().value_or(false));

    Line line(&serial);
    QList<Transaction> published;
    connect(&line.feed(), &TransactionFeed::finished, this,
            [&](const Transaction& t) { published << t; });
    MultiPoller poller(&line);
    QSignalSpy lost(&poller, &MultiPoller::lineLost);
    QSignalSpy back(&poller, &MultiPoller::lineBack);
    poller.setReplyTimeoutMs(250);
    poller.setPeriodMs(100);
    poller.setAddresses({1, 2});
    QVERIFY(poller.start());
    QTRY_VERIFY_WITH_TIMEOUT(poller.sensor(2)->polls >= 3, 3 * Deadline);
    QCOMPARE(poller.sensor(1)->errors, 0);

    if (pty)
        sensors.reset(); // its side of the line closes, its link goes
    else
        server.kill();
    QVERIFY(lost.wait(Deadline) || lost.size() == 1);
    QVERIFY(poller.isLineLost());
    QVERIFY2(!lost.first().at(0).toString().isEmpty(), "the loss says why");
    // What was on the line and queued when it went has ended; then nothing goes out.
    QTRY_VERIFY_WITH_TIMEOUT(!poller.busy(), Deadline);
    const qsizetype rowsAtLoss = published.size();
    const qint64 skippedAtLoss = poller.skippedRounds();
    QTRY_VERIFY_WITH_TIMEOUT(poller.skippedRounds() >= skippedAtLoss + 10, 3 * Deadline);
    QCOMPARE(published.size(), rowsAtLoss);
    QCOMPARE(lost.size(), 1);
    QCOMPARE(back.size(), 0);
    QCOMPARE(reopened, 0);

    if (pty) {
        sensors = std::make_unique<SimThread>(sim); // the same device under its by-id name
        QString error;
        QVERIFY2(sensors->start(&error), qPrintable(error));
    } else {
        QVERIFY(server.listen(server.port()));
    }
    // PortReturn looks once a second, and connects again after 1 s, 2 s ...
    QVERIFY(back.wait(PortReturn::NetworkMaxMs) || back.size() == 1);
    const qsizetype rowsAtReturn = published.size();
    QTRY_VERIFY_WITH_TIMEOUT(published.size() >= rowsAtReturn + 4, 3 * Deadline);
    poller.stop();
    QSignalSpy finished(&poller, &MultiPoller::finished);
    if (poller.holdsLine()) QVERIFY(finished.wait(Deadline));

    QCOMPARE(lost.size(), 1);
    QCOMPARE(back.size(), 1);
    QCOMPARE(reopened, 1);
    QCOMPARE(said.size(), 1);
    QVERIFY(!poller.isLineLost());
    // After the return both sensors answer again.
    for (qsizetype i = rowsAtReturn; i < published.size(); ++i)
        QCOMPARE(int(published.at(i).reading.verdict), int(Verdict::Ok));
    // True times: each row the time of its own attempt, never earlier than the one before,
    // and the rows after the return later than every row before it.
    for (qsizetype i = 1; i < published.size(); ++i)
        QVERIFY(endedAt(published.at(i)).wallUs >= endedAt(published.at(i - 1)).wallUs);
    QVERIFY(endedAt(published.at(rowsAtReturn)).wallUs >
            endedAt(published.at(rowsAtLoss - 1)).wallUs);
    QVERIFY(endedAt(published.first()).wallUs < endedAt(published.at(rowsAtLoss - 1)).wallUs);
}

QTEST_GUILESS_MAIN(TestMultiPoller)
#include "test_multipoller.moc"
