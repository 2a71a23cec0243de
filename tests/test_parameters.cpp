// Parameter read and write against the in-memory serial control.
#include "fakecontrols.h"
#include "hexbytes.h"
#include "judge.h"
#include "parameters.h"

#include <QtTest>

namespace {

// First line of the refusal message; write() appends the permitted range of the row to it.
const QString wrongValue = QStringLiteral("你输入的值有误!");

// A form with an earlier query behind it. The seeded values differ from what a parameter request
// leaves (ReplyLen 9 against 7 or 6, Query against ParamRead or ParamWrite), so a test can tell a
// field the handler set from one it left alone. f must stay declared before serial, which refers
// into it.
struct Setup {
    FakeForm f;
    FakeCommControl& serial = f.serial;
    Setup() {
        f.afterEarlierRequest();
        f.txtStationID.setText(QStringLiteral("2"));
        f.form.state.SentHex = QStringLiteral("previous");
        f.form.state.ParamIndex = 2;
        f.form.state.CmdType = Query;
        f.form.state.ReplyLen = 9;
        f.form.state.CommReady = true;
    }
};

} // namespace

class TestParameters : public QObject {
    Q_OBJECT
private slots:
    void read_data();
    void read();
    void readClosedPort();
    void write_data();
    void write();
    void writeClosedPort();
};

// Each frame is station, function, register, a count of one and the CRC. The register is 4 plus
// the row, so row 1 at station 2 asks for 0005 with 02 03 00 05 00 01.
void TestParameters::read_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("fun");
    QTest::addColumn<QByteArray>("frame");

    QTest::newRow("row 1 address 2") << 1 << "2"
                                     << "3" << bytes("0203000500019438");
    QTest::newRow("row 1 address 1") << 1 << "1"
                                     << "3" << bytes("010300050001940B");
    QTest::newRow("row 0") << 0 << "1"
                           << "3" << bytes("010300040001C5CB");
    QTest::newRow("row 2") << 2 << "2"
                           << "3" << bytes("0203000600016438");
    // An unreadable function does not stop the request: the second byte stays 00 and the CRC is
    // computed over that.
    QTest::newRow("function x leaves byte 1") << 1 << "2"
                                              << "x" << bytes("020000050001D038");
    QTest::newRow("function 3.5 rounds to 4") << 1 << "2"
                                              << "3.5" << bytes("02040005000121F8");
}

void TestParameters::read() {
    QFETCH(int, row);
    QFETCH(QString, station);
    QFETCH(QString, fun);
    QFETCH(QByteArray, frame);

    Setup s;
    s.f.txtStationID.setText(station);
    s.f.txtFunID.setText(fun);
    // The starting index must differ from the row under test, or the check that it changes only
    // after the send would prove nothing. Row 2 therefore starts from 0, rows 0 and 1 from 2.
    s.f.form.state.ParamIndex = int16_t(row == 2 ? 0 : 2);
    const int16_t indexBefore = s.f.form.state.ParamIndex;
    // -1 matches no expected index, so the comparison below also fails if the output hook never
    // runs.
    int16_t indexAtSend = -1;
    int16_t cmdAtSend = -1;
    // Captures the state in the middle of the handler, at the moment of output; the checks after
    // the click see only the final values and could not show the order.
    s.serial.onOutput = [&] {
        indexAtSend = s.f.form.state.ParamIndex;
        cmdAtSend = s.f.form.state.CmdType;
    };
    cmdREADS_Click(s.f.form, row);

    QCOMPARE(s.serial.written, QList<QByteArray>{frame});
    QCOMPARE(s.f.txtCommand.text(), sentText(frame));
    QCOMPARE(s.f.form.state.SentHex, sentText(frame));
    // A Modbus reply with one register has 7 bytes: station, function, byte count, two data bytes
    // and two of CRC.
    QCOMPARE(s.serial.receiveThreshold(), 7);
    QCOMPARE(s.f.form.state.ReplyLen, 7);
    QCOMPARE(s.f.form.state.CmdType, int16_t(ParamRead));
    // Unlike the row, the command type is already in place when the request goes out.
    QCOMPARE(cmdAtSend, int16_t(ParamRead));
    QCOMPARE(s.f.form.state.ParamIndex, row);
    QCOMPARE(indexAtSend, indexBefore); // the row is taken after the send
    QCOMPARE(s.f.lamp.history, QList<Lamp>{Lamp::Yellow});
    QCOMPARE(s.f.txtState.text(), QString());
    QVERIFY(s.f.msgBox.messages.isEmpty());
    // The row travels with the request, to the transaction its answer ends in.
    QCOMPARE(s.serial.purposes, (QList<Purpose>{{Purpose::ParamRead, row}}));
}

