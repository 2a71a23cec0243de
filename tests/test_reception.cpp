// The receive event: counting, the receive log, the values and the lamp, driven through the
// window's serial control in memory as the event loop delivers it; and the same window on its
// control over a Line, where one finished transaction brings the log, the values, the lamp and
// the count at once.
#include "eventwait.h"
#include "fakecontrols.h"
#include "faketransport.h"
#include "judge.h"
#include "line.h"
#include "reception.h"
#include "windowcomm.h"

#include <QSignalSpy>
#include <QTest>
#include <limits>
#include <memory>

namespace {
const QByteArray kReply = QByteArray::fromHex("02 03 04 01 F4 00 00 89 3D");
const QString kReplyLog = QStringLiteral(" 02 03 04 01 F4 00 00 89 3D");

const QByteArray kRequest = QByteArray::fromHex("02 03 00 00 00 02 C4 38");

// What the window shows, read when the line announces a transaction.
struct Shown {
    QString log, value, count;
    Lamp lamp;
    bool operator==(const Shown& o) const {
        return log == o.log && value == o.value && count == o.count && lamp == o.lamp;
    }
};

// A window whose serial events reach the handler. Lined: the window's control is a WindowComm
// over a Line over an in-memory port, and every reply comes from the line's transactions;
// otherwise the handler works on the window's control in memory. A request sent for `purpose`
// (a query for two registers by default) is pending.
struct Station {
    explicit Station(bool lined = true, Purpose purpose = {Purpose::Query, -1}) : purpose(purpose) {
        if (lined) {
            line = std::make_unique<Line>(&port);
            line->setTimeoutMs(400);
            comm = std::make_unique<WindowComm>(line.get());
            f.form.MSComm1 = comm.get();
            // After the window's control: by then its receive event has been handled.
            QObject::connect(&line->feed(), &TransactionFeed::finished,
                             [this](const Transaction& t) {
                                 transactions << t;
                                 shownAtFinish << shown();
                             });
            port.setPortOpen(true);
        } else {
            f.serial.setPortOpen(true);
        }
        QObject::connect(control(), &CommControl::onComm, [this] { MSComm1_OnComm(f.form); });
        f.form.state.CmdType = Query;
        ask();
    }
    CommControl* control() { return f.form.MSComm1; }
    Shown shown() const {
        return {f.txtState.text(), f.txtValue[0].text(), f.lblErrCounter.text(), f.lamp.front()};
    }
    // The request again, once the line has settled after the last one.
    void ask() {
        if (!line) {
            control()->setOutput(kRequest, purpose);
            return;
        }
        const int before = int(port.written.size());
        control()->setOutput(kRequest, purpose);
        waitUntil([&] { return port.written.size() > before; }, 2000);
    }
    // The sensor answers n bytes after a request that armed the threshold with n.
    bool answer(const QByteArray& bytes) {
        QSignalSpy events(control(), &CommControl::onComm);
        control()->setRThreshold(int16_t(bytes.size()));
        if (line)
            port.receive(bytes);
        else
            f.serial.receive(bytes);
        // The window's control raises it as the line finishes the transaction, which may be
        // within receive().
        return !events.isEmpty() || events.wait(2000);
    }
    FakeTransport wire; // under the Line, when lined
    FakeForm f;
    Purpose purpose;
    FakeTransport port;
    std::unique_ptr<Line> line;
    std::unique_ptr<WindowComm> comm;
    QList<Transaction> transactions;
    QList<Shown> shownAtFinish;
};

// Line errors as the port names them: any code but 2.
constexpr int16_t BreakEvent = 1001, FrameEvent = 1004, OverrunEvent = 1006, ParityEvent = 1009,
                  DeviceLostEvent = 1100;
} // namespace

