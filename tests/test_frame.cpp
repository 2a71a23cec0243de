// The request frame: CRC-16/MODBUS, the one builder, hex rendering, the window's CRC step and
// receive-side reset, and the reply length a register read waits for.
#include "fakecommcontrol.h"
#include "windowframe.h"

#include <QSignalSpy>
#include <QTest>

namespace {
// Reads at most as many bytes as a Frame holds: surplus hex is dropped, and places the text
// doesn't reach stay zero. QByteArray::fromHex skips the spaces.
Frame frameFromHex(const char* hex) {
    const QByteArray bytes = QByteArray::fromHex(hex);
    Frame frame{};
    for (int i = 0; i < bytes.size() && i < int(frame.size()); ++i)
        frame[i] = static_cast<uint8_t>(bytes[i]);
    return frame;
}
} // namespace

// Qt Test runs a slot once for each row its _data twin adds, so every row starts with its own
// SharedState or FakeCommControl and nothing carries over between rows.
class TestFrame : public QObject {
    Q_OBJECT
private slots:
    void crcCheckValue();
    void crcCoversIndexesUpToJ_data();
    void crcCoversIndexesUpToJ();
    void requestFrames_data();
    void requestFrames();
    void formatHex_data();
    void formatHex();
    void formatHexAlwaysTwoUpperCaseDigits();
    void receiveSideResetSkipsFailingStep_data();
    void receiveSideResetSkipsFailingStep();
    void resetDropsLateReplyBeforeItIsReceived();
    void readReplyLength_data();
    void readReplyLength();
};

// 0x4B37 is the published CRC-16/MODBUS check value for these nine digits, so both routes are tied
// to the standard and not just to each other.
void TestFrame::crcCheckValue() {
    const QByteArray digits("123456789");
    const auto* data = reinterpret_cast<const uint8_t*>(digits.constData());
    QCOMPARE(crc16Modbus(data, 9), uint16_t(0x4B37));

    SharedState state;
    // The last argument is the index of the last byte covered, not a count: 8 takes in all nine
    // digits. The result 0x4B37 is then split, 0x37 into HiByte and 0x4B into LoByte.
    Crc16(state, data, 9, 8);
    QCOMPARE(state.HiByte, 0x37);
    QCOMPARE(state.LoByte, uint8_t(0x4B));
}

// The bytes covered are j + 1, held between 0 and the frame's 8: j 5 gives the six bytes before
// the CRC, j 20 gives 8 and j -1 gives 0.
void TestFrame::crcCoversIndexesUpToJ_data() {
    QTest::addColumn<int>("j");
    QTest::addColumn<int>("covered");
    QTest::newRow("j 5 covers 6 bytes") << 5 << 6;
    QTest::newRow("j 0 covers 1 byte") << 0 << 1;
    QTest::newRow("j 7 covers the whole frame") << 7 << 8;
    QTest::newRow("j past the end stops at the end") << 20 << 8;
    QTest::newRow("j negative covers nothing") << -1 << 0;
}

void TestFrame::crcCoversIndexesUpToJ() {
    QFETCH(int, j);
    QFETCH(int, covered);
    const Frame frame = frameFromHex("01 03 00 00 00 02 C4 0B");
    const uint16_t expected = crc16Modbus(frame.data(), std::size_t(covered));
    SharedState state;
    // No CRC byte equals -1, so a Crc16 that left HiByte untouched would fail, even on the row
    // that covers no bytes.
    state.HiByte = -1;
    Crc16(state, frame, int16_t(j));
    QCOMPARE(state.HiByte, int32_t(expected & 0xFF));
    QCOMPARE(state.LoByte, uint8_t(expected >> 8));
}

