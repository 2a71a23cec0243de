// Device address read and change against the in-memory serial control.
#include "address.h"
#include "fakecontrols.h"
#include "hexbytes.h"

#include <QtTest>

namespace {

// Expected for every row of read_data(), whatever the three entry fields hold: the read request is
// fixed and takes nothing from the form.
const QByteArray readFrame = bytes("FA250200000199FE");

// Starts from values the code under test must visibly change or leave alone: CmdType Query becomes
// Address on a send, and ReplyLen 9 becomes 6 only on a change. f is declared before serial
// because serial is a reference into it.
struct Setup {
    FakeForm f;
    FakeCommControl& serial = f.serial;
    Setup() {
        f.afterEarlierRequest();
        f.form.state.CmdType = Query;
        f.form.state.ReplyLen = 9;
        // closedPort() expects this still true afterwards: a send that finds the port closed must
        // not leave the form waiting for a reply.
        f.form.state.CommReady = true;
    }
};

} // namespace

class TestAddress : public QObject {
    Q_OBJECT
private slots:
    void read_data();
    void read();
    void change_data();
    void change();
    void closedPort_data();
    void closedPort();
};

void TestAddress::read_data() {
    QTest::addColumn<QString>("present");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("station");

    QTest::newRow("entries as the window opens") << "1"
                                                 << "1"
                                                 << "1";
    // Would fail if the read parsed or checked the entries; a change refuses such text.
    QTest::newRow("entries that are no numbers") << "abc"
                                                 << ""
                                                 << "x";
    QTest::newRow("other addresses") << "250"
                                     << "36"
                                     << "7";
}

void TestAddress::read() {
    QFETCH(QString, present);
    QFETCH(QString, target);
    QFETCH(QString, station);

    Setup s;
    s.f.txtSetID[0].setText(present);
    s.f.txtSetID[1].setText(target);
    s.f.txtStationID.setText(station);
    // Starts as the opposite of what is expected, so the test also fails if the output callback
    // never runs.
    Lamp lampAtSend = Lamp::NotConnected;
    QString commandAtSend;
    // Runs during the write itself, so it catches the order of steps: lamp and command text must
    // already be set when the bytes go out, not merely by the time the click returns.
    s.serial.onOutput = [&] {
        lampAtSend = s.f.lamp.front();
        commandAtSend = s.f.txtCommand.text();
    };
    cmdReadAdd_Click(s.f.form);

    QCOMPARE(s.serial.written, QList<QByteArray>{readFrame});
    QCOMPARE(s.f.txtCommand.text(), QStringLiteral("FA 25 02 00 00 01 99 FE "));
    QCOMPARE(commandAtSend, s.f.txtCommand.text()); // shown before the send
    QCOMPARE(s.serial.receiveThreshold(), 6);
    QCOMPARE(s.f.form.state.CmdType, int16_t(Address));
    QCOMPARE(s.f.form.state.ReplyLen, 9); // only the change sets it
    QCOMPARE(lampAtSend, Lamp::Connected);
    // One entry only: the lamp goes straight to Connected, with no passing through another state.
    QCOMPARE(s.f.lamp.history, QList<Lamp>{Lamp::Connected});
    QCOMPARE(s.f.txtState.text(), QString());
    QVERIFY(s.f.msgBox.messages.isEmpty());
    QCOMPARE(s.serial.purposes, (QList<Purpose>{{Purpose::Address, -1}}));
}

void TestAddress::change_data() {
    QTest::addColumn<QString>("present");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QByteArray>("frame"); // empty: refused
    QTest::addColumn<QString>("message");

    const QString badPresent = QStringLiteral("你输入的原设备地址格式有误!");
    const QString badTarget = QStringLiteral("你输入的目标设备地址格式有误!");
    // The next two texts differ only in the final exclamation mark, which is how the rows tell the
    // lower-bound check from the upper-bound one. Keep both exactly as they are.
    const QString below = QStringLiteral("请指定正确的设备地址，正确值范围为1-35");
    const QString above = QStringLiteral("请指定正确的设备地址，正确值范围为1-35!");
    const QString reserved = QStringLiteral("请指定正确的原设备地址，正确值范围为1-247!");

    QTest::newRow("1 to 2") << "1"
                            << "2" << bytes("01060B0000020A2F") << QString();
    // The fraction is dropped, not rounded: 35.9 goes out as 0x23, which is 35. Rounding would
    // give 36 and a refusal.
    QTest::newRow("35.9 accepted as 35") << "1"
                                         << "35.9" << bytes("01060B000023CA37") << QString();
    QTest::newRow("target 36") << "1"
                               << "36" << QByteArray() << above;
    QTest::newRow("target 0.5") << "1"
                                << "0.5" << QByteArray() << below;
    QTest::newRow("present -3") << "-3"
                                << "2" << QByteArray() << below;
    // Both entries are out of range; the message without the exclamation mark shows that the lower
    // bound is tested before the upper one.
    QTest::newRow("present 0, target 36: lower bound first") << "0"
                                                             << "36" << QByteArray() << below;
    QTest::newRow("abc and abc") << "abc"
                                 << "abc" << QByteArray() << badPresent;
    // The present address 0 is out of range, yet the complaint is about the target's text: both
    // entries are tested for being numbers before either range is looked at.
    QTest::newRow("0 and abc: numeric tests first") << "0"
                                                    << "abc" << QByteArray() << badTarget;
    QTest::newRow("present 248 is reserved") << "248"
                                             << "2" << QByteArray() << reserved;
    // Must be refused like 248 and not wrap to 0 when narrowed to one byte.
    QTest::newRow("present 256 does not fit") << "256"
                                              << "2" << QByteArray() << reserved;
}

