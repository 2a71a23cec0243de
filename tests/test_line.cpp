// The Line: one request on the wire at a time for every origin, a reply collected over as
// many receive events as it takes and judged as it comes, retries, the timeout, late and extra
// answers kept to their own request, noise counted and never judged, holding the line; first on
// the in-memory serial control, then on a real pseudo-terminal against the virtual sensor.
#include "eventwait.h"
#include "faketransport.h"
#include "judge.h"
#include "line.h"
#include "sensorline.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <memory>

namespace {

constexpr int Deadline = 3000;

// Two registers from 0 at address 1, and a clean reply to it: 612 ppm, 0.
const QByteArray kRead = withCrc(QByteArray::fromHex("010300000002"));
const QByteArray kReply = withCrc(QByteArray::fromHex("010304026400000000").left(7));
// The offset parameter (register 5) at address 1.
const QByteArray kParam = withCrc(QByteArray::fromHex("010300050001"));
const QByteArray kParamReply = withCrc(QByteArray::fromHex("01030202BC"));
// The zero offset written: the sensor echoes the request.
const QByteArray kWrite = withCrc(QByteArray::fromHex("01060A0502BC"));

// A line on the in-memory serial control, with everything it announced.
struct Rig {
    Rig() {
        serial.setPortOpen(true);
        line.setTimeoutMs(200);
        QObject::connect(&line.feed(), &TransactionFeed::finished,
                         [this](const Transaction& t) { published << t; });
        QObject::connect(&line, &Line::completed,
                         [this](quint64 ticket, const Transaction& t, int attempts) {
                             tickets << ticket;
                             done << t;
                             attemptCounts << attempts;
                         });
        QObject::connect(&line, &Line::extraAnswer,
                         [this](quint64, const Transaction& t) { extras << t; });
    }
    bool waitWritten(int count) {
        return waitUntil([&] { return serial.written.size() >= count; }, Deadline);
    }
    bool waitDone(int count, int timeoutMs = Deadline) {
        return waitUntil([&] { return done.size() >= count; }, timeoutMs);
    }
    bool waitIdle() {
        return waitUntil([&] { return !line.busy(); }, Deadline);
    }

    FakeTransport serial;
    Line line{&serial};
    QList<Transaction> published;
    QList<Transaction> done;
    QList<Transaction> extras;
    QList<quint64> tickets;
    QList<int> attemptCounts;
};

// When the wait for a reply ends.
enum End {
    AtOnce,    // a whole clean reply or an exception: as soon as it is whole
    AtTimeout, // anything else waits for a clean answer up to the timeout
};

QList<uint16_t> regs(std::initializer_list<uint16_t> values) {
    return QList<uint16_t>(values);
}

} // namespace

Q_DECLARE_METATYPE(LineEcho)

class TestLine : public QObject {
    Q_OBJECT
private slots:
    void replies_data();
    void replies();
    void queuedRequestsGoOutOneAtATime();
    void coalescingKeyReplacesTheWaitingRequest();
    void waitingBytesAreNoiseNotAnswers();
    void retries_data();
    void retries();
    void stampsComeFromTheSerialControl();
    void closedPortEndsAtOnceWithoutRetries();
    void lostDeviceEndsEveryRequest();
    void lateReplyKeptToItsOwnRequest();
    void secondAnswerIsAnExtraNotTheNextReply();
    void askedOnceListensForASecondAnswer();
    void answerAtTheLinesPaceIsFollowedByTheGap();
    void givenGapFollowsEvenAnUnpacedAnswer();
    void backlogAnswersAreLateNotASecondSensor();
    void backlogInAGuardIsLateInOrder();
    void lateGuardRestartsOnBytesUpToItsBound();
    void floodOnTheWireKeepsTheReplyBounded();
    void holderFirstOthersWait();
    void releasePutsSettingsBack();
    void virtualSensorOnPty_data();
    void virtualSensorOnPty();
    void echoOnALineItCannotTime_data();
    void echoOnALineItCannotTime();
};

