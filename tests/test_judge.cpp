// Judging replies against the request they answer: every verdict, every exception code,
// stray bytes around a good frame, torn buffers, the address requests and a write's echo.
#include "judge.h"
#include "protocol.h"

#include <QTest>

// Feeds request and reply byte strings to the CRC, shape and judging functions and compares what
// comes back with hand-written tables. Qt Test fills a table from each slot ending in _data, then
// runs the slot of the same base name once per row. Literal frames pin the CRC to known bytes
// first, so the many frames built with withCrc elsewhere rest on something checked. The expected
// shape of a reply is tested on its own, and the judging test then leans on it. The metatype
// declarations let the two enums travel through table columns.
Q_DECLARE_METATYPE(Verdict)
Q_DECLARE_METATYPE(RequestKind)

namespace {

// fromHex skips characters that are not hex digits, so the frames can be spaced byte by byte.
QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// A frame with its CRC computed here, never typed.
QByteArray framed(const char* body) {
    return withCrc(hex(body));
}

using Registers = QList<quint16>;

// The requests replies are judged against.
const QByteArray kRead = hex("01 03 00 00 00 02 C4 0B"); // two registers from address 1
// 0x2710 is 10000, sent high byte first to register 0x0A04.
const QByteArray kWrite = framed("01 06 0A 04 27 10");   // 10000 to the scale factor
const QByteArray kAddressRead = framed("FA 25 02 00 00 01");
// Same function 06 as kWrite; the register, 0x0B00 instead of 0x0A04, is what makes this an
// address change with a shorter reply.
const QByteArray kAddressChange = framed("01 06 0B 00 00 05");

} // namespace

class TestJudge : public QObject {
    Q_OBJECT
private slots:
    void frameCrc_data();
    void frameCrc();
    void withCrcAppendsLowByteFirst();
    void expectedKind_data();
    void expectedKind();
    void judged_data();
    void judged();
    void tornBuffersAreNeverOk_data();
    void tornBuffersAreNeverOk();
    void exceptionMeaning_data();
    void exceptionMeaning();
};

void TestJudge::frameCrc_data() {
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("ok");
    QTest::newRow("read request to 1") << hex("01 03 00 00 00 02 C4 0B") << true;
    QTest::newRow("read request to 2") << hex("02 03 00 00 00 02 C4 38") << true;
    QTest::newRow("exception reply") << hex("01 83 02 C0 F1") << true;
    QTest::newRow("read reply 02AC") << hex("01 03 04 02 AC 00 00 3B AA") << true;
    QTest::newRow("read reply 02A2") << hex("01 03 04 02 A2 00 00 5A 69") << true;
    // The CRC goes out low byte first, so the right bytes in the other order must fail.
    QTest::newRow("CRC bytes swapped") << hex("01 03 00 00 00 02 0B C4") << false;
    QTest::newRow("one bit off in the body") << hex("01 03 00 00 00 03 C4 0B") << false;
    QTest::newRow("guessed CRC") << hex("01 03 04 02 B2 00 00 FA 1F") << false;
    // FF FF is what withCrc gives for an empty body, so the sum alone would accept these two
    // bytes; the length has to rule them out.
    QTest::newRow("CRC of an empty body is no frame") << hex("FF FF") << false;
    QTest::newRow("one byte") << hex("01") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestJudge::frameCrc() {
    QFETCH(QByteArray, frame);
    QFETCH(bool, ok);
    QCOMPARE(frameCrcOk(frame), ok);
    // withCrc agrees: a frame is good exactly when its body with a fresh CRC gives it back.
    if (frame.size() >= 3) QCOMPARE(withCrc(frame.chopped(2)) == frame, ok);
}

void TestJudge::withCrcAppendsLowByteFirst() {
    QCOMPARE(withCrc(hex("01 03 00 00 00 02")), hex("01 03 00 00 00 02 C4 0B"));
    // The body of the "guessed CRC" row above, here with its real CRC, 5B AC in place of FA 1F.
    QCOMPARE(withCrc(hex("01 03 04 02 B2 00 00")), hex("01 03 04 02 B2 00 00 5B AC"));
    QCOMPARE(withCrc(QByteArray()), hex("FF FF"));
    QVERIFY(frameCrcOk(withCrc(hex("FA 25 01 23"))));
    // Requests: both words high byte first, whatever their size.
    QCOMPARE(requestFrame(1, 0x03, 0x0000, 2), hex("01 03 00 00 00 02 C4 0B"));
    QCOMPARE(requestFrame(0xFA, 0x25, 0x0200, 1), withCrc(hex("FA 25 02 00 00 01")));
    // 0xFF9C is -100 as a signed 16-bit value; it must go out as the two bytes FF 9C with nothing
    // lost or widened.
    QCOMPARE(requestFrame(0x7B, 0x06, 0x0A05, 0xFF9C), withCrc(hex("7B 06 0A 05 FF 9C")));
}

// The length is that of the whole reply, CRC included. A read takes address, function and byte
// count, two bytes per register, then the CRC: 5 + 2 * 2 = 9 for two registers and 5 + 2 * 7 = 19
// for seven.
void TestJudge::expectedKind_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<RequestKind>("kind");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("checkAddress");
    QTest::newRow("read of 2") << kRead << RequestKind::Read << 9 << true;
    QTest::newRow("read of 7") << framed("02 04 00 00 00 07") << RequestKind::Read << 19 << true;
    QTest::newRow("write") << kWrite << RequestKind::Write << 8 << true;
    // Six bytes, not the eight of an ordinary write's echo, and the address goes unchecked because
    // the sensor may answer from its old or its new one.
    QTest::newRow("address change") << kAddressChange << RequestKind::AddressChange << 6 << false;
    QTest::newRow("address read") << kAddressRead << RequestKind::AddressRead << 6 << false;
    QTest::newRow("no request") << QByteArray() << RequestKind::None << 0 << true;
}

