// The receive event: counting, the receive log and the lamp, driven through the in-memory
// serial control as the event loop delivers it; and the same window on a Line over that
// control, where the values reach their boxes from the judged transaction.
#include "decodereply.h"
#include "eventwait.h"
#include "fakecontrols.h"
#include "faketransport.h"
#include "judge.h"
#include "line.h"
#include "operatorline.h"
#include "polling.h"
#include "reception.h"

#include <QSignalSpy>
#include <QTest>
#include <limits>
#include <memory>

namespace {
const QByteArray kReply = QByteArray::fromHex("02 03 04 01 F4 00 00 89 3D");
const QString kReplyLog = QStringLiteral(" 02 03 04 01 F4 00 00 89 3D");

const QByteArray kRequest = QByteArray::fromHex("02 03 00 00 00 02 C4 38");

// A window whose serial events reach the handler. Lined: the window's control is its view of a
// Line over an in-memory transport (wire), and its values come from the line's transactions;
// otherwise the handler works on the in-memory control itself. A query for two registers is
// pending.
struct Station {
    explicit Station(bool lined = true, int16_t kind = Query) {
        if (lined) {
            line = std::make_unique<Line>(&wire);
            line->setTimeoutMs(400);
            view = std::make_unique<OperatorLine>(line.get(), &f.form.state);
            f.form.MSComm1 = view.get();
            f.form.line = view.get();
            QObject::connect(&line->feed(), &TransactionFeed::finished,
                             [this](const Transaction& t) {
                                 transactions << t;
                                 DecodeReply(f.form, t);
                             });
        }
        QObject::connect(control(), &SerialControl::onComm, [this] { MSComm1_OnComm(f.form); });
        f.form.state.CmdType = kind;
        if (line)
            wire.setPortOpen(true);
        else
            f.serial.setPortOpen(true);
        ask();
    }
    int written() const { return int(line ? wire.written.size() : f.serial.written.size()); }
    SerialControl* control() { return f.form.MSComm1; }
    // The query again, once the line has settled after the last one.
    void ask() {
        const int before = written();
        control()->setOutput(kRequest);
        waitUntil([&] { return written() > before; }, 2000);
    }
    // The sensor answers n bytes after a request that armed the threshold with n.
    bool answer(const QByteArray& bytes) {
        QSignalSpy events(control(), &SerialControl::onComm);
        control()->setRThreshold(int16_t(bytes.size()));
        if (line)
            wire.receive(bytes);
        else
            f.serial.receive(bytes);
        return events.wait(2000);
    }
    FakeTransport wire; // under the Line, when lined
    FakeForm f;
    std::unique_ptr<Line> line;
    std::unique_ptr<OperatorLine> view;
    QList<Transaction> transactions;
};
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
    void timeoutLeavesWindowAlone_data();
    void timeoutLeavesWindowAlone();
    void overdueTickTakesUpWaitingReply();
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
    // The threshold stays armed for whatever the line brings next.
    QCOMPARE(s.control()->receiveThreshold(), int16_t(kReply.size()));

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
    QTest::newRow("break") << int(CommEventCode::Break) << false;
    QTest::newRow("framing") << int(CommEventCode::Frame) << false;
    QTest::newRow("overrun") << int(CommEventCode::Overrun) << false;
    QTest::newRow("parity") << int(CommEventCode::RxParity) << false;
    QTest::newRow("device lost") << int(CommEventCode::DeviceLost) << false;
    QTest::newRow("send event") << 1 << false;
    QTest::newRow("event code unreadable") << int(CommEventCode::Receive) << true;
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
    QTest::addColumn<int>("cmdType");
    QTest::newRow("parameter write") << int(ParamWrite);
    QTest::newRow("nothing sent yet") << int(CmdNone);
    QTest::newRow("unused kind 4") << 4;
}