class TestReception : public QObject {
    Q_OBJECT
private slots:
    void logText_data();
    void logText();
    void replyIsLoggedDecodedAndLit();
    void secondReplyReplacesFirst();
    void otherEventOnlyCounts_data();
    void otherEventOnlyCounts();
    void countSticksAtCeiling_data();
    void countSticksAtCeiling();
    void undecodedKindsStillLogAndLight_data();
    void undecodedKindsStillLogAndLight();
    void eventWithoutBytes_data();
    void eventWithoutBytes();
    void failingStepIsSkipped_data();
    void failingStepIsSkipped();
    void withoutSerialControlOnlyCounts();
    void unverifiedReplyIsLoggedNotShown_data();
    void unverifiedReplyIsLoggedNotShown();
    void exceptionBelowThresholdIsTakenUp();
    void timeoutShowsWhatCame_data();
    void timeoutShowsWhatCame();
    void transactionReachesScreenAtOnce();
    void lineErrorPassesThrough();
    void newerQueryReplacesWaitingOne();
    void transactionCarriesTimes();
};

void TestReception::logText_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("log");
    QTest::newRow("reply") << kReply << kReplyLog;
    QTest::newRow("table edges") << QByteArray::fromHex("00 0A 0F 10 FF") << " 00 0A 0F 10 FF";
    QTest::newRow("one byte") << QByteArray::fromHex("ab") << " AB";
    QTest::newRow("nothing") << QByteArray() << "";
}

void TestReception::logText() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, log);
    QCOMPARE(receiveLogText(bytes), log);
}

void TestReception::replyIsLoggedDecodedAndLit() {
    Station s;
    QVERIFY(s.answer(kReply));

    QCOMPARE(s.f.txtState.text(), kReplyLog);
    QCOMPARE(s.f.txtValue[0].text(), QStringLiteral("500"));
    QCOMPARE(s.f.lamp.history, QList<Lamp>{Lamp::Connected});
    QCOMPARE(s.f.form.state.RecvCount, 1);
    QCOMPARE(s.f.lblErrCounter.text(), QStringLiteral("1"));

    // The handler's own steps on its control: the buffer is emptied only after the bytes
    // were taken, never before.
    Station bare(false);
    bare.f.serial.calls.clear();
    QVERIFY(bare.answer(kReply));
    QCOMPARE(bare.f.txtState.text(), kReplyLog);
    QCOMPARE(bare.f.serial.calls.mid(1), QStringList({"CommEvent?", "Input?", "InBufferCount=0"}));
}

void TestReception::secondReplyReplacesFirst() {
    Station s;
    s.f.form.state.RecvCount = 1; // as after polling started
    QVERIFY(s.answer(kReply));
    QCOMPARE(s.f.lblErrCounter.text(), QStringLiteral("2"));
    s.ask(); // the poll's next request
    QVERIFY(s.answer(QByteArray::fromHex("02 03 04 02 58 00 00 49 58")));
    QCOMPARE(s.f.txtState.text(), QStringLiteral(" 02 03 04 02 58 00 00 49 58"));
    QCOMPARE(s.f.txtValue[0].text(), QStringLiteral("600"));
    QCOMPARE(s.f.lblErrCounter.text(), QStringLiteral("3"));
}

void TestReception::otherEventOnlyCounts_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("unreadable");
    QTest::newRow("break") << int(BreakEvent) << false;
    QTest::newRow("framing") << int(FrameEvent) << false;
    QTest::newRow("overrun") << int(OverrunEvent) << false;
    QTest::newRow("parity") << int(ParityEvent) << false;
    QTest::newRow("device lost") << int(DeviceLostEvent) << false;
    QTest::newRow("send event") << 1 << false;
    QTest::newRow("event code unreadable") << int(CommControl::Receive) << true;
}