void TestLine::replies_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QList<QByteArray>>("arrivals"); // each a batch of bytes from the line
    QTest::addColumn<int>("verdict");
    QTest::addColumn<QList<uint16_t>>("registers");
    QTest::addColumn<QByteArray>("reply"); // what the transaction keeps as its reply
    QTest::addColumn<int>("ends");         // when the wait ends: an End

    const QByteArray exception = withCrc(QByteArray::fromHex("018302"));
    const QByteArray badCrc = kReply.left(7) + QByteArray::fromHex("0000");
    const QByteArray otherAddress = withCrc(QByteArray::fromHex("02030402640000"));
    const QByteArray noise = QByteArray::fromHex("FF00A5");
    // A whole frame with a good CRC whose byte count is wrong, a right reply inside it.
    const QByteArray nested =
        withCrc(QByteArray::fromHex("01030A") + kReply + QByteArray::fromHex("00"));

    QTest::newRow("whole reply at once") << kRead << QList<QByteArray>{kReply} << int(Verdict::Ok)
                                         << regs({612, 0}) << kReply << int(AtOnce);
    QTest::newRow("reply split over two arrivals")
        << kRead << QList<QByteArray>{kReply.left(4), kReply.mid(4)} << int(Verdict::Ok)
        << regs({612, 0}) << kReply << int(AtOnce);
    QList<QByteArray> byteByByte;
    for (const char b : kReply)
        byteByByte << QByteArray(1, b);
    QTest::newRow("a byte at a time")
        << kRead << byteByByte << int(Verdict::Ok) << regs({612, 0}) << kReply << int(AtOnce);
    QTest::newRow("noise ahead of the reply")
        << kRead << QList<QByteArray>{noise, kReply} << int(Verdict::Ok) << regs({612, 0})
        << noise + kReply << int(AtOnce);
    QTest::newRow("noise, a pause, then the reply")
        << kRead << QList<QByteArray>{noise, QByteArray(), kReply} << int(Verdict::Ok)
        << regs({612, 0}) << noise + kReply << int(AtOnce);
    QTest::newRow("exception") << kRead << QList<QByteArray>{exception} << int(Verdict::Exception)
                               << QList<uint16_t>{} << exception << int(AtOnce);
    QTest::newRow("bad crc") << kRead << QList<QByteArray>{badCrc} << int(Verdict::BadCrc)
                             << QList<uint16_t>{} << badCrc << int(AtTimeout);
    QTest::newRow("another address")
        << kRead << QList<QByteArray>{otherAddress} << int(Verdict::WrongAddress)
        << QList<uint16_t>{} << otherAddress << int(AtTimeout);
    QTest::newRow("a right reply inside a longer whole frame")
        << kRead << QList<QByteArray>{nested} << int(Verdict::WrongLength) << QList<uint16_t>{}
        << nested << int(AtTimeout);
    QList<QByteArray> nestedByteByByte;
    for (const char b : nested.left(3 + kReply.size()))
        nestedByteByByte << QByteArray(1, b);
    // A byte at a time, the right reply is whole before the longer frame around it: the head of
    // that frame is noise ahead of an answer, which costs only itself.
    QTest::newRow("the head of a longer frame ahead of a right reply, a byte at a time")
        << kRead << nestedByteByByte << int(Verdict::Ok) << regs({612, 0})
        << nested.left(3 + kReply.size()) << int(AtOnce);
    QTest::newRow("half a reply") << kRead << QList<QByteArray>{kReply.left(5)}
                                  << int(Verdict::Incomplete) << QList<uint16_t>{} << kReply.left(5)
                                  << int(AtTimeout);
    QTest::newRow("nothing") << kRead << QList<QByteArray>{} << int(Verdict::NoReply)
                             << QList<uint16_t>{} << QByteArray() << int(AtTimeout);
    QTest::newRow("write echoed") << kWrite << QList<QByteArray>{kWrite.left(6), kWrite.mid(6)}
                                  << int(Verdict::Ok) << regs({700}) << kWrite << int(AtOnce);
    QTest::newRow("write echoed, its CRC after a pause")
        << kWrite << QList<QByteArray>{kWrite.left(6), QByteArray(), kWrite.mid(6)}
        << int(Verdict::Ok) << regs({700}) << kWrite << int(AtOnce);
    QTest::newRow("write echoed without its CRC")
        << kWrite << QList<QByteArray>{kWrite.left(6)} << int(Verdict::Incomplete)
        << QList<uint16_t>{} << kWrite.left(6) << int(AtTimeout);
    // What a longer frame's head promises never holds a whole answer back.
    const QByteArray header = QByteArray::fromHex("010340");
    QTest::newRow("the head of a long frame ahead of the reply")
        << kRead << QList<QByteArray>{header, kReply} << int(Verdict::Ok) << regs({612, 0})
        << header + kReply << int(AtOnce);
    const QByteArray addressRead = withCrc(QByteArray::fromHex("FA2502000001"));
    const QByteArray fromZero = withCrc(QByteArray::fromHex("00250105"));
    QTest::newRow("an address read answered from address 0")
        << addressRead << QList<QByteArray>{fromZero} << int(Verdict::WrongAddress)
        << QList<uint16_t>{} << fromZero << int(AtTimeout);
}