void TestJudge::expectedKind() {
    QFETCH(QByteArray, request);
    QFETCH(RequestKind, kind);
    QFETCH(int, length);
    QFETCH(bool, checkAddress);
    const ReplyShape shape = expectedReply(request);
    QCOMPARE(int(shape.kind), int(kind));
    QCOMPARE(shape.length, length);
    QCOMPARE(shape.checkAddress, checkAddress);
}

// In these rows registers are filled only for Ok and the code is nonzero only for Exception. Stray
// bytes are counted only around a frame that was accepted, so the other verdicts expect 0 even
// when junk was present.
void TestJudge::judged_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<Verdict>("verdict");
    QTest::addColumn<int>("exceptionCode");
    QTest::addColumn<Registers>("registers");
    QTest::addColumn<int>("strayBytes");
    const Registers none;

    // Reads answered as asked.
    QTest::newRow("read, literal frame") << kRead << hex("01 03 04 02 A2 00 00 5A 69")
                                         << Verdict::Ok << 0 << Registers{0x02A2, 0} << 0;
    QTest::newRow("read, built frame") << kRead << framed("01 03 04 FF FF 12 34") << Verdict::Ok
                                       << 0 << Registers{0xFFFF, 0x1234} << 0;
    // Byte count 0E is 14, two for each of seven registers. 0xB18E must read as 45454; a signed
    // 16-bit value would come out negative.
    QTest::newRow("seven registers from address 2")
        << framed("02 03 00 00 00 07")
        << framed("02 03 0E 01 F4 00 00 09 C4 00 00 B1 8E 00 00 27 10") << Verdict::Ok << 0
        << Registers{500, 0, 2500, 0, 45454, 0, 10000} << 0;
    QTest::newRow("input registers, function 4")
        << framed("01 04 00 04 00 01") << framed("01 04 02 01 F4") << Verdict::Ok << 0
        << Registers{500} << 0;
    QTest::newRow("stray bytes before a good frame")
        << kRead << hex("FF 00 A5") + framed("01 03 04 02 AC 00 00") << Verdict::Ok << 0
        << Registers{0x02AC, 0} << 3;
    QTest::newRow("a trailing byte after a good frame")
        << kRead << framed("01 03 04 02 AC 00 00") + hex("01") << Verdict::Ok << 0
        << Registers{0x02AC, 0} << 1;
    // One byte before and three after make 4. The three after look like the start of another reply
    // and must not disturb the whole one.
    QTest::newRow("stray bytes on both sides")
        << kRead << hex("00") + framed("01 03 04 00 07 00 08") + hex("01 03 04") << Verdict::Ok << 0
        << Registers{7, 8} << 4;
    QTest::newRow("nothing") << kRead << QByteArray() << Verdict::NoReply << 0 << none << 0;

    // Exception replies, every code the sensor may give.
    QTest::newRow("exception 02, literal")
        << kRead << hex("01 83 02 C0 F1") << Verdict::Exception << 0x02 << none << 0;
    // 07 and 09 are skipped, as they have no meaning in the table of exceptionMeaning_data.
    for (const int code : {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x08, 0x0A, 0x0B}) {
        QTest::addRow("exception %02X", code) << kRead << withCrc(hex("01 83") + char(code))
                                              << Verdict::Exception << code << none << 0;
    }
    // An exception reply carries the request's function with the top bit set: 0x06 becomes 0x86,
    // as 0x03 becomes 0x83.
    QTest::newRow("exception to a write")
        << kWrite << framed("01 86 03") << Verdict::Exception << 0x03 << none << 0;
    QTest::newRow("exception after a stray byte")
        << kRead << hex("00") + framed("01 83 06") << Verdict::Exception << 0x06 << none << 1;
    // The code stays 0: a code from a frame that fails its CRC is not passed on.
    QTest::newRow("exception with a bad CRC")
        << kRead << hex("01 83 02 C0 F0") << Verdict::BadCrc << 0 << none << 0;
    QTest::newRow("exception from another address")
        << kRead << framed("02 83 02") << Verdict::WrongAddress << 0 << none << 0;
    // 0x84 is the exception form of function 4, while the request used function 3.
    QTest::newRow("exception for another function")
        << kRead << framed("01 84 02") << Verdict::WrongFunction << 0 << none << 0;
    QTest::newRow("exception without its CRC")
        << kRead << hex("01 83 02") << Verdict::Incomplete << 0 << none << 0;

    // Reads answered otherwise.
    QTest::newRow("read, CRC bytes swapped")
        << kRead << hex("01 03 04 02 AC 00 00 AA 3B") << Verdict::BadCrc << 0 << none << 0;
    QTest::newRow("read, a data bit flipped")
        << kRead << hex("01 03 04 02 AD 00 00 3B AA") << Verdict::BadCrc << 0 << none << 0;
    QTest::newRow("read answered from another address")
        << kRead << framed("02 03 04 02 AC 00 00") << Verdict::WrongAddress << 0 << none << 0;
    QTest::newRow("read answered with function 4")
        << kRead << framed("01 04 04 02 AC 00 00") << Verdict::WrongFunction << 0 << none << 0;
    QTest::newRow("byte count 06, whole frame, good CRC")
        << kRead << framed("01 03 06 02 AC 00 00 00 00") << Verdict::WrongLength << 0 << none << 0;
    // Two registers need a byte count of 04, so 06 is already wrong however many bytes follow;
    // hence WrongLength and not Incomplete.
    QTest::newRow("byte count 06, cut short")
        << kRead << hex("01 03 06 02 AC 00 00") << Verdict::WrongLength << 0 << none << 0;
    // Four data bytes make this 9 bytes long, exactly the length expected, and the CRC is good.
    // Only comparing the byte count itself catches it.
    QTest::newRow("byte count 06, as long as the frame asked for")
        << kRead << framed("01 03 06 02 AC 00 00") << Verdict::WrongLength << 0 << none << 0;
    QTest::newRow("byte count 02, good CRC")
        << kRead << framed("01 03 02 02 AC") << Verdict::WrongLength << 0 << none << 0;
    // This row and the next three are beginnings of a proper 9-byte reply, cut at 1, 2, 4 and 8
    // bytes. Nothing in them is wrong yet, so they are Incomplete.
    QTest::newRow("one byte") << kRead << hex("01") << Verdict::Incomplete << 0 << none << 0;
    QTest::newRow("address and function only")
        << kRead << hex("01 03") << Verdict::Incomplete << 0 << none << 0;
    QTest::newRow("high byte of the first register")
        << kRead << hex("01 03 04 02") << Verdict::Incomplete << 0 << none << 0;
    QTest::newRow("last CRC byte missing")
        << kRead << hex("01 03 04 02 AC 00 00 3B") << Verdict::Incomplete << 0 << none << 0;

    // A write is answered by its echo.
    QTest::newRow("echo, all eight bytes")
        << kWrite << kWrite << Verdict::Ok << 0 << Registers{10000} << 0;
    QTest::newRow("echo, six bytes without its CRC")
        << kWrite << kWrite.left(6) << Verdict::Incomplete << 0 << none << 0;
    QTest::newRow("echo and a trailing byte")
        << kWrite << kWrite + hex("00") << Verdict::Ok << 0 << Registers{10000} << 1;
    // Inverting the first CRC byte guarantees a mismatch. Seven bytes that depart from the echo
    // are WrongEcho, whereas the six matching bytes above are merely Incomplete.
    QTest::newRow("echo, seven bytes with a wrong CRC byte")
        << kWrite << kWrite.left(6) + char(~kWrite.at(6)) << Verdict::WrongEcho << 0 << none << 0;
    QTest::newRow("echo of another value, six bytes")
        << kWrite << hex("01 06 0A 04 27 11") << Verdict::WrongEcho << 0 << none << 0;
    QTest::newRow("echo of another value, good CRC")
        << kWrite << framed("01 06 0A 04 27 11") << Verdict::WrongEcho << 0 << none << 0;
    QTest::newRow("echo of another register")
        << kWrite << framed("01 06 0A 05 27 10") << Verdict::WrongEcho << 0 << none << 0;
    // All eight bytes are there and the body matches, so the fault lies in the CRC and not in the
    // echo.
    QTest::newRow("echo with a bad CRC")
        << kWrite << hex("01 06 0A 04 27 10 D1 EE") << Verdict::BadCrc << 0 << none << 0;
    // This differs from the echo too, but the address takes precedence over WrongEcho.
    QTest::newRow("echo from another address")
        << kWrite << framed("02 06 0A 04 27 10") << Verdict::WrongAddress << 0 << none << 0;
    QTest::newRow("echo, four bytes")
        << kWrite << kWrite.left(4) << Verdict::Incomplete << 0 << none << 0;
    // The stray byte means the buffer no longer begins like the echo, and no whole frame is in it,
    // so it is BadCrc and not Incomplete.
    QTest::newRow("echo head after a stray byte")
        << kWrite << hex("00") + kWrite.left(6) << Verdict::BadCrc << 0 << none << 0;

    // The address requests: any bus address may answer.
    QTest::newRow("address read from 250")
        << kAddressRead << framed("FA 25 01 23") << Verdict::Ok << 0 << Registers{0x23} << 0;
    QTest::newRow("address read answered from 1")
        << kAddressRead << framed("01 25 01 23") << Verdict::Ok << 0 << Registers{0x23} << 0;
    QTest::newRow("address read, bad CRC")
        << kAddressRead << hex("FA 25 01 23 00 00") << Verdict::BadCrc << 0 << none << 0;
    QTest::newRow("address read, four bytes")
        << kAddressRead << hex("FA 25 01 23") << Verdict::Incomplete << 0 << none << 0;
    // The address is free here, but the function must still match.
    QTest::newRow("address read answered with function 3")
        << kAddressRead << framed("FA 03 01 23") << Verdict::WrongFunction << 0 << none << 0;
    // Again only the low byte counts: 01 05 gives 5, not 261. The next row has the same answer
    // coming from address 5, the one just set.
    QTest::newRow("address change answered from the old address")
        << kAddressChange << framed("01 06 01 05") << Verdict::Ok << 0 << Registers{5} << 0;
    QTest::newRow("address change answered from the new address")
        << kAddressChange << framed("05 06 01 05") << Verdict::Ok << 0 << Registers{5} << 0;
    QTest::newRow("address change, bad CRC")
        << kAddressChange << hex("01 06 01 05 00 00") << Verdict::BadCrc << 0 << none << 0;
    QTest::newRow("address change, exception")
        << kAddressChange << framed("01 86 03") << Verdict::Exception << 0x03 << none << 0;
}