void TestReception::otherEventOnlyCounts() {
    QFETCH(int, code);
    QFETCH(bool, unreadable);
    Station s(false);
    s.f.form.state.RecvCount = 41;
    s.f.txtState.setText("earlier log");
    s.f.serial.receive(kReply); // waiting, but not to be read by this event
    if (unreadable) s.f.serial.failing << "CommEvent";
    s.f.serial.calls.clear();

    s.f.serial.raise(int16_t(code));

    QCOMPARE(s.f.form.state.RecvCount, 42);
    QCOMPARE(s.f.lblErrCounter.text(), QStringLiteral("42"));
    QCOMPARE(s.f.serial.calls, QStringList{"CommEvent?"});
    QCOMPARE(s.f.serial.buffered(), kReply);
    QCOMPARE(s.f.txtState.text(), QStringLiteral("earlier log"));
    QCOMPARE(s.f.txtValue[0].text(), QStringLiteral("0"));
    QVERIFY(!s.f.txtValue[0].colorSet);
    QVERIFY(s.f.lamp.history.isEmpty());
}

void TestReception::countSticksAtCeiling_data() {
    constexpr int32_t max = std::numeric_limits<int32_t>::max();
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    QTest::newRow("first event") << 0 << 1;
    QTest::newRow("polling just started") << 1 << 2;
    QTest::newRow("last step up") << max - 1 << max;
    QTest::newRow("at the ceiling") << max << max;
}

void TestReception::countSticksAtCeiling() {
    QFETCH(int, before);
    QFETCH(int, after);
    Station s;
    s.f.form.state.RecvCount = before;
    QVERIFY(s.answer(kReply));
    QCOMPARE(s.f.form.state.RecvCount, after);
    QCOMPARE(s.f.lblErrCounter.text(), QString::number(after));
    QCOMPARE(s.f.txtState.text(), kReplyLog); // the event itself is handled as usual
}

void TestReception::undecodedKindsStillLogAndLight_data() {
    QTest::addColumn<int>("purpose");
    QTest::newRow("parameter write") << int(Purpose::ParamWrite);
    QTest::newRow("for no display") << int(Purpose::None);
}

void TestReception::undecodedKindsStillLogAndLight() {
    QFETCH(int, purpose);
    Station s(true, {Purpose::Kind(purpose), purpose == Purpose::ParamWrite ? 0 : -1});
    s.f.txtStationID.setText("9");
    s.f.txtSetID[0].setText("9");
    // This reply would change a display under every decoding kind.
    QVERIFY(s.answer(kReply));

    QCOMPARE(s.f.txtState.text(), kReplyLog);
    QCOMPARE(s.f.lamp.front(), Lamp::Connected);
    QCOMPARE(s.f.txtValue[0].text(), QStringLiteral("0"));
    QVERIFY(!s.f.txtValue[0].colorSet);
    QCOMPARE(s.f.txtsetValue[0].text(), QStringLiteral("1.0000"));
    QCOMPARE(s.f.txtStationID.text(), QStringLiteral("9"));
    QCOMPARE(s.f.txtSetID[0].text(), QStringLiteral("9"));
}

void TestReception::eventWithoutBytes_data() {
    QTest::addColumn<bool>("inputFails");
    QTest::newRow("empty input") << false;
    QTest::newRow("input unreadable") << true;
}

void TestReception::eventWithoutBytes() {
    QFETCH(bool, inputFails);
    Station s(false);
    s.f.txtState.setText(kReplyLog);
    s.f.txtValue[0].setText("777");
    if (inputFails) s.f.serial.failing << "Input";
    s.f.serial.calls.clear();

    s.f.serial.raise(CommControl::Receive);

    QCOMPARE(s.f.serial.calls, QStringList({"CommEvent?", "Input?", "InBufferCount=0"}));
    QCOMPARE(s.f.txtState.text(), QString());
    QCOMPARE(s.f.txtValue[0].text(), QStringLiteral("777"));
    QVERIFY(!s.f.txtValue[0].colorSet);
    QCOMPARE(s.f.lamp.history, QList<Lamp>{Lamp::Connected});
    QCOMPARE(s.f.lblErrCounter.text(), QStringLiteral("1"));
}