void TestReception::undecodedKindsStillLogAndLight() {
    QFETCH(int, cmdType);
    Station s(true, int16_t(cmdType));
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

    s.f.serial.raise(CommEventCode::Receive);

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
    s.wire.receive(exception);
    QTRY_COMPARE_WITH_TIMEOUT(s.transactions.size(), 1, 2000);
    QTRY_COMPARE_WITH_TIMEOUT(s.f.form.state.RecvCount, 1, 2000);

    QCOMPARE(s.transactions[0].reading.verdict, Verdict::Exception);
    QCOMPARE(s.transactions[0].reading.exceptionCode, uint8_t(2));
    QCOMPARE(s.f.txtState.text(), receiveLogText(exception));
    QCOMPARE(s.f.form.state.RecvCount, 1);
    QCOMPARE(s.f.lamp.history, QList<Lamp>{Lamp::Connected});
    QCOMPARE(s.f.txtValue[0].text(), QStringLiteral("0"));
    QVERIFY(s.wire.buffered().isEmpty());
    QCOMPARE(s.control()->bytesWaiting(), 0);
}

void TestReception::timeoutLeavesWindowAlone_data() {
    QTest::addColumn<QByteArray>("waiting");
    QTest::addColumn<int>("verdict");
    QTest::newRow("nothing came") << QByteArray() << int(Verdict::NoReply);
    QTest::newRow("half a reply") << QByteArray::fromHex("02 03 04 01") << int(Verdict::Incomplete);
}

void TestReception::timeoutLeavesWindowAlone() {
    QFETCH(QByteArray, waiting);
    QFETCH(int, verdict);
    Station s;
    s.line->setTimeoutMs(200);
    // The bytes come a turn of the event loop after the second request went out, well inside
    // its timeout however slow the machine is between the test's own checks.
    s.wire.onWrite = [&] {
        if (s.wire.written.size() != 1 || waiting.isEmpty()) return;
        QMetaObject::invokeMethod(
            &s.wire, [&] { s.wire.receive(waiting); }, Qt::QueuedConnection);
    };
    s.control()->setOutput(kRequest); // waits for the first, at the new timeout
    s.control()->setRThreshold(9);
    s.f.txtState.setText(QStringLiteral("earlier log"));
    QTRY_COMPARE_WITH_TIMEOUT(s.wire.written.size(), 2, 120000);
    QTRY_COMPARE_WITH_TIMEOUT(s.transactions.size(), 2, 2000);

    QCOMPARE(int(s.transactions[1].reading.verdict), verdict);
    QCOMPARE(s.transactions[1].reply, waiting);
    // Half a reply has a time of its own: when its last byte came.
    if (waiting.isEmpty())
        QCOMPARE(s.transactions[1].reading.replyMicros(), qint64(-1));
    else
        QVERIFY(s.transactions[1].reading.replyMicros() >= 0);
    QVERIFY(waitUntil([&] { return !s.line->busy(); }, 2000));
    QCOMPARE(s.f.txtState.text(), QStringLiteral("earlier log"));
    QCOMPARE(s.f.form.state.RecvCount, 0);
    QVERIFY(s.f.lamp.history.isEmpty());
}

// A poll tick that comes before the receive event of a reply already whole takes the reply
// up first, instead of throwing it away with its receive-side reset.
void TestReception::overdueTickTakesUpWaitingReply() {
    Station s;
    s.f.form.state.CommReady = true;
    s.control()->setRThreshold(9);
    s.wire.receive(QByteArray::fromHex("02 03 04 01 F4 00 00 89 3D"));
    // The line judges the answer; the window's receive event is queued, not yet delivered.
    QCoreApplication::sendPostedEvents(&s.wire);
    QCOMPARE(s.transactions.size(), 1);
    QVERIFY(s.view->wholeReplyWaiting());
    s.f.txtStationID.setText(QStringLiteral("2"));

    Timer2_Timer(s.f.form); // runs before the queued event is delivered

    QCOMPARE(s.f.txtValue[0].text(), QStringLiteral("500"));
    QCOMPARE(s.transactions[0].reading.verdict, Verdict::Ok);
    QCOMPARE(s.f.form.state.RecvCount, 1);
    // The tick's own request goes out after it, and the queued event finds nothing to do.
    QTRY_COMPARE_WITH_TIMEOUT(s.wire.written.size(), 2, 2000);
    QTest::qWait(20);
    QCOMPARE(s.f.form.state.RecvCount, 1);
    QVERIFY(s.line->pending(Origin::Operator));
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