void TestLine::replies() {
    QFETCH(QByteArray, request);
    QFETCH(QList<QByteArray>, arrivals);
    QFETCH(int, verdict);
    QFETCH(QList<uint16_t>, registers);
    QFETCH(QByteArray, reply);
    QFETCH(int, ends);

    Rig r;
    // Long enough that an answer taken at once can never be the timeout's doing.
    r.line.setTimeoutMs(ends == AtOnce ? 60000 : 400);
    r.line.submit(request, Origin::Cli);
    QVERIFY(r.waitWritten(1));
    QCOMPARE(r.serial.written.first(), request);
    QSignalSpy timedOut(&r.line, &Line::completed);
    for (const QByteArray& bytes : arrivals) {
        QVERIFY(r.done.isEmpty()); // nothing whole and clean came yet: still waiting
        if (bytes.isEmpty()) {
            QTest::qWait(80); // a pause on the line, longer than any gap inside a frame
            continue;
        }
        r.serial.receive(bytes);
        QCoreApplication::processEvents();
    }
    if (ends == AtTimeout) QVERIFY(r.done.isEmpty()); // judged only at the timeout
    QVERIFY(r.waitDone(1));
    const Transaction& t = r.done.first();
    QCOMPARE(int(t.reading.verdict), verdict);
    QCOMPARE(t.reading.registers, registers);
    QCOMPARE(t.request, request);
    QCOMPARE(t.reply, reply);
    QCOMPARE(t.origin, Origin::Cli);
    QCOMPARE(r.published.size(), 1);
    QCOMPARE(r.published.first().sequence, quint64(1));
}

void TestLine::queuedRequestsGoOutOneAtATime() {
    Rig r;
    const quint64 first = r.line.submit(kRead, Origin::Operator, {Purpose::Query, -1});
    const quint64 second = r.line.submit(kParam, Origin::Scan);
    QVERIFY(first != second);
    QVERIFY(r.serial.written.isEmpty()); // nothing goes out inside submit()
    QVERIFY(r.waitWritten(1));
    QTest::qWait(30);
    QCOMPARE(r.serial.written.size(), 1); // the second waits for the first's reply
    QVERIFY(r.line.busy());
    r.serial.receive(kReply);
    QVERIFY(r.waitWritten(2));
    QCOMPARE(r.serial.written.at(1), kParam);
    r.serial.receive(kParamReply);
    QVERIFY(r.waitDone(2));
    QCOMPARE(r.tickets, (QList<quint64>{first, second}));
    QCOMPARE(r.done.at(0).origin, Origin::Operator);
    QCOMPARE(r.done.at(0).purpose, (Purpose{Purpose::Query, -1}));
    QCOMPARE(r.done.at(1).origin, Origin::Scan);
    QCOMPARE(r.done.at(1).reading.registers, regs({700}));
    QVERIFY(r.waitIdle());
}

// A poll that repeats itself never piles up: a newer request of the same origin and key takes
// the place of the one still waiting, never of the one on the wire, another origin's or one
// without the key.
void TestLine::coalescingKeyReplacesTheWaitingRequest() {
    const auto readAt = [](char address) {
        return withCrc(QByteArray(1, address) + QByteArray::fromHex("0300000002"));
    };
    const auto replyFrom = [](char address) {
        return withCrc(QByteArray(1, address) + QByteArray::fromHex("030402640000"));
    };
    const auto request = [](const QByteArray& bytes, Origin origin, const QString& key) {
        LineRequest r;
        r.bytes = bytes;
        r.origin = origin;
        r.coalesceKey = key;
        return r;
    };
    const QString poll = QStringLiteral("poll");
    Rig r;
    const quint64 onWire = r.line.submit(request(readAt(1), Origin::Operator, poll));
    QVERIFY(r.waitWritten(1));
    const quint64 waiting = r.line.submit(request(readAt(2), Origin::Operator, poll));
    const quint64 unkeyed = r.line.submit(request(kParam, Origin::Operator, QString()));
    const quint64 newer = r.line.submit(request(readAt(3), Origin::Operator, poll));
    const quint64 other = r.line.submit(request(readAt(4), Origin::Scan, poll));
    QCOMPARE(newer, waiting); // in its place, under its ticket
    QVERIFY(other != waiting);
    QCOMPARE(r.line.queued(), 3);

    r.serial.receive(replyFrom(1));
    QVERIFY(r.waitWritten(2));
    r.serial.receive(replyFrom(3));
    QVERIFY(r.waitWritten(3));
    r.serial.receive(kParamReply);
    QVERIFY(r.waitWritten(4));
    r.serial.receive(replyFrom(4));
    QVERIFY(r.waitDone(4));
    QCOMPARE(r.serial.written, (QList<QByteArray>{readAt(1), readAt(3), kParam, readAt(4)}));
    QCOMPARE(r.tickets, (QList<quint64>{onWire, waiting, unkeyed, other}));
    for (const Transaction& t : std::as_const(r.done))
        QCOMPARE(t.reading.verdict, Verdict::Ok);
    QVERIFY(r.waitIdle());
}

