// The transaction engine: one request on the line at a time, a reply collected over as many
// receive events as it takes and judged, retries, the timeout and a lost device; first on the
// in-memory serial control, then on a real pseudo-terminal against the virtual sensor.
#include "fakeserialcontrol.h"
#include "judge.h"
#include "portmap.h"
#include "qtserialcontrol.h"
#include "simthread.h"
#include "transactionengine.h"
#include "transactionfeed.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <memory>

namespace {

// Milliseconds, the upper bound on a wait that should succeed sooner. It must stay above the
// longest legitimate wait here, such as the 600 ms timeout in replies(), or a slow but correct run
// would fail.
constexpr int Deadline = 3000;

// Two registers from 0 at address 1, and a clean reply to it: 612 ppm, 0.
const QByteArray kRead = withCrc(QByteArray::fromHex("010300000002"));
// The literal holds nine bytes and left(7) keeps the address, function, byte count 4 and two
// registers: 0x0264 is 612 and 0x0000 is 0. With the CRC the frame is nine bytes again.
const QByteArray kReply = withCrc(QByteArray::fromHex("010304026400000000").left(7));
// The offset parameter (register 5) at address 1.
const QByteArray kParam = withCrc(QByteArray::fromHex("010300050001"));
// The zero offset written: the sensor echoes the request.
const QByteArray kWrite = withCrc(QByteArray::fromHex("01060A0502BC"));

// An engine wired to an in-memory line, with its signals collected into lists. The connected
// lambdas capture this, so a Bench has to stay where it was built and must not be copied.
struct Bench {
    Bench() {
        serial.setPortOpen(true);
        engine.setTimeoutMs(200);
        engine.setQuietMs(20);
        // The feed reports each attempt while completed reports each request, so with retries
        // published can grow longer than done. A request answered at its second attempt leaves two
        // entries in published and one in done.
        QObject::connect(&feed, &TransactionFeed::finished,
                         [this](const Transaction& t) { published << t; });
        QObject::connect(&engine, &TransactionEngine::completed,
                         [this](quint64 ticket, const Transaction& t, int attempts) {
                             // These three lists grow together, so the same index in tickets, done
                             // and attemptCounts refers to the same request.
                             tickets << ticket;
                             done << t;
                             attemptCounts << attempts;
                         });
    }
    // Waits until the engine has written `count` frames in all.
    bool waitWritten(int count) {
        // Polls with qWait rather than sleeping because the engine needs a running event loop to
        // send. On giving up it returns false, so the caller's QVERIFY fails instead of the test
        // hanging.
        QElapsedTimer clock;
        clock.start();
        while (serial.written.size() < count && clock.elapsed() < Deadline)
            QTest::qWait(1);
        return serial.written.size() >= count;
    }
    // A test can pass a limit below the engine's timeout to prove that a request ended without
    // waiting for that timeout.
    bool waitDone(int count, int timeoutMs = Deadline) {
        QElapsedTimer clock;
        clock.start();
        while (done.size() < count && clock.elapsed() < timeoutMs)
            QTest::qWait(1);
        return done.size() >= count;
    }

    FakeSerialControl serial;
    TransactionFeed feed;
    // Declared after serial and feed because it is given their addresses; members are destroyed in
    // reverse order, so the engine also goes before the two objects it points to.
    TransactionEngine engine{&serial, &feed};
    QList<Transaction> published;
    QList<Transaction> done;
    QList<quint64> tickets;
    QList<int> attemptCounts;
};

// When the wait for a reply ends, counted from the last bytes that came.
enum End {
    AtOnce,    // a whole clean reply or an exception
    WhenQuiet, // something whole but wrong, once the line has been quiet for quietMs
    AtTimeout, // too little, or nothing
};

// Gives a braced list the exact type that the registers column and QCOMPARE need, and its
// parentheses keep the list's commas from splitting a macro's arguments.
QList<uint16_t> regs(std::initializer_list<uint16_t> values) {
    return QList<uint16_t>(values);
}

} // namespace

class TestTransactionEngine : public QObject {
    Q_OBJECT
private slots:
    void replies_data();
    void replies();
    void queuedRequestsGoOutOneAtATime();
    void armsThresholdAndDropsStaleInputBeforeEachRequest();
    void retries_data();
    void retries();
    void stampsComeFromTheSerialControl();
    void closedPortEndsAtOnceWithoutRetries();
    void lostDeviceEndsEveryRequest();
    void virtualSensorOnPty_data();
    void virtualSensorOnPty();
};