void TestFrame::requestFrames_data() {
    QTest::addColumn<QByteArray>("head"); // bytes 0..5
    QTest::addColumn<QString>("text");    // the whole frame as sent and shown
    auto row = [](const char* name, const char* head, const char* text) {
        QTest::newRow(name) << QByteArray::fromHex(head) << QString::fromLatin1(text);
    };
    // Each text ends in a space, as every byte is shown as two digits and a space. Here the CRC is
    // 0x0BC4, so C4 comes before 0B.
    row("query, window defaults", "01 03 00 00 00 02", "01 03 00 00 00 02 C4 0B ");
    row("query, address 2", "02 03 00 00 00 02", "02 03 00 00 00 02 C4 38 ");
    row("query, one register", "01 03 00 00 00 01", "01 03 00 00 00 01 84 0A ");
    row("parameter read row 1, address 2", "02 03 00 05 00 01", "02 03 00 05 00 01 94 38 ");
    row("parameter read row 1, address 1", "01 03 00 05 00 01", "01 03 00 05 00 01 94 0B ");
    row("parameter write row 0, 10000", "02 06 0A 04 27 10", "02 06 0A 04 27 10 D1 DC ");
    row("parameter write row 1, 700", "02 06 0A 05 02 BC", "02 06 0A 05 02 BC 9A F1 ");
    row("parameter write row 2, 65535", "02 06 0A 06 FF FF", "02 06 0A 06 FF FF 6B 90 ");
    row("address read", "FA 25 02 00 00 01", "FA 25 02 00 00 01 99 FE ");
    row("address change 1 to 2", "01 06 0B 00 00 02", "01 06 0B 00 00 02 0A 2F ");
    row("address change 250 to 1", "FA 06 0B 00 00 01", "FA 06 0B 00 00 01 5F A5 ");
}

// Four routes must give the same eight bytes: fillCrc on a head laid out by hand, buildRequest,
// requestHead followed by fillCrc, and requestFrame.
void TestFrame::requestFrames() {
    QFETCH(QByteArray, head);
    QFETCH(QString, text);
    const QByteArray expected = QByteArray::fromHex(text.toLatin1());
    QCOMPARE(expected.size(), 8);

    Frame frame{};
    for (int i = 0; i < 6; ++i)
        frame[i] = static_cast<uint8_t>(head[i]);
    SharedState state;
    // Takes the CRC over bytes 0 to 5, writes it into bytes 6 and 7 and leaves both halves in the
    // state.
    fillCrc(state, frame);

    QCOMPARE(QByteArray(reinterpret_cast<const char*>(frame.data()), 8), expected);
    // The low-order CRC byte travels first and is the one kept in HiByte.
    QCOMPARE(state.HiByte, int32_t(uint8_t(expected[6])));
    QCOMPARE(state.LoByte, uint8_t(expected[7]));

    // The one builder gives the same frame from the request's fields.
    const auto u8 = [&](int i) { return uint8_t(head[i]); };
    // Each byte passes through uint8_t before the shift: where char is signed, a low byte of FF
    // would otherwise widen to -1 and overwrite the high byte. For the row ending 27 10 the last
    // field is 0x27 << 8 | 0x10, that is 10000.
    const Frame built =
        buildRequest(u8(0), u8(1), uint16_t(u8(2) << 8 | u8(3)), uint16_t(u8(4) << 8 | u8(5)));
    QCOMPARE(frameBytes(built), expected);
    // Its head carries no CRC; the window's own step puts the same one on.
    Frame headOnly =
        requestHead(u8(0), u8(1), uint16_t(u8(2) << 8 | u8(3)), uint16_t(u8(4) << 8 | u8(5)));
    QCOMPARE(frameBytes(headOnly), expected.left(6) + QByteArray(2, '\0'));
    // A fresh state, so the comparison below can't pass on values left by the first fillCrc.
    SharedState fromHead;
    fillCrc(fromHead, headOnly);
    QCOMPARE(frameBytes(headOnly), expected);
    QCOMPARE(fromHead.HiByte, state.HiByte);
    QCOMPARE(fromHead.LoByte, state.LoByte);
    QCOMPARE(requestFrame(u8(0), u8(1), uint16_t(u8(2) << 8 | u8(3)), uint16_t(u8(4) << 8 | u8(5))),
             expected);

    const QString shown = sentFrameText(frame);
    QCOMPARE(shown, text);
    // Eight bytes at three characters each, the trailing space included.
    QCOMPARE(shown.size(), 24);
    QVERIFY(shown.endsWith(QLatin1Char(' ')));
}