void TestLine::waitingBytesAreNoiseNotAnswers() {
    Rig r;
    QSignalSpy noise(&r.line, &Line::noise);
    r.serial.receive(kReply); // the late answer to something earlier, no request pending
    QTRY_COMPARE(r.line.noiseBytes(), quint64(kReply.size()));
    QVERIFY(r.published.isEmpty()); // never judged as a frame of some address
    r.serial.calls.clear();
    r.line.submit(kRead, Origin::Cli);
    QVERIFY(r.waitWritten(1));
    QVERIFY(r.serial.calls.contains(QStringLiteral("Write=") +
                                    QString::fromLatin1(kRead.toHex(' ').toUpper())));
    QVERIFY(r.waitDone(1));
    QCOMPARE(r.done.first().reading.verdict, Verdict::NoReply);
}

void TestLine::retries_data() {
    QTest::addColumn<int>("retries");
    QTest::addColumn<int>("answerAtAttempt"); // 0: never
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<int>("verdict");

    const QByteArray exception = withCrc(QByteArray::fromHex("018304"));
    const QByteArray badCrc = kReply.left(7) + QByteArray::fromHex("0000");
    QTest::newRow("no retries, no reply") << 0 << 0 << QByteArray() << 1 << int(Verdict::NoReply);
    QTest::newRow("two retries, no reply") << 2 << 0 << QByteArray() << 3 << int(Verdict::NoReply);
    QTest::newRow("answered at the second attempt") << 2 << 2 << kReply << 2 << int(Verdict::Ok);
    QTest::newRow("an exception is an answer")
        << 2 << 1 << exception << 1 << int(Verdict::Exception);
    QTest::newRow("a bad crc is tried again") << 1 << 1 << badCrc << 2 << int(Verdict::NoReply);
}

void TestLine::retries() {
    QFETCH(int, retries);
    QFETCH(int, answerAtAttempt);
    QFETCH(QByteArray, answer);
    QFETCH(int, attempts);
    QFETCH(int, verdict);

    Rig r;
    r.line.setTimeoutMs(60);
    r.line.setLateGuardMs(5);
    r.serial.onWrite = [&] {
        // Answer from the event loop once this attempt is on the line.
        if (r.serial.written.size() + 1 == answerAtAttempt)
            QTimer::singleShot(5, &r.serial, [&] { r.serial.receive(answer); });
    };
    LineRequest request;
    request.bytes = kRead;
    request.retries = retries;
    r.line.submit(request);
    QVERIFY(r.waitDone(1));
    QCOMPARE(r.attemptCounts.first(), attempts);
    QCOMPARE(r.serial.written.size(), attempts);
    for (const QByteArray& sent : r.serial.written)
        QCOMPARE(sent, kRead);
    QCOMPARE(int(r.done.first().reading.verdict), verdict);
    // Every attempt is a transaction on the line.
    QCOMPARE(r.published.size(), attempts);
    QCOMPARE(r.done.first().sequence, quint64(attempts));
}

void TestLine::stampsComeFromTheSerialControl() {
    Rig r;
    r.line.submit(kRead, Origin::Cli);
    QVERIFY(r.waitWritten(1));
    const WireTime sent = r.serial.lastWriteTime();
    QTest::qWait(10);
    r.serial.receive(kReply);
    const WireTime received = r.serial.lastReadTime();
    QVERIFY(r.waitDone(1));
    const Reading& reading = r.done.first().reading;
    QCOMPARE(reading.requestSent.monoUs, sent.monoUs);
    QCOMPARE(reading.replyReceived.monoUs, received.monoUs);
    QVERIFY(reading.replyMicros() >= 10000);
}

void TestLine::closedPortEndsAtOnceWithoutRetries() {
    Rig r;
    r.serial.setPortOpen(false);
    r.line.setTimeoutMs(60000);
    LineRequest request;
    request.bytes = kRead;
    request.retries = 3;
    r.line.submit(request);
    QVERIFY(r.waitDone(1)); // long before the timeout
    QCOMPARE(r.done.first().reading.verdict, Verdict::NoReply);
    QCOMPARE(r.attemptCounts.first(), 1);
    QCOMPARE(r.published.size(), 1);
    QVERIFY(r.waitIdle());
}

void TestLine::lostDeviceEndsEveryRequest() {
    Rig r;
    r.line.setTimeoutMs(60000);
    r.line.submit(kRead, Origin::Cli);
    r.line.submit(kParam, Origin::Cli);
    QVERIFY(r.waitWritten(1));
    r.serial.receive(kReply.left(3));
    QCoreApplication::processEvents();
    r.serial.loseDevice();
    QVERIFY(r.waitDone(2));
    QCOMPARE(r.done.at(0).reading.verdict, Verdict::Incomplete);
    QCOMPARE(r.done.at(1).reading.verdict, Verdict::NoReply);
    QCOMPARE(r.done.at(1).request, kParam);
    QCOMPARE(r.serial.written.size(), 1); // the queued one never went out
    QVERIFY(r.waitIdle());
}