void TestReception::failingStepIsSkipped_data() {
    QTest::addColumn<QString>("broken");
    QTest::newRow("no counter label") << "lblErrCounter";
    QTest::newRow("no log box") << "txtState";
    QTest::newRow("no lamp") << "lamp";
    QTest::newRow("buffer reset fails") << "InBufferCount";
}

void TestReception::failingStepIsSkipped() {
    QFETCH(QString, broken);
    Station s(broken != "InBufferCount");
    Controls& ui = s.f.form.ui;
    if (broken == "lblErrCounter")
        ui.lblErrCounter = nullptr;
    else if (broken == "txtState")
        ui.txtState = nullptr;
    else if (broken == "lamp")
        ui.lamp = nullptr;
    else
        s.f.serial.failing << broken;

    QVERIFY(s.answer(kReply));

    QCOMPARE(s.f.form.state.RecvCount, 1);
    QCOMPARE(s.f.lblErrCounter.text(), QString(broken == "lblErrCounter" ? "0" : "1"));
    QCOMPARE(s.f.txtState.text(), broken == "txtState" ? QString() : kReplyLog);
    if (s.line) QCOMPARE(s.f.txtValue[0].text(), QStringLiteral("500"));
    QCOMPARE(s.f.lamp.history, broken == "lamp" ? QList<Lamp>{} : QList<Lamp>{Lamp::Connected});
}

void TestReception::withoutSerialControlOnlyCounts() {
    FakeForm f;
    f.form.MSComm1 = nullptr;
    f.form.state.CmdType = Query;
    MSComm1_OnComm(f.form);
    QCOMPARE(f.form.state.RecvCount, 1);
    QCOMPARE(f.lblErrCounter.text(), QStringLiteral("1"));
    QCOMPARE(f.txtState.text(), QString());
    QVERIFY(f.lamp.history.isEmpty());
}

void TestReception::unverifiedReplyIsLoggedNotShown_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("verdict");
    auto crc = [](const char* body) { return withCrc(QByteArray::fromHex(body)); };
    QTest::newRow("bad CRC") << QByteArray::fromHex("02 03 04 01 F4 00 00 00 00")
                             << int(Verdict::BadCrc);
    QTest::newRow("another address") << crc("01 03 04 01 F4 00 00") << int(Verdict::WrongAddress);
    QTest::newRow("another function") << crc("02 04 04 01 F4 00 00") << int(Verdict::WrongFunction);
    QTest::newRow("byte count of three registers")
        << crc("02 03 06 01 F4 00 00 00 00") << int(Verdict::WrongLength);
    QTest::newRow("exception at the threshold")
        << crc("02 83 02") + QByteArray::fromHex("0000") << int(Verdict::Exception);
    QTest::newRow("torn: tail of one reply, head of the next")
        << QByteArray::fromHex("00 00 5A 69 02 03 04 02 AA") << int(Verdict::BadCrc);
}

// Whatever the bytes are worth, the event is counted, logged and lit as before; only the
// value boxes wait for a reply the sensor really sent.
void TestReception::unverifiedReplyIsLoggedNotShown() {
    QFETCH(QByteArray, reply);
    QFETCH(int, verdict);
    Station s;
    QVERIFY(s.answer(reply));

    // An answer is the frame that answers: bytes behind it are the line's noise.
    const QByteArray kept = verdict == int(Verdict::Exception) ? reply.left(5) : reply;
    QCOMPARE(s.f.txtState.text(), receiveLogText(kept));
    QCOMPARE(s.f.form.state.RecvCount, 1);
    QCOMPARE(s.f.lamp.history, QList<Lamp>{Lamp::Connected});
    for (const FakeText& box : s.f.txtValue) {
        QCOMPARE(box.text(), QStringLiteral("0"));
        QVERIFY(!box.colorSet);
    }
    QVERIFY(s.f.msgBox.messages.isEmpty());
    QCOMPARE(s.transactions.size(), 1);
    QCOMPARE(int(s.transactions[0].reading.verdict), verdict);
    QCOMPARE(s.transactions[0].reply, kept);
}

