// The bus monitor's core, in memory: the framer and the pairer hear a table of bus traffic
// (clean polls of several sensors, exceptions, bad CRCs, no replies, broadcasts, frames joined
// in one burst, noise between frames, devices of other kinds) and must come to what the master
// and the sensors themselves saw: the master's judge over the bytes each sensor sent. Then the
// character time of each framing, and the listening line's one promise: it sends nothing.
#include "busmonitor.h"
#include "devicestats.h"
#include "faketransport.h"
#include "frame.h"
#include "heardjudge.h"
#include "heardpairer.h"
#include "heardtext.h"
#include "judge.h"
#include "linetiming.h"
#include "protocol.h"
#include "rtuframer.h"
#include "sensorvalues.h"
#include "virtualsensor.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

namespace {

// One exchange on the bus, as the master sent it and a sensor answered.
struct Exchange {
    enum Reply { Sensor, Exception, BadCrc, Silent, Manual };
    QByteArray request;
    Reply reply = Sensor;
    QByteArray manual;     // Manual: the reply's bytes
    uint8_t code = 0;      // Exception: the code
    QByteArray noiseAfter; // bytes on the line after the exchange, before the next

    Exchange(QByteArray r = {}, Reply how = Sensor, QByteArray bytes = {}, uint8_t c = 0,
             QByteArray noise = {})
        : request(std::move(r)), reply(how), manual(std::move(bytes)), code(c),
          noiseAfter(std::move(noise)) {}
};

// How the bytes reach the listener.
enum class Delivery {
    Gaps,     // one read per frame, frames apart by far more than t3.5
    Burst,    // everything in one read: no silence visible anywhere
    Bytewise, // one byte a read at the line's pace, frames apart by 5 ms
};

using Script = QList<Exchange>;

QByteArray req(uint8_t address, uint8_t function, uint16_t reg, uint16_t word) {
    return requestFrame(address, function, reg, word);
}

QByteArray writeMultiple(uint8_t address, uint16_t reg, const QList<uint16_t>& values) {
    QByteArray body;
    body.append(char(address)).append(char(modbus::FnWriteMultiple));
    body.append(char(reg >> 8)).append(char(reg & 0xFF));
    body.append(char(0)).append(char(values.size())).append(char(values.size() * 2));
    for (uint16_t v : values)
        body.append(char(v >> 8)).append(char(v & 0xFF));
    return withCrc(body);
}

// What the sensors on the bus (addresses 1, 2, 3) send for each exchange.
QByteArray replyOf(const Exchange& e, QMap<uint8_t, VirtualSensor*>& sensors) {
    const uint8_t address = uint8_t(e.request.at(0));
    switch (e.reply) {
    case Exchange::Silent:
        return {};
    case Exchange::Manual:
        return e.manual;
    case Exchange::Exception:
        return withCrc(QByteArray() + char(address) + char(uint8_t(e.request.at(1)) | 0x80) +
                       char(e.code));
    case Exchange::Sensor:
    case Exchange::BadCrc: {
        VirtualSensor* s = sensors.value(address);
        if (!s) return {};
        QByteArray reply = s->handle(e.request).value_or(QByteArray());
        if (e.reply == Exchange::BadCrc && !reply.isEmpty()) reply[reply.size() - 1] ^= 0x5A;
        return reply;
    }
    }
    return {};
}

struct Heard {
    QList<Transaction> transactions;
    quint64 noise = 0;
};

// The master's own view of a script: each request judged over what its sensor sent, by the
// judge the master's line uses (a broadcast is answered by nobody).
struct Logged {
    QByteArray request;
    Reading reading;
};

Heard listen(const QList<QPair<QByteArray, bool>>& wire, Delivery delivery,
             const QString& settings) {
    Heard heard;
    HeardPairer pairer([&](const Transaction& t) { heard.transactions << t; });
    RtuFramer framer([&](const HeardFrame& f) { pairer.frame(f); });
    const LineTiming timing = *lineTiming(settings);
    framer.setTiming(timing);
    WireTime now{1000000, 1700000000000000};
    auto advance = [&](qint64 us) {
        now.monoUs += us;
        now.wallUs += us;
    };
    switch (delivery) {
    case Delivery::Burst: {
        QByteArray all;
        for (const auto& chunk : wire)
            all += chunk.first;
        framer.feed(all, now);
        break;
    }
    case Delivery::Gaps:
        for (const auto& chunk : wire) {
            advance(20000);
            framer.feed(chunk.first, now);
        }
        break;
    case Delivery::Bytewise:
        for (const auto& chunk : wire) {
            advance(5000);
            for (char c : chunk.first) {
                advance(timing.characterUs());
                framer.feed(QByteArray(1, c), now);
            }
        }
        break;
    }
    framer.silence();
    pairer.finish();
    heard.noise = pairer.noiseBytes();
    return heard;
}

} // namespace