// The closed port is reported by message and lamp, and CommReady drops. The command text, row and
// command type keep their earlier values, but the state box is still emptied.
void TestParameters::readClosedPort() {
    Setup s;
    s.serial.setPortOpen(false);
    s.serial.calls.clear();
    cmdREADS_Click(s.f.form, 1);

    QCOMPARE(s.f.msgBox.texts(),
             QStringList{QStringLiteral("打开串口出错，请确定串口是否已被占用")});
    QCOMPARE(s.f.lamp.history, QList<Lamp>{Lamp::NotConnected});
    QVERIFY(!s.f.form.state.CommReady);
    QVERIFY(s.serial.written.isEmpty());
    QCOMPARE(s.f.txtCommand.text(), QStringLiteral("previous"));
    QCOMPARE(s.f.txtState.text(), QString());
    QCOMPARE(s.f.form.state.ParamIndex, 2);
    QCOMPARE(s.f.form.state.CmdType, int16_t(Query));
}

// The register is 0A04 plus the row, followed by the value as a 16-bit word, high byte first. Row
// 0 is scaled by 10000, so 5 becomes 50000, or C350; rows 1 and 2 send the rounded number itself,
// so 700 becomes 02BC.
void TestParameters::write_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("frame"); // empty: refused, the message names the range

    QTest::newRow("row 0 1.0000") << 0 << "1.0000" << bytes("02060A042710D1DC");
    QTest::newRow("row 0 5") << 0 << "5" << bytes("02060A04C3509B2C");
    QTest::newRow("row 0 5.01") << 0 << "5.01" << QByteArray();
    // The lower end of the range is itself accepted: 0.2 times 10000 is 2000, or 07D0.
    QTest::newRow("row 0 0.2 single precision") << 0 << "0.2" << bytes("02060A0407D0C84C");
    // Where double precision would round the other way.
    QTest::newRow("row 0 1.00005 single precision") << 0 << "1.00005" << bytes("02060A042710D1DC");
    QTest::newRow("row 0 0.1 below the range") << 0 << "0.1" << QByteArray();
    QTest::newRow("row 0 0 below the range") << 0 << "0" << QByteArray();
    // Scaled, -5 is -50000, whose low 16 bits are 15536. That lies inside the permitted 2000 to
    // 50000, so a range check made after narrowing would let it through.
    QTest::newRow("row 0 -5 never wraps") << 0 << "-5" << QByteArray();
    QTest::newRow("row 0 -0.0001 never wraps") << 0 << "-0.0001" << QByteArray();
    QTest::newRow("row 1 700") << 1 << "700" << bytes("02060A0502BC9AF1");
    QTest::newRow("row 1 0") << 1 << "0" << withCrc(QByteArray::fromHex("02060A050000"));
    QTest::newRow("row 1 1400") << 1 << "1400" << withCrc(QByteArray::fromHex("02060A050578"));
    QTest::newRow("row 1 1401") << 1 << "1401" << QByteArray();
    QTest::newRow("row 1 2000") << 1 << "2000" << QByteArray();
    QTest::newRow("row 1 65535") << 1 << "65535" << QByteArray();
    // The low 16 bits of -65535 are 1, a permitted value for this row, so the sign has to be
    // judged before narrowing.
    QTest::newRow("row 1 -65535 never wraps") << 1 << "-65535" << QByteArray();
    QTest::newRow("row 1 12.5 half to even") << 1 << "12.5" << bytes("02060A05000C9A25");
    QTest::newRow("row 1 13.5 half to even") << 1 << "13.5" << bytes("02060A05000E1BE4");
    QTest::newRow("row 2 65535") << 2 << "65535" << withCrc(QByteArray::fromHex("02060A06FFFF"));
    QTest::newRow("row 2 65536") << 2 << "65536" << QByteArray();
    QTest::newRow("row 2 -1 never wraps") << 2 << "-1" << QByteArray();
    // Rounding would make this 0, which is in range; the refusal shows that a negative entry is
    // turned down even when it rounds to zero.
    QTest::newRow("row 2 -0.3") << 2 << "-0.3" << QByteArray();
    QTest::newRow("row 2 abc") << 2 << "abc" << QByteArray();
    QTest::newRow("row 2 empty") << 2 << "" << QByteArray();
}