// Five bytes never reach the threshold of nine: the line judges the exception an answer and
// the window's control raises a receive event for it.
void TestReception::exceptionBelowThresholdIsTakenUp() {
    Station s;
    s.control()->setRThreshold(9);
    const QByteArray exception = withCrc(QByteArray::fromHex("02 83 02"));
    s.port.receive(exception);
    QTRY_COMPARE_WITH_TIMEOUT(s.transactions.size(), 1, 2000);
    QTRY_COMPARE_WITH_TIMEOUT(s.f.form.state.RecvCount, 1, 2000);

    QCOMPARE(s.transactions[0].reading.verdict, Verdict::Exception);
    QCOMPARE(s.transactions[0].reading.exceptionCode, uint8_t(2));
    QCOMPARE(s.f.txtState.text(), receiveLogText(exception));
    QCOMPARE(s.f.form.state.RecvCount, 1);
    QCOMPARE(s.f.lamp.history, QList<Lamp>{Lamp::Connected});
    QCOMPARE(s.f.txtValue[0].text(), QStringLiteral("0"));
    QCOMPARE(s.control()->input(), QByteArray()); // taken by the event, nothing left
}

void TestReception::timeoutShowsWhatCame_data() {
    QTest::addColumn<QByteArray>("waiting");
    QTest::addColumn<int>("verdict");
    QTest::newRow("nothing came") << QByteArray() << int(Verdict::NoReply);
    QTest::newRow("half a reply") << QByteArray::fromHex("02 03 04 01") << int(Verdict::Incomplete);
}

// At the timeout the line judges what came: nothing leaves the window alone (the yellow lamp
// stays), a frame cut short is logged, counted and lit like any reply, and shows no value.
void TestReception::timeoutShowsWhatCame() {
    QFETCH(QByteArray, waiting);
    QFETCH(int, verdict);
    Station s;
    s.line->setTimeoutMs(200);
    // The bytes come a turn of the event loop after the second request went out, well inside
    // its timeout however slow the machine is between the test's own checks.
    s.port.onWrite = [&] {
        if (s.port.written.size() != 1 || waiting.isEmpty()) return;
        QMetaObject::invokeMethod(
            &s.port, [&] { s.port.receive(waiting); }, Qt::QueuedConnection);
    };
    s.control()->setOutput(kRequest, s.purpose); // waits for the first, at the new timeout
    s.control()->setRThreshold(9);
    s.f.txtState.setText(QStringLiteral("earlier log"));
    QTRY_COMPARE_WITH_TIMEOUT(s.port.written.size(), 2, 120000);
    QTRY_COMPARE_WITH_TIMEOUT(s.transactions.size(), 2, 2000);

    QCOMPARE(int(s.transactions[1].reading.verdict), verdict);
    QCOMPARE(s.transactions[1].reply, waiting);
    // Half a reply has a time of its own: when its last byte came.
    if (waiting.isEmpty())
        QCOMPARE(s.transactions[1].reading.replyMicros(), qint64(-1));
    else
        QVERIFY(s.transactions[1].reading.replyMicros() >= 0);
    QVERIFY(waitUntil([&] { return !s.line->busy(); }, 2000));
    if (waiting.isEmpty()) {
        QCOMPARE(s.f.txtState.text(), QStringLiteral("earlier log"));
        QCOMPARE(s.f.form.state.RecvCount, 0);
        QVERIFY(s.f.lamp.history.isEmpty());
    } else {
        QCOMPARE(s.f.txtState.text(), receiveLogText(waiting));
        QCOMPARE(s.f.form.state.RecvCount, 1);
        QCOMPARE(s.f.lamp.history, QList<Lamp>{Lamp::Connected});
    }
    QCOMPARE(s.f.txtValue[0].text(), QStringLiteral("0"));
}