class TestListen : public QObject {
    Q_OBJECT
private slots:
    void heardAsLogged_data();
    void heardAsLogged();
    void replyTimeout();
    void floodOfNoiseStaysBounded();
    void characterTime_data();
    void characterTime();
    void decodedAsTheWindowDecodes();
    void deviceStatistics();
    void listeningLineSendsNothing();
};

void TestListen::heardAsLogged_data() {
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("delivery");
    QTest::addColumn<QString>("settings");

    const Script polls{{req(1, 3, 0, 7)}, {req(2, 3, 0, 7)}, {req(3, 3, 0, 2)},
                       {req(1, 3, 4, 1)}, {req(2, 3, 6, 1)}, {req(250, 0x25, 0x0200, 1)}};
    const Script exceptions{{req(1, 3, 0, 2)},
                            {req(2, 3, 0x1234, 2), Exchange::Exception, {}, 0x02},
                            {req(3, 6, 0x0A05, 700), Exchange::Exception, {}, 0x03},
                            {req(1, 3, 0, 2)}};
    const Script badCrc{{req(1, 3, 0, 2)},
                        {req(2, 3, 0, 8), Exchange::BadCrc},
                        {req(3, 3, 0, 2)},
                        {req(1, 6, 0x0A05, 710), Exchange::BadCrc},
                        {req(2, 3, 0, 2)}};
    const Script noReplies{{req(1, 3, 0, 2)}, {req(9, 3, 0, 2), Exchange::Silent},
                           {req(2, 3, 0, 2)}, {req(1, 3, 0, 2), Exchange::Silent},
                           {req(3, 3, 0, 2)}, {req(12, 3, 0, 2), Exchange::Silent}};
    const Script broadcasts{{req(0, 6, 0x0A06, 2000), Exchange::Silent},
                            {req(1, 3, 0, 2)},
                            {writeMultiple(0, 0x0A04, {10000, 700}), Exchange::Silent},
                            {req(2, 3, 4, 1)}};
    const Script noise{
        {req(1, 3, 0, 2), Exchange::Sensor, {}, 0, QByteArray::fromHex("ff00a5")},
        {req(2, 3, 0, 8), Exchange::Sensor, {}, 0, QByteArray::fromHex("55")},
        {req(3, 6, 0x0A06, 1500), Exchange::Sensor, {}, 0, QByteArray::fromHex("0000000000")},
        {req(1, 3, 0, 2)}};
    const Script otherDevices{
        {req(7, 1, 0, 10), Exchange::Manual, withCrc(QByteArray::fromHex("07010255 01"))},
        {writeMultiple(7, 100, {1, 2, 3}), Exchange::Manual,
         withCrc(QByteArray::fromHex("0710006400 03"))},
        {req(8, 4, 30001, 2), Exchange::Manual, withCrc(QByteArray::fromHex("080404000a0014"))},
        {req(1, 3, 0, 2)},
        {req(8, 5, 3, 0xFF00), Exchange::Manual, req(8, 5, 3, 0xFF00)},
        {writeMultiple(7, 0x9000, {5}), Exchange::Exception, {}, 0x02}};

    const QList<QPair<const char*, Script>> scripts{{"clean polls of three sensors", polls},
                                                    {"exceptions", exceptions},
                                                    {"bad CRCs", badCrc},
                                                    {"no replies", noReplies},
                                                    {"broadcast writes", broadcasts},
                                                    {"noise between frames", noise},
                                                    {"devices of other kinds", otherDevices}};
    const QList<QPair<const char*, Delivery>> deliveries{{"apart", Delivery::Gaps},
                                                         {"in one burst", Delivery::Burst},
                                                         {"byte by byte", Delivery::Bytewise}};
    for (const auto& s : scripts) {
        for (const auto& d : deliveries) {
            // A bad CRC, a silent sensor or noise with no silence to end it cannot be told from
            // the next frame's start in one burst: the CRC finds the next frame, and what came
            // before it is the reply (the master judges the same bytes).
            QTest::addRow("%s, %s", s.first, d.first)
                << s.second << int(d.second) << QStringLiteral("9600,N,8,1");
        }
    }
    QTest::addRow("clean polls, 8E1 byte by byte")
        << polls << int(Delivery::Bytewise) << QStringLiteral("9600,E,8,1");
    QTest::addRow("clean polls, 8N2 at 19200 byte by byte")
        << polls << int(Delivery::Bytewise) << QStringLiteral("19200,N,8,2");
}