void TestLine::lateReplyKeptToItsOwnRequest() {
    Rig r;
    r.line.setTimeoutMs(50);
    r.line.setLateGuardMs(10000); // ended by the late answer itself
    const quint64 read = r.line.submit(kRead, Origin::Cli);
    r.line.submit(kParam, Origin::Cli); // the same shape of answer would fit it
    QVERIFY(r.waitDone(1));
    QCOMPARE(r.done.first().reading.verdict, Verdict::NoReply);
    QTest::qWait(30);
    QCOMPARE(r.serial.written.size(), 1); // the next waits for the late guard
    r.serial.receive(kReply);
    QVERIFY(r.waitWritten(2));
    QCOMPARE(r.serial.written.at(1), kParam);
    // The late reply is its own request's, marked late; nothing of it reached the next.
    QCOMPARE(r.published.size(), 2);
    QVERIFY(r.published.at(1).late);
    QCOMPARE(r.published.at(1).ticket, read);
    QCOMPARE(r.published.at(1).reading.registers, regs({612, 0}));
    r.serial.receive(kParamReply);
    QVERIFY(r.waitDone(2));
    QCOMPARE(r.done.at(1).reading.registers, regs({700}));
}

void TestLine::secondAnswerIsAnExtraNotTheNextReply() {
    Rig r;
    const QByteArray other = withCrc(QByteArray::fromHex("01030405DC0000"));
    const quint64 first = r.line.submit(kRead, Origin::Cli);
    r.line.submit(kRead, Origin::Cli);
    QVERIFY(r.waitWritten(1));
    r.serial.receive(kReply + other); // two sensors at address 1, back to back
    QVERIFY(r.waitWritten(2));
    QCOMPARE(r.done.size(), 1);
    QCOMPARE(r.done.first().reading.registers, regs({612, 0}));
    QCOMPARE(r.extras.size(), 1);
    QCOMPARE(r.extras.first().ticket, first);
    QVERIFY(r.extras.first().extra);
    QCOMPARE(r.extras.first().reading.registers, regs({1500, 0}));
    // The next request has heard nothing yet: no answer of the first was taken for it.
    QCOMPARE(r.done.size(), 1);
    r.serial.receive(kReply);
    QVERIFY(r.waitDone(2));
    QCOMPARE(r.done.at(1).reading.registers, regs({612, 0}));
}

void TestLine::askedOnceListensForASecondAnswer() {
    // A second sensor answers in a frame of its own, 20 ms after the first: far past the
    // inter-frame gap, within the time a request asked once is listened for.
    Rig r;
    r.serial.setSettings(QStringLiteral("9600,N,8,1"));
    r.serial.onWrite = [&] {
        QTimer::singleShot(0, &r.serial, [&] { r.serial.receive(kReply); });
        QTimer::singleShot(20, &r.serial, [&] { r.serial.receive(kReply); });
    };
    LineRequest request;
    request.bytes = kRead;
    request.secondAnswerMs = Line::SecondAnswerMinMs;
    r.line.submit(request);
    QVERIFY(r.waitDone(1));
    QCOMPARE(r.done.first().reading.verdict, Verdict::Ok);
    QVERIFY(r.waitIdle());
    QCOMPARE(r.extras.size(), 1);
    QVERIFY(r.extras.first().extra);
    QCOMPARE(r.extras.first().reply, kReply);
    QCOMPARE(r.line.noiseBytes(), quint64(0));
}

void TestLine::answerAtTheLinesPaceIsFollowedByTheGap() {
    // A poll's answer that came in one read, but no sooner than 9600 baud carries it (a USB
    // adapter hands a reply over whole): the next request still waits for the gap (made long
    // here), and a second answer in it is an extra, never the next request's answer.
    Rig r;
    r.serial.setSettings(QStringLiteral("9600,N,8,1"));
    r.line.setGuardMs(500);
    int sent = 0;
    r.serial.onWrite = [&] {
        if (++sent != 1) return;
        QTimer::singleShot(15, &r.serial, [&] {
            r.serial.receive(kReply);
            QTimer::singleShot(20, &r.serial, [&] { r.serial.receive(kReply); });
        });
    };
    const quint64 first = r.line.submit(kRead, Origin::Cli);
    r.line.submit(kRead, Origin::Cli);
    QVERIFY(r.waitDone(1));
    QVERIFY(r.waitWritten(2));
    QCOMPARE(r.extras.size(), 1);
    QCOMPARE(r.extras.first().ticket, first);
    QVERIFY(r.waitDone(2));
    QCOMPARE(r.done.at(1).reading.verdict, Verdict::NoReply);
}