void TestJudge::judged() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(Verdict, verdict);
    QFETCH(int, exceptionCode);
    QFETCH(Registers, registers);
    QFETCH(int, strayBytes);
    // Guards the table itself: a mistyped request would otherwise show up as a puzzling verdict.
    QVERIFY(frameCrcOk(request));

    const Reading reading = judgeReply(request, reply);
    // Compared as text so that a failure names both verdicts.
    QCOMPARE(verdictKey(reading.verdict), verdictKey(verdict));
    QCOMPARE(reading.ok(), verdict == Verdict::Ok);
    QCOMPARE(int(reading.exceptionCode), exceptionCode);
    QCOMPARE(reading.registers, registers);
    QCOMPARE(reading.strayBytes, strayBytes);
    // Kind and start register come from the request, so they must be set even when the reply is
    // empty or rejected.
    QCOMPARE(int(reading.kind), int(expectedReply(request).kind));
    QCOMPARE(reading.startRegister, expectedReply(request).startRegister);
}

void TestJudge::tornBuffersAreNeverOk_data() {
    // Replies to kRead that straddle a poll tick: the tail of one reply and the head of
    // the next in one buffer, or one reply missing its first byte.
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("tail, then head of the next") << hex("04 02 AC 00 00 3B AA 01 03 04 02 AA");
    // Four bytes of one reply and five of the next add up to 9, the length a whole reply would
    // have. The two rows below also come to 9, so length alone cannot tell these from an answer.
    QTest::newRow("CRC tail, then head of the next") << hex("00 00 5A 69 01 03 04 02 AA");
    QTest::newRow("first byte missing, 02AC") << hex("03 04 02 AC 00 00 3B AA 01");
    QTest::newRow("first byte missing, 02A2") << hex("03 04 02 A2 00 00 5A 69 01");
}