void TestListen::heardAsLogged() {
    QFETCH(Script, script);
    QFETCH(int, delivery);
    QFETCH(QString, settings);

    VirtualSensor s1(1, 1), s2(2, 2), s3(3, 3);
    QMap<uint8_t, VirtualSensor*> sensors{{1, &s1}, {2, &s2}, {3, &s3}};
    QList<QPair<QByteArray, bool>> wire;
    QList<Logged> logged;
    quint64 noise = 0;
    for (const Exchange& e : script) {
        const QByteArray reply = replyOf(e, sensors);
        wire << qMakePair(e.request, true);
        if (!reply.isEmpty()) wire << qMakePair(reply, false);
        if (!e.noiseAfter.isEmpty()) wire << qMakePair(e.noiseAfter, false);
        noise += quint64(e.noiseAfter.size());
        Reading r = judgeReply(e.request, reply);
        if (e.request.size() != 8 || uint8_t(e.request.at(1)) == 1 ||
            uint8_t(e.request.at(1)) == 5) {
            // Functions the master's judge does not know: the one the listener uses for them.
            r = judgeHeard(e.request, reply);
        }
        if (uint8_t(e.request.at(0)) == 0) r.verdict = Verdict::NoReply;
        // What the sensor meant, whoever judges it.
        if (e.reply == Exchange::Exception) {
            QCOMPARE(r.verdict, Verdict::Exception);
            QCOMPARE(r.exceptionCode, e.code);
        }
        if (e.reply == Exchange::Manual || e.reply == Exchange::Sensor)
            QVERIFY(r.verdict != Verdict::BadCrc);
        if (e.reply == Exchange::BadCrc) QCOMPARE(r.verdict, Verdict::BadCrc);
        logged << Logged{e.request, r};
    }

    const Heard heard = listen(wire, Delivery(delivery), settings);
    QCOMPARE(heard.transactions.size(), logged.size());
    for (qsizetype i = 0; i < logged.size(); ++i) {
        const Transaction& t = heard.transactions.at(i);
        const Reading& want = logged.at(i).reading;
        QVERIFY2(t.request == logged.at(i).request, qPrintable(QStringLiteral("row %1").arg(i)));
        QCOMPARE(t.origin, Origin::Listen);
        QCOMPARE(verdictKey(t.reading.verdict), verdictKey(want.verdict));
        QCOMPARE(t.reading.registers, want.registers);
        QCOMPARE(t.reading.exceptionCode, want.exceptionCode);
        QCOMPARE(t.reading.address, want.address);
        if (t.reading.verdict == Verdict::NoReply) {
            QVERIFY(t.reply.isEmpty());
            QCOMPARE(t.reading.replyMicros(), qint64(-1));
        } else if (Delivery(delivery) != Delivery::Burst) {
            QVERIFY(t.reading.replyMicros() > 0);
        }
    }
    QCOMPARE(heard.noise, noise);
}