// The log, the value, the count and the lamp are all on screen by the time the line announces
// the transaction: no second turn of the event loop, nothing a tick or a click could come
// between.
void TestReception::transactionReachesScreenAtOnce() {
    Station s;
    s.f.form.state.RecvCount = 1; // as after polling started
    s.control()->setRThreshold(9);
    s.port.receive(kReply);
    QTRY_COMPARE_WITH_TIMEOUT(s.transactions.size(), 1, 2000);
    QCOMPARE(s.shownAtFinish.size(), 1);
    QCOMPARE(s.shownAtFinish[0],
             (Shown{kReplyLog, QStringLiteral("500"), QStringLiteral("2"), Lamp::Connected}));
}

// A line error on the port reaches the window as an event of its own: counted, nothing else.
void TestReception::lineErrorPassesThrough() {
    Station s;
    s.f.txtState.setText(QStringLiteral("earlier log"));
    QSignalSpy events(s.control(), &CommControl::onComm);
    s.port.raiseLineError(FrameEvent);
    QCOMPARE(events.count(), 1);
    QCOMPARE(s.control()->commEvent(), std::optional<int16_t>(FrameEvent));
    QCOMPARE(s.f.form.state.RecvCount, 1);
    QCOMPARE(s.f.txtState.text(), QStringLiteral("earlier log"));
    QVERIFY(s.f.lamp.history.isEmpty());
}

// A poll tick while the last query still waits behind the one on the wire takes its place:
// the window's queries never pile up, and a parameter read between them keeps its turn.
void TestReception::newerQueryReplacesWaitingOne() {
    Station s; // a query on the wire
    const QByteArray waitingQuery = withCrc(QByteArray::fromHex("020300000001"));
    const QByteArray paramRead = withCrc(QByteArray::fromHex("020300060001"));
    const QByteArray newerQuery = withCrc(QByteArray::fromHex("020300000003"));
    QVERIFY(s.control()->setOutput(waitingQuery, {Purpose::Query, -1}));
    QVERIFY(s.control()->setOutput(paramRead, {Purpose::ParamRead, 1}));
    QVERIFY(s.control()->setOutput(newerQuery, {Purpose::Query, -1}));

    QVERIFY(s.answer(kReply));
    QTRY_COMPARE_WITH_TIMEOUT(s.port.written.size(), 2, 2000);
    QVERIFY(s.answer(withCrc(QByteArray::fromHex("020306025800000000"))));
    QTRY_COMPARE_WITH_TIMEOUT(s.port.written.size(), 3, 2000);
    QCOMPARE(s.port.written, (QList<QByteArray>{kRequest, newerQuery, paramRead}));
    QCOMPARE(s.f.txtValue[0].text(), QStringLiteral("600"));
}

void TestReception::transactionCarriesTimes() {
    Station s;
    QVERIFY(s.answer(kReply));
    QCOMPARE(s.transactions.size(), 1);
    const Transaction& t = s.transactions[0];
    QCOMPARE(t.request, kRequest);
    QCOMPARE(t.reply, kReply);
    QCOMPARE(t.origin, Origin::Operator);
    QCOMPARE(t.purpose, (Purpose{Purpose::Query, -1}));
    QVERIFY(t.reading.requestSent.isValid());
    QVERIFY(t.reading.replyReceived.isValid());
    QVERIFY(t.reading.replyMicros() >= 0);
    QVERIFY(t.reading.replyReceived.wallUs >= t.reading.requestSent.wallUs);
    QCOMPARE(t.reading.registers, (QList<uint16_t>{500, 0}));
}

QTEST_GUILESS_MAIN(TestReception)
#include "test_reception.moc"