void TestTransactionEngine::replies_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QList<QByteArray>>("arrivals"); // each a batch of bytes from the line
    QTest::addColumn<int>("verdict");
    QTest::addColumn<QList<uint16_t>>("registers");
    QTest::addColumn<int>("ends"); // when the wait ends: an End

    // Function 0x83 is 0x03 with the high bit set, the Modbus mark of an exception, followed by
    // code 2.
    const QByteArray exception = withCrc(QByteArray::fromHex("018302"));
    const QByteArray badCrc = kReply.left(7) + QByteArray::fromHex("0000");
    // The CRC is valid and the length is right, so the address 2 is the one thing wrong with this
    // frame.
    const QByteArray otherAddress = withCrc(QByteArray::fromHex("02030402640000"));

    QTest::newRow("whole reply at once")
        << kRead << QList<QByteArray>{kReply} << int(Verdict::Ok) << regs({612, 0}) << int(AtOnce);
    // Splits the nine bytes into 4 and 5, so the first arrival ends in the middle of register 0.
    QTest::newRow("reply split over two arrivals")
        << kRead << QList<QByteArray>{kReply.left(4), kReply.mid(4)} << int(Verdict::Ok)
        << regs({612, 0}) << int(AtOnce);
    // Nine arrivals, each followed by a 5 ms pause in replies(), which also checks that none of
    // the first eight bytes ends the wait.
    QList<QByteArray> byteByByte;
    for (const char b : kReply)
        byteByByte << QByteArray(1, b);
    QTest::newRow("a byte at a time")
        << kRead << byteByByte << int(Verdict::Ok) << regs({612, 0}) << int(AtOnce);
    QTest::newRow("noise ahead of the reply")
        << kRead << QList<QByteArray>{QByteArray::fromHex("FF00A5"), kReply} << int(Verdict::Ok)
        << regs({612, 0}) << int(AtOnce);
    QTest::newRow("exception") << kRead << QList<QByteArray>{exception} << int(Verdict::Exception)
                               << QList<uint16_t>{} << int(AtOnce);
    QTest::newRow("bad crc") << kRead << QList<QByteArray>{badCrc} << int(Verdict::BadCrc)
                             << QList<uint16_t>{} << int(WhenQuiet);
    QTest::newRow("another address")
        << kRead << QList<QByteArray>{otherAddress} << int(Verdict::WrongAddress)
        << QList<uint16_t>{} << int(WhenQuiet);
    QTest::newRow("half a reply") << kRead << QList<QByteArray>{kReply.left(5)}
                                  << int(Verdict::Incomplete) << QList<uint16_t>{}
                                  << int(AtTimeout);
    QTest::newRow("nothing") << kRead << QList<QByteArray>{} << int(Verdict::NoReply)
                             << QList<uint16_t>{} << int(AtTimeout);
    // The echo is cut just before its two CRC bytes, so the values are all there after the first
    // arrival but the frame is not yet whole. The register expected back is the value written,
    // 0x02BC or 700.
    QTest::newRow("write echoed") << kWrite << QList<QByteArray>{kWrite.left(6), kWrite.mid(6)}
                                  << int(Verdict::Ok) << regs({700}) << int(AtOnce);
}

void TestTransactionEngine::replies() {
    QFETCH(QByteArray, request);
    QFETCH(QList<QByteArray>, arrivals);
    QFETCH(int, verdict);
    QFETCH(QList<uint16_t>, registers);
    QFETCH(int, ends);

    Bench b;
    // The timeout and the quiet time are set far apart so that the elapsed time alone shows which
    // of them ended the wait: under 150 ms neither, 200 to 550 ms the quiet time, 590 ms or more
    // the timeout.
    b.engine.setTimeoutMs(600);
    b.engine.setQuietMs(200);
    QElapsedTimer clock;
    clock.start();
    b.engine.submit(request);
    QVERIFY(b.waitWritten(1));
    QCOMPARE(b.serial.written.first(), request);
    for (const QByteArray& bytes : arrivals) {
        QVERIFY(b.done.isEmpty()); // nothing whole and clean came yet: still waiting
        b.serial.receive(bytes);
        clock.restart(); // from the last bytes on
        QTest::qWait(5);
    }
    QVERIFY(b.waitDone(1));
    const qint64 took = clock.elapsed();
    const Transaction& t = b.done.first();
    QCOMPARE(int(t.reading.verdict), verdict);
    QCOMPARE(t.reading.registers, registers);
    QCOMPARE(t.request, request);
    // The transaction keeps the raw bytes in order of arrival, including noise ahead of the frame,
    // and not just the part that was judged.
    QCOMPARE(t.reply, arrivals.isEmpty() ? QByteArray() : arrivals.join());
    QCOMPARE(t.origin, QStringLiteral("cli"));
    // Retries are left at their default here, so even the bad and missing replies must produce a
    // single transaction, with sequence 1.
    QCOMPARE(b.published.size(), 1);
    QCOMPARE(b.published.first().sequence, quint64(1));
    const QString tookText = QString::number(took) + QStringLiteral(" ms");
    switch (ends) {
    case AtOnce:
        // The bound lies below the 200 ms quiet time, so passing shows that a clean reply or an
        // exception did not wait for the line to go quiet.
        QVERIFY2(took < 150, qPrintable(tookText));
        break;
    case WhenQuiet:
        QVERIFY2(took >= 200 && took < 550, qPrintable(tookText));
        break;
    case AtTimeout: // from the request, or nearly: the last bytes came within 5 ms of it
        QVERIFY2(took >= 590, qPrintable(tookText));
        break;
    }
}