void TestListen::replyTimeout() {
    QList<Transaction> out;
    HeardPairer pairer([&](const Transaction& t) { out << t; });
    pairer.setTimeoutMs(200);
    VirtualSensor sensor(1, 1);
    const QByteArray request = req(1, 3, 0, 2);
    pairer.frame({request, true, {1000, 1}, {1000, 1}});
    QCOMPARE(pairer.deadlineUs(), qint64(201000));
    pairer.expire(200999);
    QVERIFY(out.isEmpty());
    pairer.expire(201000);
    QCOMPARE(out.size(), 1);
    QCOMPARE(out.first().reading.verdict, Verdict::NoReply);
    // The reply after the timeout answers no request: noise, not a transaction.
    const QByteArray reply = *sensor.handle(request);
    pairer.frame({reply, true, {250000, 1}, {250000, 1}});
    QCOMPARE(out.size(), 1);
    QCOMPARE(pairer.noiseBytes(), quint64(reply.size()));
    // In time, the same reply answers and its time counts from the request's end.
    pairer.frame({request, true, {300000, 1}, {300000, 1}});
    pairer.frame({reply, true, {312000, 1}, {312500, 1}});
    QCOMPARE(out.size(), 2);
    QCOMPARE(out.last().reading.verdict, Verdict::Ok);
    QCOMPARE(out.last().reading.replyMicros(), qint64(12500));
}

void TestListen::floodOfNoiseStaysBounded() {
    // Random bytes between clean polls, all in bursts with no silence: every poll is still
    // found by its CRC, what waits stays bounded, and the rest is noise.
    QList<Transaction> heard;
    HeardPairer pairer([&](const Transaction& t) { heard << t; });
    RtuFramer framer([&](const HeardFrame& f) { pairer.frame(f); });
    framer.setTiming(*lineTiming(QStringLiteral("115200,N,8,1")));
    VirtualSensor sensor(1, 1);
    QRandomGenerator random(36);
    QByteArray burst;
    qsizetype most = 0;
    WireTime now{1000, 1000};
    const int polls = 200;
    for (int i = 0; i < polls; ++i) {
        QByteArray noise(100 + int(random.bounded(200)), Qt::Uninitialized);
        for (char& c : noise)
            c = char(random.bounded(256));
        const QByteArray request = req(1, 3, 0, 2);
        burst += noise + request + *sensor.handle(request);
        // Bursts of 1 KiB, cut anywhere.
        while (burst.size() >= 1024) {
            framer.feed(burst.left(1024), now);
            burst.remove(0, 1024);
            most = qMax(most, framer.waiting());
        }
    }
    framer.feed(burst, now);
    framer.silence();
    pairer.finish();
    QVERIFY2(most <= 2 * 256, qPrintable(QString::number(most)));
    int ok = 0;
    for (const Transaction& t : heard)
        if (t.reading.ok() && t.request == req(1, 3, 0, 2)) ++ok;
    QCOMPARE(ok, polls);
    QVERIFY(pairer.noiseBytes() > quint64(polls * 100));
}

void TestListen::characterTime_data() {
    QTest::addColumn<QString>("settings");
    QTest::addColumn<int>("bits");
    QTest::addColumn<qint64>("gapUs");
    QTest::newRow("8N1 9600") << "9600,N,8,1" << 10 << qint64(3647);
    QTest::newRow("8E1 9600") << "9600,E,8,1" << 11 << qint64(4011);
    QTest::newRow("8O1 9600") << "9600,O,8,1" << 11 << qint64(4011);
    QTest::newRow("8N2 9600") << "9600,N,8,2" << 11 << qint64(4011);
    QTest::newRow("8N1 19200") << "19200,N,8,1" << 10 << qint64(1824);
    QTest::newRow("8E1 115200: fixed") << "115200,E,8,1" << 11 << qint64(1750);
    QTest::newRow("bad parity") << "9600,X,8,1" << 0 << qint64(0);
    QTest::newRow("bad rate") << "fast,N,8,1" << 0 << qint64(0);
    QTest::newRow("three stop bits") << "9600,N,8,3" << 0 << qint64(0);
}