void TestLine::givenGapFollowsEvenAnUnpacedAnswer() {
    // An answer at once and whole (a virtual line): the inter-frame gap alone would be skipped,
    // but a turnaround gap the line was given is a device's need, and is kept.
    Rig r;
    r.serial.setSettings(QStringLiteral("9600,N,8,1"));
    r.line.setGuardMs(60);
    QElapsedTimer clock;
    qint64 answeredNs = -1;
    qint64 secondNs = -1;
    int sent = 0;
    r.serial.onWrite = [&] {
        if (++sent == 2) secondNs = clock.nsecsElapsed();
        if (sent != 1) return;
        QTimer::singleShot(0, &r.serial, [&] {
            answeredNs = clock.nsecsElapsed();
            r.serial.receive(kReply);
        });
    };
    clock.start();
    r.line.submit(kRead, Origin::Cli);
    r.line.submit(kRead, Origin::Cli);
    QVERIFY(r.waitWritten(2));
    QVERIFY(answeredNs >= 0);
    QVERIFY2(secondNs - answeredNs >= 60 * 1000000LL,
             qPrintable(QString::number(secondNs - answeredNs)));
}

void TestLine::backlogAnswersAreLateNotASecondSensor() {
    // A sensor held up (a stopped process) lets one request time out and its guard pass in
    // silence, then answers its backlog in order right behind the next request's answer.
    Rig r;
    r.line.setTimeoutMs(40);
    r.line.setLateGuardMs(20);
    const quint64 first = r.line.submit(kRead, Origin::Cli);
    QVERIFY(r.waitDone(1));
    QCOMPARE(r.done.first().reading.verdict, Verdict::NoReply);
    QVERIFY(r.waitIdle());
    r.serial.onWrite = [&] {
        QTimer::singleShot(0, &r.serial, [&] { r.serial.receive(kReply + kReply); });
    };
    LineRequest request;
    request.bytes = kRead;
    request.secondAnswerMs = Line::SecondAnswerMinMs;
    r.line.submit(request);
    QVERIFY(r.waitDone(2));
    QVERIFY(r.waitIdle());
    QVERIFY(r.extras.isEmpty());
    QCOMPARE(r.published.size(), 3);
    QVERIFY(r.published.at(2).late);
    QCOMPARE(r.published.at(2).ticket, first);
}

void TestLine::backlogInAGuardIsLateInOrder() {
    // Held up across two requests, the sensor answers both at once while the line waits out
    // the second one's guard: each answer is late for its own request, in order.
    Rig r;
    r.line.setTimeoutMs(40);
    r.line.setLateGuardMs(20);
    const quint64 first = r.line.submit(kRead, Origin::Cli);
    QVERIFY(r.waitDone(1));
    QVERIFY(r.waitIdle());
    r.line.setLateGuardMs(60000); // ended by the answers, never by the clock
    const quint64 second = r.line.submit(kRead, Origin::Cli);
    QVERIFY(r.waitDone(2));
    QCOMPARE(r.done.at(1).reading.verdict, Verdict::NoReply);
    r.serial.receive(kReply + kReply);
    QVERIFY(r.waitIdle());
    QVERIFY(r.extras.isEmpty());
    QCOMPARE(r.published.size(), 4);
    QVERIFY(r.published.at(2).late && r.published.at(3).late);
    QCOMPARE(r.published.at(2).ticket, first);
    QCOMPARE(r.published.at(3).ticket, second);
}

void TestLine::lateGuardRestartsOnBytesUpToItsBound() {
    // A silent sensor on a line that never stops bringing single bytes: each starts the quiet
    // wait after the timeout again, until three guards have passed; then the line goes on.
    Rig r;
    r.line.setTimeoutMs(30);
    r.line.setLateGuardMs(40);
    QTimer noise;
    QObject::connect(&noise, &QTimer::timeout, &r.serial,
                     [&] { r.serial.receive(QByteArray(1, char(0x5A))); });
    noise.start(5);
    r.line.submit(kRead, Origin::Cli);
    r.line.submit(kParam, Origin::Cli);
    QVERIFY(r.waitDone(1));
    QCOMPARE(r.serial.written.size(), 1); // noise keeps the guard from ending on its own
    QVERIFY(r.waitWritten(2));            // but its bound ends it
    QVERIFY(r.line.noiseBytes() > 0);
    QVERIFY(r.waitDone(2));
    noise.stop();
    QCOMPARE(r.done.at(1).reading.verdict, Verdict::BadCrc);
    QCOMPARE(r.done.at(1).reading.address, quint8(1)); // the request's, none made up
    QCOMPARE(r.done.at(1).reading.function, quint8(3));
    for (const Transaction& t : std::as_const(r.published))
        QVERIFY(!t.late && !t.extra);
}