void TestTransactionEngine::queuedRequestsGoOutOneAtATime() {
    Bench b;
    const quint64 first = b.engine.submit(kRead);
    const quint64 second = b.engine.submit(kParam);
    QVERIFY(first != second);
    QVERIFY(b.serial.written.isEmpty()); // nothing goes out inside submit()
    QVERIFY(b.waitWritten(1));
    // Runs the event loop for longer than the 20 ms quiet time but well within the 200 ms timeout,
    // so the second request has a chance to go out wrongly while the first is still waiting.
    QTest::qWait(30);
    QCOMPARE(b.serial.written.size(), 1); // the second waits for the first's reply
    QVERIFY(b.engine.busy());
    b.serial.receive(kReply);
    QVERIFY(b.waitWritten(2));
    QCOMPARE(b.serial.written.at(1), kParam);
    b.serial.receive(withCrc(QByteArray::fromHex("01030202BC")));
    // The spy is set up before the event loop runs again. The idle signal may then come during
    // waitDone or after it, and the last check accepts both.
    QSignalSpy idle(&b.engine, &TransactionEngine::idle);
    QVERIFY(b.waitDone(2));
    QCOMPARE(b.tickets, (QList<quint64>{first, second}));
    QCOMPARE(b.done.at(1).reading.registers, regs({700}));
    QVERIFY(!b.engine.busy());
    QVERIFY(idle.count() == 1 || idle.wait(Deadline));
}

void TestTransactionEngine::armsThresholdAndDropsStaleInputBeforeEachRequest() {
    Bench b;
    b.serial.receive(kReply); // the late answer to something earlier
    // Clears the log of what the bench itself caused, so that the first three entries are the
    // engine's own steps for this request.
    b.serial.calls.clear();
    b.engine.submit(kRead);
    QVERIFY(b.waitWritten(1));
    const QStringList expected{QStringLiteral("RThreshold=1"), QStringLiteral("InBufferCount=0"),
                               QStringLiteral("Output=") +
                                   QString::fromLatin1(kRead.toHex(' ').toUpper())};
    // The order matters: the input buffer is emptied before the frame is written, because emptying
    // it afterwards could throw away the start of the real reply.
    QCOMPARE(b.serial.calls.mid(0, 3), expected);
    QVERIFY(b.serial.buffered().isEmpty());
    // The stale reply was not taken for this request's.
    QVERIFY(b.waitDone(1));
    QCOMPARE(b.done.first().reading.verdict, Verdict::NoReply);
}

void TestTransactionEngine::retries_data() {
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
    // The first attempt ends with a bad CRC and the second gets no answer, so the request
    // completes with the last attempt's verdict, NoReply, and not with BadCrc.
    QTest::newRow("a bad crc is tried again") << 1 << 1 << badCrc << 2 << int(Verdict::NoReply);
}

void TestTransactionEngine::retries() {
    QFETCH(int, retries);
    QFETCH(int, answerAtAttempt);
    QFETCH(QByteArray, answer);
    QFETCH(int, attempts);
    QFETCH(int, verdict);

    Bench b;
    b.engine.setTimeoutMs(60);
    b.engine.setRetries(retries);
    // The hook runs before the fake adds the frame to written, hence the + 1: at the second
    // attempt the size is still 1. With answerAtAttempt 0 the comparison never holds and nothing
    // is sent back.
    b.serial.onOutput = [&] {
        // Answer from the event loop once this attempt is on the line.
        if (b.serial.written.size() + 1 == answerAtAttempt)
            QTimer::singleShot(5, &b.serial, [&] { b.serial.receive(answer); });
    };
    b.engine.submit(kRead);
    QVERIFY(b.waitDone(1));
    QCOMPARE(b.attemptCounts.first(), attempts);
    QCOMPARE(b.serial.written.size(), attempts);
    for (const QByteArray& sent : b.serial.written)
        QCOMPARE(sent, kRead);
    QCOMPARE(int(b.done.first().reading.verdict), verdict);
    // Every attempt is a transaction on the line.
    QCOMPARE(b.published.size(), attempts);
    // Sequence numbers start at 1 on a fresh feed, so this shows that the completed transaction is
    // the last one published, for example number 3 after two retries.
    QCOMPARE(b.done.first().sequence, quint64(attempts));
}