void TestListen::characterTime() {
    QFETCH(QString, settings);
    QFETCH(int, bits);
    QFETCH(qint64, gapUs);
    const auto timing = lineTiming(settings);
    QCOMPARE(timing.has_value(), bits > 0);
    if (!timing) return;
    QCOMPARE(timing->bitsPerCharacter, bits);
    QCOMPARE(timing->frameGapUs(), gapUs);
}

void TestListen::decodedAsTheWindowDecodes() {
    VirtualSensor sensor(1, 1);
    const QByteArray query = req(1, 3, 0, 7);
    Transaction t;
    t.request = query;
    t.reading = judgeReply(query, *sensor.handle(query));
    QVERIFY(t.reading.ok());
    const QList<uint16_t>& regs = t.reading.registers;
    const QString keyed = valuesText(t, true, HeardLanguage::Keys);
    QCOMPARE(keyed, QStringLiteral("co2_ppm=%1 temperature=%2 humidity=%3 pressure=%4")
                        .arg(regs[0])
                        .arg(measurementText(1, regs[2]), measurementText(2, regs[4]),
                             measurementText(3, regs[6])));
    QVERIFY(measurementText(2, 45123) == QStringLiteral("45.123"));
    // Another device's read is a generic one: each register with its value.
    QCOMPARE(valuesText(t, false, HeardLanguage::Keys),
             QStringLiteral("0=%1 1=%2 2=%3 3=%4 4=%5 5=%6 6=%7")
                 .arg(regs[0])
                 .arg(regs[1])
                 .arg(regs[2])
                 .arg(regs[3])
                 .arg(regs[4])
                 .arg(regs[5])
                 .arg(regs[6]));
    QCOMPARE(requestText(query, HeardLanguage::Keys),
             QStringLiteral("read holding registers start=0 count=7"));
    // A parameter read, a parameter write, the address read, an exception.
    const QByteArray param = req(1, 3, 4, 1);
    t.request = param;
    t.reading = judgeReply(param, withCrc(QByteArray::fromHex("010302 2710")));
    QCOMPARE(valuesText(t, true, HeardLanguage::Keys), QStringLiteral("scale_factor=1.0000"));
    const QByteArray write = req(1, 6, modbus::RegAlarm, 1500);
    t.request = write;
    t.reading = judgeReply(write, write);
    QCOMPARE(valuesText(t, true, HeardLanguage::Keys), QStringLiteral("alarm=1500"));
    QCOMPARE(requestText(write, HeardLanguage::Keys),
             QStringLiteral("write single register start=2566 value=1500"));
    const QByteArray address = req(250, 0x25, 0x0200, 1);
    t.request = address;
    t.reading = judgeReply(address, *sensor.handle(address));
    QCOMPARE(valuesText(t, true, HeardLanguage::Keys), QStringLiteral("address=1"));
    t.request = query;
    t.reading = judgeReply(query, withCrc(QByteArray::fromHex("018302")));
    QCOMPARE(valuesText(t, true, HeardLanguage::Keys),
             QStringLiteral("exception=2 illegal data address"));
    QCOMPARE(requestText(req(0, 6, 0x0A06, 1), HeardLanguage::Keys),
             QStringLiteral("write single register start=2566 value=1 broadcast"));
    QCOMPARE(requestText(withCrc(QByteArray::fromHex("0141")), HeardLanguage::Keys),
             QStringLiteral("function 0x41"));
}

