// The measurement query ("单次") against the in-memory serial control.
#include "fakecontrols.h"
#include "hexbytes.h"
#include "query.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

struct Setup {
    FakeForm f;
    FakeCommControl& serial = f.serial;
    // Leaves traces of an earlier request, which the tests rely on: "previous" as the command, "
    // 01 02" as the state text, an empty call log, and fields that produce 01 03 00 00 00 02.
    // Tests that never call fields() send that frame.
    Setup() { f.afterEarlierRequest(); }
    void fields(const QString& station, const QString& fun, const QString& start,
                const QString& length) {
        f.txtStationID.setText(station);
        f.txtFunID.setText(fun);
        f.txtStartID.setText(start);
        f.txtDataLength.setText(length);
    }
};

// Says that opening the serial port failed and asks whether it is already in use. It is compared
// character for character, so a change of wording in the handler must be made here too.
const QString portText = QStringLiteral("打开串口出错，请确定串口是否已被占用");

} // namespace

// Qt Test runs a slot once per row of the slot with the same name plus _data, so those pairs must
// be renamed together.
class TestQuery : public QObject {
    Q_OBJECT
private slots:
    void frame_data();
    void frame();
    void entryTests_data();
    void entryTests();
    void closedPort();
    void orderAroundSend();
    void failingStepsSkipped_data();
    void failingStepsSkipped();
    void staleReplyDropped();
};

void TestQuery::frame_data() {
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("fun");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("length");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("replyLen");

    QTest::newRow("fields as the window opens") << "1"
                                                << "3"
                                                << "0"
                                                << "2" << bytes("010300000002C40B") << 9;
    QTest::newRow("address 2") << "2"
                               << "3"
                               << "0"
                               << "2" << bytes("020300000002C438") << 9;
    QTest::newRow("length 1") << "1"
                              << "3"
                              << "0"
                              << "1" << bytes("010300000001840A") << 7;
    QTest::newRow("length 7.9 is 7") << "1"
                                     << "3"
                                     << "0"
                                     << "7.9" << bytes("0103000000070408") << 19;
    QTest::newRow("function 3.5 rounds to 4") << "1"
                                              << "3.5"
                                              << "0"
                                              << "2" << bytes("01040000000271CB") << 9;
    QTest::newRow("function 2.5 rounds to 2") << "1"
                                              << "2.5"
                                              << "0"
                                              << "2" << bytes("010200000002F9CB") << 9;
    QTest::newRow("function 3.4 rounds to 3") << "1"
                                              << "3.4"
                                              << "0"
                                              << "2" << bytes("010300000002C40B") << 9;
    QTest::newRow("address 2.9 rounds down") << "2.9"
                                             << "3"
                                             << "0"
                                             << "2" << bytes("020300000002C438") << 9;
    QTest::newRow("function 255.5 leaves byte 1") << "1"
                                                  << "255.5"
                                                  << "0"
                                                  << "2" << bytes("010000000002800B") << 9;
    QTest::newRow("start 7 with blanks") << "1"
                                         << "3"
                                         << " 7 "
                                         << "2" << bytes("01030007000275CA") << 9;
    QTest::newRow("start 256 leaves byte 3") << "1"
                                             << "3"
                                             << "256"
                                             << "2" << bytes("010300000002C40B") << 9;
    QTest::newRow("start -1 leaves byte 3") << "1"
                                            << "3"
                                            << "-1"
                                            << "2" << bytes("010300000002C40B") << 9;
}

void TestQuery::frame() {
    QFETCH(QString, station);
    QFETCH(QString, fun);
    QFETCH(QString, start);
    QFETCH(QString, length);
    QFETCH(QByteArray, frame);
    QFETCH(int, replyLen);

    Setup s;
    s.fields(station, fun, start, length);
    // Hidden first, so that finding it visible afterwards proves the click showed it.
    s.f.PictureShow.visible = false;
    comDoOnce_Click(s.f.form);

    QCOMPARE(s.serial.written, QList<QByteArray>{frame});
    // toHex puts blanks only between bytes, while the window's text also ends in one.
    const QString text = QString::fromLatin1(frame.toHex(' ').toUpper()) + QLatin1Char(' ');
    QCOMPARE(s.f.txtCommand.text(), text);
    QCOMPARE(s.f.form.state.SentHex, text);
    QCOMPARE(s.f.form.state.ReplyLen, replyLen);
    QCOMPARE(s.serial.receiveThreshold(), replyLen);
    QCOMPARE(s.f.form.state.CmdType, int16_t(Query));
    QCOMPARE(s.f.lamp.front(), Lamp::Yellow);
    QCOMPARE(s.f.txtState.text(), QString());
    QVERIFY(s.f.PictureShow.visible);
    QVERIFY(s.f.msgBox.messages.isEmpty());
}