void TestTransactionEngine::stampsComeFromTheSerialControl() {
    Bench b;
    b.engine.submit(kRead);
    QVERIFY(b.waitWritten(1));
    // Both stamps are compared for exact equality below, which would fail if the engine read the
    // clock itself instead of taking the control's times.
    const WireTime sent = b.serial.lastWriteTime();
    QTest::qWait(10);
    b.serial.receive(kReply);
    const WireTime received = b.serial.lastReadTime();
    QVERIFY(b.waitDone(1));
    const Reading& r = b.done.first().reading;
    QCOMPARE(r.requestSent.monoUs, sent.monoUs);
    QCOMPARE(r.replyReceived.monoUs, received.monoUs);
    // The 10 ms wait between sending and receiving, in microseconds.
    QVERIFY(r.replyMicros() >= 10000);
}

void TestTransactionEngine::closedPortEndsAtOnceWithoutRetries() {
    Bench b;
    b.serial.setPortOpen(false);
    b.engine.setRetries(3);
    // Five seconds is far beyond the one second allowed below, so completing in time means that
    // the timeout played no part.
    b.engine.setTimeoutMs(5000);
    QElapsedTimer clock;
    clock.start();
    b.engine.submit(kRead);
    QVERIFY(b.waitDone(1, 1000));
    QVERIFY(clock.elapsed() < 1000);
    QCOMPARE(b.done.first().reading.verdict, Verdict::NoReply);
    // A closed port counts as all attempts used up, the first plus three retries, although a
    // single transaction is published.
    QCOMPARE(b.attemptCounts.first(), 4);
    QCOMPARE(b.published.size(), 1);
}

void TestTransactionEngine::lostDeviceEndsEveryRequest() {
    Bench b;
    b.engine.setTimeoutMs(5000);
    b.engine.submit(kRead);
    b.engine.submit(kParam);
    QVERIFY(b.waitWritten(1));
    // Three of the nine bytes have come when the device goes, so this request ends as Incomplete,
    // while the one still queued has no bytes and ends as NoReply.
    b.serial.receive(kReply.left(3));
    QTest::qWait(5);
    b.serial.raise(CommEventCode::DeviceLost);
    QVERIFY(b.waitDone(2, 1000));
    QCOMPARE(b.done.at(0).reading.verdict, Verdict::Incomplete);
    QCOMPARE(b.done.at(1).reading.verdict, Verdict::NoReply);
    QCOMPARE(b.done.at(1).request, kParam);
    QCOMPARE(b.serial.written.size(), 1); // the queued one never went out
}

void TestTransactionEngine::virtualSensorOnPty_data() {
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

void TestTransactionEngine::virtualSensorOnPty() {
    QFETCH(QString, fault);
    QFETCH(int, baud);
    QFETCH(int, verdict);
    QFETCH(int, exceptionCode);

    SimConfig config;
    config.baud = baud;
    // A fault in the data table must be a name that simFaultFromName knows, because its result is
    // dereferenced here. An empty name leaves the configuration's default faults.
    if (!fault.isEmpty()) config.faults = uint32_t(*simFaultFromName(fault));
    SimThread sim(config);
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    // The port list is empty, so port 1 resolves through the override to the simulator's
    // pseudo-terminal and does not depend on the machine's real ports.
    auto map = std::make_shared<PortMap>([] { return QStringList(); });
    map->setOverride(1, sim.devicePath());
    QtSerialControl serial(map);
    QVERIFY(serial.setCommPort(1));
    // The same for every row: the baud column goes to the simulator alone, where 0 means unpaced.
    QVERIFY(serial.setSettings(QStringLiteral("19200,N,8,1")));
    QVERIFY(serial.setPortOpen(true));

    TransactionFeed feed;
    TransactionEngine engine(&serial, &feed);
    engine.setTimeoutMs(300);
    QSignalSpy completed(&engine, &TransactionEngine::completed);
    // Seven measurement registers, then the offset parameter: both queued at once.
    engine.submit(withCrc(QByteArray::fromHex("010300000007")));
    engine.submit(kParam);
    QVERIFY(completed.wait(Deadline));
    // QSignalSpy::wait waits for a new emission, so it must be skipped if both completions have
    // already arrived, or it would run until the deadline and fail.
    if (completed.count() < 2) QVERIFY(completed.wait(Deadline));
    QCOMPARE(completed.count(), 2);

    // Index 1 is the signal's second argument, the transaction; the ticket comes before it and the
    // attempt count after.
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
        // Microseconds, matching the 300 ms timeout set above: an accepted reply has to arrive
        // within it.
        QVERIFY(first.reading.replyMicros() < 300000);
    }
    QCOMPARE(feed.published(), quint64(2));
}

// Starts a core application without a GUI, which supplies the event loop these tests need and runs
// without a display.
QTEST_GUILESS_MAIN(TestTransactionEngine)
#include "test_transactionengine.moc"