void TestListen::deviceStatistics() {
    DeviceStats stats;
    auto add = [&](uint8_t address, Verdict v, qint64 replyUs, bool late = false) {
        Transaction t;
        t.request = req(address, 3, 0, 2);
        t.reading.verdict = v;
        t.reading.requestSent = {1000, 1000};
        if (replyUs >= 0) t.reading.replyReceived = {1000 + replyUs, 1000 + replyUs};
        t.late = late;
        stats.add(t);
    };
    for (int i = 1; i <= 20; ++i)
        add(1, Verdict::Ok, i * 1000);
    add(1, Verdict::NoReply, -1);
    add(1, Verdict::NoReply, -1);
    add(1, Verdict::BadCrc, 500);
    add(1, Verdict::Ok, 900000, true); // late: its request was counted as no reply already
    add(2, Verdict::Exception, 3000);
    add(2, Verdict::WrongLength, 3000);
    Transaction broadcast;
    broadcast.request = req(0, 6, 0x0A06, 1);
    stats.add(broadcast);
    Transaction noise; // bytes no request asked for belong to no device
    noise.reply = QByteArray::fromHex("ff");
    stats.add(noise);

    QCOMPARE(stats.addresses(), (QList<uint8_t>{0, 1, 2}));
    const DeviceStats::Device* one = stats.device(1);
    QVERIFY(one);
    QCOMPARE(one->tally->requests(), quint64(23));
    QCOMPARE(one->tally->ok(), quint64(20));
    QCOMPARE(one->tally->noReply(), quint64(2));
    QCOMPARE(one->tally->late(), quint64(1));
    const QStringList columns = deviceColumns();
    auto field = [&](const QStringList& row, const char* name) {
        return row.at(columns.indexOf(QLatin1String(name)));
    };
    const QStringList row = deviceFields(1, *one, QStringLiteral("t"));
    QCOMPARE(row.size(), columns.size());
    QCOMPARE(field(row, "requests"), QStringLiteral("23"));
    QCOMPARE(field(row, "bad_crc"), QStringLiteral("1"));
    QCOMPARE(field(row, "no_reply"), QStringLiteral("2"));
    QCOMPARE(field(row, "loss_pct"), QStringLiteral("8.7"));
    // 21 replies in time, 0.5 ms and 1..20 ms: the 11th and the 20th (the late one is not one).
    QVERIFY(qAbs(field(row, "p50_ms").toDouble() - 10.0) <= 0.1);
    QVERIFY(qAbs(field(row, "p95_ms").toDouble() - 19.0) <= 0.2);
    QCOMPARE(field(row, "max_ms"), QStringLiteral("20.000"));
    QCOMPARE(field(row, "last_seen"), QStringLiteral("t"));
    const QStringList two = deviceFields(2, *stats.device(2), QString());
    QCOMPARE(field(two, "exception"), QStringLiteral("1"));
    QCOMPARE(field(two, "other"), QStringLiteral("1"));
    QCOMPARE(field(two, "loss_pct"), QStringLiteral("0.0"));
    const QStringList zero = deviceFields(0, *stats.device(0), QString());
    QCOMPARE(field(zero, "broadcasts"), QStringLiteral("1"));
    QCOMPARE(field(zero, "requests"), QStringLiteral("0"));
    QCOMPARE(field(zero, "p50_ms"), QString());
}

void TestListen::listeningLineSendsNothing() {
    FakeTransport port;
    QVERIFY(port.setTarget(QStringLiteral("COM1")));
    QVERIFY(port.setSettings(QStringLiteral("9600,N,8,1")));
    QVERIFY(port.setPortOpen(true));
    port.receive(QByteArray::fromHex("0103")); // the middle of a frame, before listening began
    BusMonitor monitor(&port);
    QList<Transaction> heard;
    connect(&monitor.feed(), &TransactionFeed::finished, [&](const Transaction& t) { heard << t; });
    QVERIFY(monitor.start());
    port.calls.clear();
    VirtualSensor sensor(1, 1);
    for (int i = 0; i < 3; ++i) {
        const QByteArray request = req(1, 3, 0, 2);
        port.receive(request);
        port.receive(*sensor.handle(request));
    }
    port.receive(req(5, 3, 0, 2)); // nobody answers
    QTRY_COMPARE_WITH_TIMEOUT(heard.size(), 4, 5000);
    monitor.stop();
    QCOMPARE(heard.at(0).reading.verdict, Verdict::Ok);
    QCOMPARE(heard.at(3).reading.verdict, Verdict::NoReply);
    QCOMPARE(monitor.noiseBytes(), quint64(0)); // what waited before was dropped, not heard
    QVERIFY(port.written.isEmpty());
    for (const QString& call : port.calls)
        QVERIFY2(!call.startsWith(QLatin1String("Write")), qPrintable(call));
}

QTEST_GUILESS_MAIN(TestListen)
#include "test_listen.moc"