void TestQuery::entryTests_data() {
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("fun");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("length");
    QTest::addColumn<QString>("message");

    // The first four messages name a badly formed address, function code, data length and start
    // address. The last says that the length must be 1 to 7.
    const QString station = QStringLiteral("你输入的设备地址格式有误!");
    const QString fun = QStringLiteral("你输入的功能码格式有误!");
    const QString length = QStringLiteral("你输入的数据长度格式有误!");
    const QString start = QStringLiteral("你输入的起始地址格式有误!");
    const QString range = QStringLiteral("你输入的数据长度格式有误,正确的值应该为1-7!");

    QTest::newRow("address abc") << "abc"
                                 << "3"
                                 << "0"
                                 << "2" << station;
    QTest::newRow("address empty") << ""
                                   << "3"
                                   << "0"
                                   << "2" << station;
    QTest::newRow("function x") << "1"
                                << "x"
                                << "0"
                                << "2" << fun;
    QTest::newRow("length abc") << "1"
                                << "3"
                                << "0"
                                << "abc" << length;
    QTest::newRow("start 1a") << "1"
                              << "3"
                              << "1a"
                              << "2" << start;
    QTest::newRow("length 8") << "1"
                              << "3"
                              << "0"
                              << "8" << range;
    QTest::newRow("length 0") << "1"
                              << "3"
                              << "0"
                              << "0" << range;
    QTest::newRow("length -3") << "1"
                               << "3"
                               << "0"
                               << "-3" << range;
    // The range test sees the length after it is cut down, so 0.9 counts as 0 and is refused,
    // while 7.9 passes as 7.
    QTest::newRow("length 0.9 rounds down to 0") << "1"
                                                 << "3"
                                                 << "0"
                                                 << "0.9" << range;
    QTest::newRow("address and function bad") << "a"
                                              << "b"
                                              << "0"
                                              << "2" << station;
    // The rows with two bad fields fix the order of the tests: address, function, length as a
    // number, start, and last the length's range. Only the first failure is reported.
    QTest::newRow("length and start bad") << "1"
                                          << "3"
                                          << "s"
                                          << "l" << length;
    QTest::newRow("function and length bad") << "1"
                                             << "f"
                                             << "0"
                                             << "l" << fun;
    QTest::newRow("start bad before length range") << "1"
                                                   << "3"
                                                   << "s"
                                                   << "9" << start;
}

void TestQuery::entryTests() {
    QFETCH(QString, station);
    QFETCH(QString, fun);
    QFETCH(QString, start);
    QFETCH(QString, length);
    QFETCH(QString, message);

    Setup s;
    s.fields(station, fun, start, length);
    // Values a successful click would replace. CmdType must survive the refusal, whereas SentHex
    // must be emptied even though nothing is sent.
    s.f.form.state.CmdType = ParamRead;
    s.f.form.state.SentHex = QStringLiteral("old");
    s.f.PictureShow.visible = false;
    comDoOnce_Click(s.f.form);

    QCOMPARE(s.f.msgBox.messages.size(), 1);
    QCOMPARE(s.f.msgBox.messages.first().text, message);
    QCOMPARE(s.f.msgBox.messages.first().icon, MsgIcon::None);
    QVERIFY(s.f.msgBox.messages.first().title.isEmpty());
    // Refused before anything reaches the port or the window.
    QVERIFY(s.serial.calls.isEmpty());
    QVERIFY(s.f.lamp.history.isEmpty());
    QCOMPARE(s.f.txtState.text(), QStringLiteral(" 01 02"));
    QCOMPARE(s.f.txtCommand.text(), QStringLiteral("previous"));
    QCOMPARE(s.f.form.state.CmdType, int16_t(ParamRead));
    QVERIFY(s.f.form.state.SentHex.isEmpty());
    QVERIFY(s.f.PictureShow.visible);
}