void TestLine::floodOnTheWireKeepsTheReplyBounded() {
    // Bytes at a rate no sensor answers at, while a request waits: each arrival is judged on a
    // bounded tail of them, the rest counted as noise; the answer behind them still ends it.
    Rig r;
    r.line.setTimeoutMs(60000);
    r.line.submit(kRead, Origin::Cli);
    QVERIFY(r.waitWritten(1));
    QByteArray chunk(997, char(0xA5));
    for (int i = 0; i < 200; ++i)
        r.serial.receive(chunk);
    QVERIFY(r.done.isEmpty());
    r.serial.receive(kReply);
    QVERIFY(r.waitDone(1));
    const Transaction& t = r.done.first();
    QCOMPARE(t.reading.verdict, Verdict::Ok);
    QCOMPARE(t.reading.registers, regs({612, 0}));
    QVERIFY(t.reply.size() <= 512);
    QVERIFY(t.reply.endsWith(kReply));
    QCOMPARE(r.line.noiseBytes() + quint64(t.reply.size()),
             quint64(chunk.size()) * 200 + quint64(kReply.size()));
}

void TestLine::holderFirstOthersWait() {
    Rig r;
    QVERIFY(r.line.hold(Origin::Scan));
    QVERIFY(!r.line.hold(Origin::MultiPoll)); // one holder at a time
    r.line.submit(kRead, Origin::Operator);
    r.line.submit(kParam, Origin::Scan);
    QVERIFY(r.waitWritten(1));
    QCOMPARE(r.serial.written.first(), kParam); // the holder's goes first
    r.serial.receive(kParamReply);
    QVERIFY(r.waitDone(1));
    QTest::qWait(30);
    QCOMPARE(r.serial.written.size(), 1); // the operator's waits while the line is held
    QVERIFY(r.line.release(Origin::Scan));
    QVERIFY(r.waitWritten(2));
    QCOMPARE(r.serial.written.at(1), kRead);
}

void TestLine::releasePutsSettingsBack() {
    Rig r;
    QVERIFY(r.serial.setSettings(QStringLiteral("9600,N,8,1")));
    QVERIFY(r.line.hold(Origin::Scan));
    LineRequest at19200;
    at19200.bytes = kRead;
    at19200.origin = Origin::Scan;
    at19200.settings = QStringLiteral("19200,N,8,1");
    r.line.submit(at19200);
    QVERIFY(r.waitWritten(1));
    QCOMPARE(r.serial.settings(), QStringLiteral("19200,N,8,1"));
    r.serial.receive(kReply);
    QVERIFY(r.waitDone(1));
    QVERIFY(r.line.release(Origin::Scan));
    QCOMPARE(r.serial.settings(), QStringLiteral("9600,N,8,1"));
    // A rate the line refuses: nothing goes out, no attempt counts.
    r.serial.failing << QStringLiteral("Settings");
    r.line.submit(at19200);
    QVERIFY(r.waitDone(2));
    QCOMPARE(r.attemptCounts.at(1), 0);
    QCOMPARE(r.serial.written.size(), 1);
}

void TestLine::virtualSensorOnPty_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("verdict");
    QTest::addColumn<int>("exceptionCode");

    QTest::newRow("clean, paced at 9600") << QString() << 9600 << int(Verdict::Ok) << 0;
    QTest::newRow("clean, unpaced") << QString() << 0 << int(Verdict::Ok) << 0;
    QTest::newRow("split") << QStringLiteral("split") << 19200 << int(Verdict::Ok) << 0;
    QTest::newRow("garbage") << QStringLiteral("garbage") << 19200 << int(Verdict::Ok) << 0;
    QTest::newRow("exception") << QStringLiteral("exception") << 19200 << int(Verdict::Exception)
                               << 4;
    QTest::newRow("bad crc") << QStringLiteral("bad-crc") << 19200 << int(Verdict::BadCrc) << 0;
    QTest::newRow("silent") << QStringLiteral("silent") << 19200 << int(Verdict::NoReply) << 0;
}