void TestJudge::tornBuffersAreNeverOk() {
    QFETCH(QByteArray, reply);
    const Reading reading = judgeReply(kRead, reply);
    // The exact verdict is left open; what matters is that no values, no exception and no silence
    // are reported, since bytes did arrive.
    QVERIFY2(!reading.ok(), qPrintable(verdictKey(reading.verdict)));
    QVERIFY(reading.verdict != Verdict::Exception);
    QVERIFY(reading.verdict != Verdict::NoReply);
    QVERIFY(reading.registers.isEmpty());
}

void TestJudge::exceptionMeaning_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("meaning");
    QTest::addColumn<QString>("key"); // the command line's words
    QTest::newRow("01") << 0x01 << QStringLiteral("非法功能") << "illegal function";
    QTest::newRow("02") << 0x02 << QStringLiteral("非法数据地址") << "illegal data address";
    QTest::newRow("03") << 0x03 << QStringLiteral("非法数据值") << "illegal data value";
    QTest::newRow("04") << 0x04 << QStringLiteral("从站设备故障") << "server device failure";
    QTest::newRow("05") << 0x05 << QStringLiteral("确认") << "acknowledge";
    QTest::newRow("06") << 0x06 << QStringLiteral("从站设备忙") << "server device busy";
    QTest::newRow("08") << 0x08 << QStringLiteral("存储奇偶性差错") << "memory parity error";
    QTest::newRow("0A") << 0x0A << QStringLiteral("网关路径不可用") << "gateway path unavailable";
    QTest::newRow("0B") << 0x0B << QStringLiteral("网关目标设备无响应")
                        << "gateway target device failed to respond";
    // Codes without a meaning give empty strings: 00, the gaps at 07 and 09, 0C just past the last
    // known code, and FF, the largest a byte holds.
    QTest::newRow("00 has none") << 0x00 << QString() << QString();
    QTest::newRow("07 has none") << 0x07 << QString() << QString();
    QTest::newRow("09 has none") << 0x09 << QString() << QString();
    QTest::newRow("0C has none") << 0x0C << QString() << QString();
    QTest::newRow("FF has none") << 0xFF << QString() << QString();
}