void TestParameters::write() {
    QFETCH(int, row);
    QFETCH(QString, value);
    QFETCH(QByteArray, frame);

    Setup s;
    s.f.txtsetValue[row].setText(value);
    // Starts as a colour other than the expected one, so the check fails if nothing is sent or if
    // the lamp changes only after the output.
    Lamp lampAtSend = Lamp::NotConnected;
    s.serial.onOutput = [&] { lampAtSend = s.f.lamp.front(); };
    cmdSet_Click(s.f.form, row);

    QCOMPARE(s.f.txtsetValue[row].text(), value);
    // A write leaves the row index alone whether it is sent or refused, whereas a read stores its
    // row there.
    QCOMPARE(s.f.form.state.ParamIndex, 2);
    // A refused value must leave no trace except the message: no call on the serial control at
    // all, and command type, texts and lamp as they were.
    if (frame.isEmpty()) {
        // Indexed by row, so the order must follow the rows of write_data.
        const QString range[] = {"0.2000-5.0000", "0-1400", "0-65535"};
        QCOMPARE(s.f.msgBox.texts(),
                 QStringList{wrongValue + QStringLiteral("\n值范围为：") + range[row]});
        QCOMPARE(s.f.msgBox.messages.first().icon, MsgIcon::None);
        QVERIFY(s.f.msgBox.messages.first().title.isEmpty());
        QVERIFY(s.serial.calls.isEmpty());
        QCOMPARE(s.f.form.state.CmdType, int16_t(Query));
        QCOMPARE(s.f.form.state.SentHex, QStringLiteral("previous"));
        QCOMPARE(s.f.txtState.text(), QStringLiteral(" 01 02"));
        QCOMPARE(s.f.txtCommand.text(), QStringLiteral("previous"));
        QVERIFY(s.f.lamp.history.isEmpty());
        return;
    }
    QVERIFY(s.f.msgBox.messages.isEmpty());
    QCOMPARE(s.serial.written, QList<QByteArray>{frame});
    QCOMPARE(s.f.txtCommand.text(), sentText(frame));
    QCOMPARE(s.serial.receiveThreshold(), 6);
    QCOMPARE(s.f.form.state.ReplyLen, 6);
    QCOMPARE(s.f.form.state.CmdType, int16_t(ParamWrite));
    QCOMPARE(lampAtSend, Lamp::Connected);
    QCOMPARE(s.f.lamp.history, QList<Lamp>{Lamp::Connected});
    QCOMPARE(s.f.txtState.text(), QString());
}

// A write on a closed port behaves differently from a read: no message appears, CommReady stays
// set, and the frame text and command type are already updated. Only the lamp shows the failure.
void TestParameters::writeClosedPort() {
    Setup s;
    s.serial.setPortOpen(false);
    // Drops the calls recorded during preparation, so the search for Output below covers the
    // handler alone.
    s.serial.calls.clear();
    s.f.txtsetValue[1].setText(QStringLiteral("700"));
    cmdSet_Click(s.f.form, 1);

    QVERIFY(s.f.msgBox.messages.isEmpty());
    QVERIFY(s.serial.written.isEmpty());
    QVERIFY(!s.serial.calls.join(' ').contains(QStringLiteral("Output")));
    // The box shows the complete frame for 700 (02 BC) although nothing was written to the port.
    QCOMPARE(s.f.txtCommand.text(), QStringLiteral("02 06 0A 05 02 BC 9A F1 "));
    QCOMPARE(s.f.lamp.history, QList<Lamp>{Lamp::NotConnected});
    QVERIFY(s.f.form.state.CommReady);
    QCOMPARE(s.f.form.state.CmdType, int16_t(ParamWrite));
}

QTEST_GUILESS_MAIN(TestParameters)
#include "test_parameters.moc"