void TestLine::virtualSensorOnPty() {
    QFETCH(QString, fault);
    QFETCH(int, baud);
    QFETCH(int, verdict);
    QFETCH(int, exceptionCode);

    SimConfig config;
    config.baud = baud;
    if (!fault.isEmpty()) config.faults = uint32_t(*simFaultFromName(fault));
    SensorLine sensor(config);
    QString error;
    QVERIFY2(sensor.start(QStringLiteral("19200,N,8,1"), &error), qPrintable(error));
    Line& line = sensor.line();
    line.setTimeoutMs(300);
    QSignalSpy completed(&line, &Line::completed);
    // Seven measurement registers, then the offset parameter: both queued at once.
    line.submit(withCrc(QByteArray::fromHex("010300000007")), Origin::Cli);
    line.submit(kParam, Origin::Cli);
    QVERIFY(completed.wait(Deadline));
    if (completed.count() < 2) QVERIFY(completed.wait(Deadline));
    QCOMPARE(completed.count(), 2);

    const auto first = completed.at(0).at(1).value<Transaction>();
    const auto second = completed.at(1).at(1).value<Transaction>();
    QCOMPARE(int(first.reading.verdict), verdict);
    QCOMPARE(int(second.reading.verdict), verdict);
    QCOMPARE(int(first.reading.exceptionCode), exceptionCode);
    if (verdict == int(Verdict::Ok)) {
        QCOMPARE(first.reading.registers.size(), 7);
        const uint16_t co2 = first.reading.registers.first();
        QVERIFY2(co2 >= 300 && co2 <= 1800, qPrintable(QString::number(co2)));
        QCOMPARE(second.reading.registers, regs({700}));
        QVERIFY(first.reading.replyMicros() > 0);
        QVERIFY(first.reading.replyMicros() < 300000);
    }
    QCOMPARE(line.feed().published(), quint64(2));
}

QTEST_GUILESS_MAIN(TestLine)
// The adapter's echo where the line has no wire of its own to time (the in-memory control, as
// a network line): a read's copy is never its answer and shows auto the echo; a write's copy is
// then the adapter's (with off too), and the copy behind it the answer. A read answered with no
// copy ahead shows that the adapter is silent, and a write's copy is its answer at once.
void TestLine::echoOnALineItCannotTime_data() {
    QTest::addColumn<LineEcho>("echo");
    QTest::addColumn<QByteArray>("readArrives");
    QTest::addColumn<int>("readEcho");    // echo bytes dropped from the read
    QTest::addColumn<int>("writeCopies"); // copies of the write that come back, one at a time
    QTest::addColumn<int>("writeEcho");   // echo bytes dropped from the write
    QTest::addColumn<int>("found");       // echoFound()

    QTest::newRow("auto hears a read's echo")
        << LineEcho::Auto << kParam + kParamReply << 8 << 2 << 8 << 1;
    QTest::newRow("auto, noise ahead of the echo")
        << LineEcho::Auto << QByteArray::fromHex("FF00") + kParam + kParamReply << 8 << 2 << 8 << 1;
    QTest::newRow("auto, a read answered alone")
        << LineEcho::Auto << kParamReply << 0 << 1 << 0 << 0;
    QTest::newRow("on") << LineEcho::On << kParam + kParamReply << 8 << 2 << 8 << 0;
    // Off is what to expect until the line shows otherwise: after a read's echo, a write's
    // first copy is the adapter's there too.
    QTest::newRow("off, until a read's echo shows it")
        << LineEcho::Off << kParam + kParamReply << 8 << 2 << 8 << 0;
    QTest::newRow("off, a read answered alone") << LineEcho::Off << kParamReply << 0 << 1 << 0 << 0;
}

void TestLine::echoOnALineItCannotTime() {
    QFETCH(LineEcho, echo);
    QFETCH(QByteArray, readArrives);
    QFETCH(int, readEcho);
    QFETCH(int, writeCopies);
    QFETCH(int, writeEcho);
    QFETCH(int, found);

    Rig r;
    r.line.setEcho(echo);
    QSignalSpy heard(&r.line, &Line::echoFound);
    r.line.submit(kParam, Origin::Cli);
    QVERIFY(r.waitWritten(1));
    r.serial.receive(readArrives);
    QVERIFY(r.waitDone(1));
    QCOMPARE(r.done.at(0).reading.verdict, Verdict::Ok);
    QCOMPARE(r.done.at(0).reading.registers, regs({700}));
    // The reply is what came without the echo: stray bytes ahead of the answer stay in it.
    QByteArray reply = readArrives;
    if (readEcho > 0) reply.remove(reply.indexOf(kParam), kParam.size());
    QCOMPARE(r.done.at(0).reply, reply);
    QCOMPARE(r.done.at(0).echoBytes, readEcho);
    QVERIFY(r.waitIdle());

    r.line.submit(kWrite, Origin::Cli);
    QVERIFY(r.waitWritten(2));
    for (int i = 0; i < writeCopies; ++i) {
        QCOMPARE(r.done.size(), 1); // a copy the adapter returned is no answer
        r.serial.receive(kWrite);
        QCoreApplication::processEvents();
    }
    QVERIFY(r.waitDone(2));
    QCOMPARE(r.done.at(1).reading.verdict, Verdict::Ok);
    QCOMPARE(r.done.at(1).reply, kWrite);
    QCOMPARE(r.done.at(1).echoBytes, writeEcho);
    QCOMPARE(r.line.echoBytes(), quint64(readEcho + writeEcho));
    QCOMPARE(heard.size(), found);
    QVERIFY(r.waitIdle());
    QVERIFY(r.extras.isEmpty());
}

#include "test_line.moc"