void TestAddress::change() {
    QFETCH(QString, present);
    QFETCH(QString, target);
    QFETCH(QByteArray, frame);
    QFETCH(QString, message);

    Setup s;
    s.f.txtSetID[0].setText(present);
    s.f.txtSetID[1].setText(target);
    Lamp lampAtSend = Lamp::NotConnected;
    s.serial.onOutput = [&] { lampAtSend = s.f.lamp.front(); };
    cmdChangeID_Click(s.f.form);

    // A refusal shows one message and touches nothing else: no call on the serial control, and
    // state, texts and lamp as Setup left them.
    if (frame.isEmpty()) {
        QCOMPARE(s.f.msgBox.texts(), QStringList{message});
        QCOMPARE(s.f.msgBox.messages.first().icon, MsgIcon::None);
        QVERIFY(s.f.msgBox.messages.first().title.isEmpty());
        QVERIFY(s.serial.calls.isEmpty());
        QCOMPARE(s.f.form.state.CmdType, int16_t(Query));
        QCOMPARE(s.f.form.state.ReplyLen, 9);
        QCOMPARE(s.f.txtState.text(), QStringLiteral(" 01 02"));
        QCOMPARE(s.f.txtCommand.text(), QStringLiteral("previous"));
        QVERIFY(s.f.lamp.history.isEmpty());
        return;
    }
    QVERIFY(s.f.msgBox.messages.isEmpty());
    QCOMPARE(s.serial.written, QList<QByteArray>{frame});
    QCOMPARE(s.f.txtCommand.text(), sentText(frame));
    QCOMPARE(s.f.form.state.SentHex, sentText(frame));
    // Down from Setup's 9; a read leaves this field alone.
    QCOMPARE(s.f.form.state.ReplyLen, 6);
    QCOMPARE(s.serial.receiveThreshold(), 6);
    QCOMPARE(s.f.form.state.CmdType, int16_t(Address));
    QCOMPARE(lampAtSend, Lamp::Connected);
    QCOMPARE(s.f.txtState.text(), QString());
}

void TestAddress::closedPort_data() {
    QTest::addColumn<bool>("change");
    QTest::addColumn<QString>("shown");
    QTest::newRow("read") << false << "FA 25 02 00 00 01 99 FE ";
    QTest::newRow("change 1 to 2") << true << "01 06 0B 00 00 02 0A 2F ";
}

void TestAddress::closedPort() {
    QFETCH(bool, change);
    QFETCH(QString, shown);

    Setup s;
    s.serial.setPortOpen(false);
    // Starts the call log afresh, so the check for Output below covers only what the click does.
    s.serial.calls.clear();
    s.f.txtSetID[1].setText(QStringLiteral("2"));
    if (change)
        cmdChangeID_Click(s.f.form);
    else
        cmdReadAdd_Click(s.f.form);

    // The command is shown although nothing is sent. CmdType and the receive threshold are set as
    // well, so only the write itself depends on the port being open.
    QCOMPARE(s.f.txtCommand.text(), shown);
    QCOMPARE(s.f.lamp.history, QList<Lamp>{Lamp::NotConnected});
    QVERIFY(s.serial.written.isEmpty());
    QVERIFY(!s.serial.calls.join(' ').contains(QStringLiteral("Output")));
    QVERIFY(s.f.msgBox.messages.isEmpty());
    QVERIFY(s.f.form.state.CommReady);
    QCOMPARE(s.f.form.state.CmdType, int16_t(Address));
    QCOMPARE(s.serial.receiveThreshold(), 6);
}

QTEST_GUILESS_MAIN(TestAddress)
#include "test_address.moc"