void TestQuery::closedPort() {
    Setup s;
    s.serial.setPortOpen(false);
    s.serial.calls.clear();
    s.f.form.state.CommReady = true;
    s.f.form.state.CmdType = Address;
    comDoOnce_Click(s.f.form);

    QCOMPARE(s.f.msgBox.texts(), QStringList{portText});
    QCOMPARE(s.f.msgBox.messages.first().icon, MsgIcon::None);
    QCOMPARE(s.f.lamp.history, QList<Lamp>{Lamp::NotConnected});
    QVERIFY(!s.f.form.state.CommReady);
    QVERIFY(s.serial.written.isEmpty());
    QVERIFY(s.serial.written.isEmpty());
    QCOMPARE(s.f.txtCommand.text(), QStringLiteral("previous"));
    QCOMPARE(s.f.txtState.text(), QString());
    QCOMPARE(s.f.form.state.CmdType, int16_t(Address));
}

void TestQuery::orderAroundSend() {
    Setup s;
    int16_t cmdAtSend = -1;
    QString commandAtSend;
    Lamp lampAtSend = Lamp::NotConnected;
    s.serial.onOutput = [&] {
        cmdAtSend = s.f.form.state.CmdType;
        commandAtSend = s.f.txtCommand.text();
        lampAtSend = s.f.lamp.front();
    };
    comDoOnce_Click(s.f.form);

    QCOMPARE(s.serial.written, QList<QByteArray>{QByteArray::fromHex("010300000002C40B")});
    QCOMPARE(s.serial.purposes, (QList<Purpose>{{Purpose::Query, -1}}));
    QCOMPARE(s.serial.receiveThreshold(), 9); // armed for the whole reply
    QCOMPARE(cmdAtSend, int16_t(Query));
    QCOMPARE(lampAtSend, Lamp::Yellow);
    QCOMPARE(commandAtSend, QStringLiteral("previous")); // shown after the send
    QCOMPARE(s.f.txtCommand.text(), QStringLiteral("01 03 00 00 00 02 C4 0B "));
}

void TestQuery::failingStepsSkipped_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("sent");
    // Only a port that reports itself closed stops the click; closedPort() covers that case.
    QTest::newRow("PortOpen unreadable counts as open") << "PortOpen" << true;
    QTest::newRow("InBufferCount") << "InBufferCount" << true;
    QTest::newRow("RThreshold") << "RThreshold" << true;
    QTest::newRow("Output") << "Output" << false;
}

void TestQuery::failingStepsSkipped() {
    QFETCH(QString, operation);
    QFETCH(bool, sent);

    Setup s;
    s.serial.failing << operation;
    comDoOnce_Click(s.f.form);

    QCOMPARE(s.serial.written.size(), sent ? 1 : 0);
    // A failing Output is still logged as a call but adds nothing to written. The window shows the
    // command and the yellow lamp either way.
    QVERIFY(s.serial.calls.contains(QStringLiteral("Output=01 03 00 00 00 02 C4 0B")));
    QCOMPARE(s.f.txtCommand.text(), QStringLiteral("01 03 00 00 00 02 C4 0B "));
    QCOMPARE(s.f.form.state.CmdType, int16_t(Query));
    QCOMPARE(s.f.lamp.front(), Lamp::Yellow);
    QVERIFY(s.f.msgBox.messages.isEmpty());
}

void TestQuery::staleReplyDropped() {
    Setup s;
    s.serial.receive(bytes("0103")); // a late remainder of an earlier reply
    comDoOnce_Click(s.f.form);
    QVERIFY(s.serial.buffered().isEmpty());

    QSignalSpy events(&s.serial, &CommControl::onComm);
    const QByteArray reply = bytes("01030401F40000FA0E");
    s.serial.receive(reply.left(8));
    s.serial.receive(reply.mid(8));
    QVERIFY(events.wait(2000));
    QCOMPARE(s.serial.commEvent().value_or(0), CommControl::Receive);
    QCOMPARE(s.serial.input().value_or(QByteArray()), reply);
}

// Runs on a QCoreApplication without a GUI, which suffices because the form's controls are fakes.
// The moc include after it is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestQuery)
#include "test_query.moc"