void TestFrame::formatHex_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "00";
    QTest::newRow("10") << 10 << "0A";
    QTest::newRow("15") << 15 << "0F";
    QTest::newRow("16") << 16 << "10";
    QTest::newRow("171") << 171 << "AB";
    QTest::newRow("255") << 255 << "FF";
}

void TestFrame::formatHex() {
    QFETCH(int, value);
    QFETCH(QString, text);
    QCOMPARE(FormatHex(uint8_t(value)), text);
}

void TestFrame::formatHexAlwaysTwoUpperCaseDigits() {
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end.
    for (int v = 0; v < 256; ++v) {
        const QString text = FormatHex(uint8_t(v));
        QCOMPARE(text.size(), 2);
        QCOMPARE(text, text.toUpper());
        bool ok = false;
        QCOMPARE(text.toInt(&ok, 16), v);
        QVERIFY(ok);
    }
}

void TestFrame::receiveSideResetSkipsFailingStep_data() {
    QTest::addColumn<QString>("failing");
    QTest::newRow("nothing fails") << QString();
    QTest::newRow("InBufferCount") << "InBufferCount";
    QTest::newRow("RThreshold") << "RThreshold";
}

void TestFrame::receiveSideResetSkipsFailingStep() {
    QFETCH(QString, failing);
    FakeCommControl port;
    // Nine is more than the two bytes received, and not zero, so a threshold the reset failed to
    // clear can be told from a cleared one.
    port.setRThreshold(9);
    port.receive(QByteArray::fromHex("02 03"));
    port.failing << failing;

    receiveSideReset(port);

    // A failing step keeps none of the others from taking effect: what waited is dropped,
    // and the threshold is disarmed.
    QCOMPARE(port.buffered().isEmpty(), failing != "InBufferCount");
    // With RThreshold failing, the 9 stays though the buffer is emptied; with InBufferCount
    // failing, 02 03 stays though the threshold falls to 0.
    QCOMPARE(port.receiveThreshold(), int16_t(failing == "RThreshold" ? 9 : 0));
}

void TestFrame::resetDropsLateReplyBeforeItIsReceived() {
    FakeCommControl port;
    port.setRThreshold(1);
    QSignalSpy events(&port, &CommControl::onComm);
    // A late reply to an earlier request arrives; its event is already on its way.
    port.receive(QByteArray::fromHex("01 03 04 01 F4 00 00"));
    // Runs before the event loop gets a turn, so the event for the seven bytes is still
    // undelivered when they are dropped.
    receiveSideReset(port);
    // A further byte now has no threshold to trigger.
    port.receive(QByteArray::fromHex("55"));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // The spy was attached before the first byte came, so a zero here covers the late reply as
    // well as the further byte.
    QCOMPARE(events.count(), 0);
    QCOMPARE(port.buffered(), QByteArray::fromHex("55"));
}

// A reply is five fixed bytes (address, function, byte count, two of CRC) plus two per register: 2
// registers give 9. Only byte 5 is counted, so 01 02 also gives 9, not the 521 of 258 registers.
void TestFrame::readReplyLength_data() {
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int>("length");
    QTest::newRow("one register") << QByteArray::fromHex("01 03 00 00 00 01") << 7;
    QTest::newRow("two registers") << QByteArray::fromHex("01 03 00 00 00 02") << 9;
    QTest::newRow("seven registers") << QByteArray::fromHex("01 03 00 00 00 07") << 19;
    QTest::newRow("byte 4 does not count") << QByteArray::fromHex("01 03 00 00 01 02") << 9;
    QTest::newRow("255 registers") << QByteArray::fromHex("01 03 00 00 00 FF") << 515;
}

void TestFrame::readReplyLength() {
    QFETCH(QByteArray, head);
    QFETCH(int, length);
    Frame frame{};
    for (int i = 0; i < 6; ++i)
        frame[i] = static_cast<uint8_t>(head[i]);
    // The leading :: is needed: inside the class the plain name finds this test slot, which takes
    // no arguments.
    QCOMPARE(::readReplyLength(frame), int16_t(length));
}

// Gives the tests a QCoreApplication, which processEvents needs, without requiring a display.
QTEST_GUILESS_MAIN(TestFrame)
#include "test_frame.moc"