void TestJudge::exceptionMeaning() {
    QFETCH(int, code);
    QFETCH(QString, meaning);
    QFETCH(QString, key);
    QCOMPARE(modbus::exceptionMeaning(uint8_t(code)), meaning);
    QCOMPARE(modbus::exceptionKey(uint8_t(code)), key);
    // The label the window and the monitor show: the code in hex, then the meaning if any.
    const QString hexCode = QString::number(code, 16).rightJustified(2, QLatin1Char('0')).toUpper();
    // Code 0x0A goes from "a" to "0a" to "0A" before its meaning is added; 0x07 has none, so its
    // label is just "07" with no trailing space.
    QCOMPARE(modbus::exceptionLabel(uint8_t(code)),
             meaning.isEmpty() ? hexCode : hexCode + QLatin1Char(' ') + meaning);
    // The judge hands the code on as it came.
    const Reading reading = judgeReply(kRead, withCrc(hex("01 83") + char(code)));
    // Holds for the codes without a meaning as well: 00 is still an exception, and FF must come
    // back as 255, not -1.
    QCOMPARE(reading.verdict == Verdict::Exception, true);
    QCOMPARE(int(reading.exceptionCode), code);
}

// Runs on a QCoreApplication, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestJudge)
#include "test_judge.moc"
