// The receive event: counting, the receive log, hand-over to decoding and the lamp,
// driven through the in-memory serial control as the event loop delivers it.
#include "fakecontrols.h"
#include "reception.h"

#include <QSignalSpy>
#include <QTest>
#include <limits>
#include <memory>

namespace {
const QByteArray kReply = QByteArray::fromHex("02 03 04 01 F4 00 00 89 3D");
const QString kReplyLog = QStringLiteral(" 02 03 04 01 F4 00 00 89 3D");

// A window whose serial events reach the handler, with a query for two registers pending.
struct Station {
    Station() {
        QObject::connect(&f.serial, &SerialControl::onComm, [this] { MSComm1_OnComm(f.form); });
        f.form.state.CmdType = Query;
        f.serial.setPortOpen(true);
    }
    // The sensor answers n bytes after a request that armed the threshold with n.
    bool answer(const QByteArray& bytes) {
        QSignalSpy events(&f.serial, &SerialControl::onComm);
        f.serial.setRThreshold(int16_t(bytes.size()));
        f.serial.receive(bytes);
        return events.wait(2000);
    }
    FakeForm f;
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
    s.f.serial.calls.clear();
    QVERIFY(s.answer(kReply));

    QCOMPARE(s.f.txtState.text(), kReplyLog);
    QCOMPARE(s.f.txtValue[0].text(), QStringLiteral("500"));
    QCOMPARE(s.f.lamp.history, QList<Lamp>{Lamp::Connected});
    QCOMPARE(s.f.form.state.RecvCount, 1);
    QCOMPARE(s.f.lblErrCounter.text(), QStringLiteral("1"));
    // The buffer is emptied only after the bytes were taken, never before.
    QCOMPARE(s.f.serial.calls.mid(1), QStringList({"CommEvent?", "Input?", "InBufferCount=0"}));
    // The threshold stays armed for whatever the line brings next.
    QCOMPARE(s.f.serial.rThreshold(), int16_t(kReply.size()));
}

void TestReception::secondReplyReplacesFirst() {
    Station s;
    s.f.form.state.RecvCount = 1; // as after polling started
    QVERIFY(s.answer(kReply));
    QCOMPARE(s.f.lblErrCounter.text(), QStringLiteral("2"));
    QVERIFY(s.answer(QByteArray::fromHex("02 03 04 02 58 00 00 88 5B")));
    QCOMPARE(s.f.txtState.text(), QStringLiteral(" 02 03 04 02 58 00 00 88 5B"));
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
    Station s;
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
    Station s;
    s.f.form.state.CmdType = int16_t(cmdType);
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
    Station s;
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
    Station s;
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
    QCOMPARE(s.f.txtValue[0].text(), QStringLiteral("500"));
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

QTEST_GUILESS_MAIN(TestReception)
#include "test_reception.moc"
