// Reply decoding into the value, parameter and address displays. Every reply goes through
// the judge first, with the request the window would have sent for it: a reply that is
// short, truncated, corrupt or otherwise not what the request asked for shows nothing.
#include "decodereply.h"
#include "fakecontrols.h"
#include "judge.h"
#include "numericentry.h"
#include "protocol.h"

#include <QLocale>
#include <QTest>

namespace {
constexpr QRgb kBlack = qRgb(0, 0, 0);
const char* const kUnset = "-"; // a text no decoder ever writes

// fromHex skips characters that are not hex digits, so the bytes can be written with spaces
// between them.
QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// A reply as the sensor sends it: the bytes and their CRC.
QByteArray framed(const char* body) {
    return withCrc(hex(body));
}

// The register read a query sends for `count` registers from `address`.
QByteArray queryRequest(uint8_t address, uint8_t count) {
    // Only the low bytes of the start and the count are filled in or left at 0, so the read starts
    // at register 0 and asks for at most 255 registers. The CRC comes last because it covers the
    // patched bytes.
    QByteArray body = hex("00 03 00 00 00 00");
    body[0] = char(address);
    body[5] = char(count);
    return withCrc(body);
}

// The one-register read of parameter row `row`: register 4 + row (rows 0, 1, 2 are 4, 5, 6;
// any other row reads a register no box of the window shows).
QByteArray paramRequest(uint8_t address, int row) {
    QByteArray body = hex("00 03 00 00 00 01");
    // The cast wraps for rows out of range, so such rows still give a well-formed request: row -1
    // reads register 3, and row -32768 gives 4 - 32768, which wraps to 32772, or 0x8004.
    const uint16_t reg = uint16_t(modbus::RegParamRead + row);
    body[0] = char(address);
    body[2] = char(reg >> 8);
    body[3] = char(reg & 0xFF);
    return withCrc(body);
}

const QByteArray kAddressRead = framed("FA 25 02 00 00 01");
// Address 1 is told to take address 2.
const QByteArray kAddressChange = framed("01 06 0B 00 00 02");

// The seven-register reply: registers 0, 2, 4, 6 hold 500, 2500, 45454 and 10000.
const QByteArray kSeven = framed("02 03 0E 01 F4 00 00 09 C4 00 00 B1 8E 00 00 27 10");
// Has to agree with kSeven: the same address 2, and 7 registers for its byte count 0E, which is 14
// bytes.
const QByteArray kSevenRequest = queryRequest(2, 7);

// A decoding fixture whose displays start from a text no decoder writes, so that every
// write shows, "0" included.
struct Window {
    // The command kind is set here because both the decoder and windowTransaction take it from the
    // form's state. A test may change it later to reuse the window.
    explicit Window(int16_t cmdType) {
        f.form.state.CmdType = cmdType;
        for (auto& box : f.txtValue)
            box.setText(kUnset);
        for (auto& box : f.txtsetValue)
            box.setText(kUnset);
        f.txtSetID[0].setText(kUnset);
        f.txtSetID[1].setText(kUnset);
        f.txtStationID.setText(kUnset);
    }
    QStringList values() const {
        QStringList out;
        for (const auto& box : f.txtValue)
            out << box.text();
        return out;
    }
    // Bit n set: txtValue(n) was coloured (and then only black).
    int coloured() const {
        // Box n adds 1 << n, so boxes 0, 2 and 3 give 1 + 4 + 8 = 0b1101. A colour other than
        // black gives -1, which equals no expected mask, as those run from 0 to 15.
        int mask = 0;
        for (int n = 0; n < 4; ++n) {
            if (f.txtValue[n].colorSet) {
                mask |= 1 << n;
                if (f.txtValue[n].color() != kBlack) return -1;
            }
        }
        return mask;
    }
    QStringList params() const {
        return {f.txtsetValue[0].text(), f.txtsetValue[1].text(), f.txtsetValue[2].text()};
    }
    FakeForm f;
};

// A reply of 0xFF data bytes, all of them present, register r holding r + 1, and a good CRC.
QByteArray fullReplyFor255() {
    QByteArray reply = hex("01 03 FF");
    // 128 registers make 256 data bytes, one more than the byte count FF can claim. The truncate
    // below cuts the low byte of the last register, so the data ends in half a register.
    for (int r = 0; r < 128; ++r) {
        reply += char((r + 1) >> 8);
        reply += char((r + 1) & 0xFF);
    }
    reply.truncate(3 + 255);
    return withCrc(reply);
}

// The window's transaction of a request and its reply: judged by the line, with the purpose
// the handler sent the request with.
Transaction windowTransaction(const Form& form, const QByteArray& request, const Reading& reading) {
    // The purpose is worked out from the command kind the form holds at the time of this call, so
    // a test must set CmdType first.
    Transaction t;
    t.request = request;
    t.reading = reading;
    t.origin = Origin::Operator;
    t.purpose = handlerPurpose(form.state.CmdType, request);
    return t;
}

// A query goes out with the start register its entry field holds (byte 0 when it holds no
// byte), as the window sends it; the reply is judged against that request and decoded.
void decode(Form& form, const QByteArray& request, const QByteArray& reply) {
    QByteArray sent = request;
    // Only a query with a start field has its request rewritten. The old CRC is cut off with
    // left(6), the start goes into bytes 2 and 3, and a new CRC is added. Other requests go to the
    // judge as they were given.
    if (form.state.CmdType == Query && form.ui.txtStartID) {
        sent = request.left(6);
        sent[2] = 0;
        // An entry that is no byte falls back to 0, so the request stays well-formed whatever the
        // field holds.
        sent[3] = char(EntryByte(form.ui.txtStartID->text()).value_or(0));
        sent = withCrc(sent);
    }
    // DecodeReply is called for refused readings too: keeping them off the displays is its job,
    // not this helper's.
    DecodeReply(form, windowTransaction(form, sent, judgeReply(sent, reply)));
}
} // namespace

// Qt Test runs a slot once for each row of the _data slot with the same name, and calls cleanup()
// after each run.
class TestDecodeReply : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void query_data();
    void query();
    void queryPlacedByTheRequestNotTheFieldNow();
    void queryMissingBoxIsSkipped();
    void queryUnderOtherLocales_data();
    void queryUnderOtherLocales();
    void paramRead_data();
    void paramRead();
    void address_data();
    void address();
    void otherKindsDecodeNothing_data();
    void otherKindsDecodeNothing();
    void readingOfAnotherKindDecodesNothing_data();
    void readingOfAnotherKindDecodesNothing();
};

// Undoes the default locale set by queryUnderOtherLocales. It runs even when that test fails half
// way, so a decimal comma cannot leak into the tests after it.
void TestDecodeReply::cleanup() {
    QLocale::setDefault(QLocale::c());
}

void TestDecodeReply::query_data() {
    QTest::addColumn<QString>("startID");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<int>("coloured");
    const QString u = kUnset;
    // Four untouched boxes. A refused reply must leave the colours alone as well, hence the mask 0
    // beside it in the refused rows.
    const QStringList nothing{u, u, u, u};
    const QByteArray two = queryRequest(2, 2);

    QTest::newRow("defaults, second register ignored")
        << "0" << two << hex("02 03 04 01 F4 00 00 89 3D") << QStringList{"500", u, u, u} << 0b0001;
    // Every second register of the reply has a box, each with its own scale: 500 as it is, 2500 /
    // 100 = 25.00, 45454 / 1000 = 45.454 and 10000 / 100 = 100.00.
    QTest::newRow("seven registers") << "0" << kSevenRequest << kSeven
                                     << QStringList{"500", "25.00", "45.454", "100.00"} << 0b1111;
    QTest::newRow("start 1 places like 0")
        << "1" << kSevenRequest << kSeven << QStringList{"500", "25.00", "45.454", "100.00"}
        << 0b1111;
    // The values move two boxes on and take the scale of the box they land in: 500 shows as 0.500
    // in box 2 and 2500 as 25.00 in box 3. The other two have no box left. The colours do not
    // move, so all four boxes are coloured.
    QTest::newRow("start 2 shifts by two, colours by counter")
        << "2" << kSevenRequest << kSeven << QStringList{u, u, "0.500", "25.00"} << 0b1111;
    // No value finds a box, yet the mask is full, because colouring goes by the count of values
    // and not by where they land.
    QTest::newRow("start 3 lands past the boxes")
        << "3" << kSevenRequest << kSeven << nothing << 0b1111;
    QTest::newRow("byte count 0 is not shown")
        << "0" << two << hex("02 03 00 01 F4 00 00") << nothing << 0;
    // The CRC is right here, so the reply has to be refused for its byte count: two registers were
    // asked for and it carries none.
    QTest::newRow("byte count 0 with a good CRC is not shown")
        << "0" << two << framed("02 03 00") << nothing << 0;
    QTest::newRow("byte count 1 is not shown")
        << "0" << two << hex("02 03 01 01 F4 00 00") << nothing << 0;
    // Registers 0 and 2 both hold FF FF and must read as 65535, not -1; the second is divided by
    // 100. Three registers reach only two boxes, hence the mask 0b0011.
    QTest::newRow("65535 unsigned in 0 and 1")
        << "0" << queryRequest(1, 3) << framed("01 03 06 FF FF 00 00 FF FF")
        << QStringList{"65535", "655.35", u, u} << 0b0011;
    // The registers between the shown ones hold FF FF, so a value taken from the wrong place would
    // stand out. The shown ones give 0, 5 / 100, 7 / 1000 and 0x11D7 = 4567, which is 45.67.
    QTest::newRow("exact decimals, zero and small values")
        << "0" << queryRequest(1, 7) << framed("01 03 0E 00 00 FF FF 00 05 FF FF 00 07 FF FF 11 D7")
        << QStringList{"0", "0.05", "0.007", "45.67"} << 0b1111;
    QTest::newRow("wrong CRC is not shown")
        << "0" << two << hex("02 03 04 01 F4 00 00 00 00") << nothing << 0;
    QTest::newRow("no CRC bytes at all is not shown")
        << "0" << two << hex("02 03 04 01 F4 00 00") << nothing << 0;
    // The frame is the good one of the first row, but the request went to address 1 and address 2
    // answers.
    QTest::newRow("another address is not shown")
        << "0" << queryRequest(1, 2) << hex("02 03 04 01 F4 00 00 89 3D") << nothing << 0;
    QTest::newRow("exception is not shown") << "0" << two << framed("02 83 02") << nothing << 0;
    // The judge has to find the frame among the bytes: two stand before it and one after it.
    QTest::newRow("stray bytes around a good reply")
        << "0" << two << hex("00 3B") + hex("02 03 04 01 F4 00 00 89 3D") + hex("02")
        << QStringList{"500", u, u, u} << 0b0001;

    // Start address texts that are odd or far out of range.
    QTest::newRow("start abc counts as 0")
        << "abc" << kSevenRequest << kSeven << QStringList{"500", "25.00", "45.454", "100.00"}
        << 0b1111;
    QTest::newRow("start 2.7 rounds down to 2")
        << "2.7" << kSevenRequest << kSeven << QStringList{u, u, "0.500", "25.00"} << 0b1111;
    // A start the frame's byte cannot hold goes out as 0, and its reply is placed from 0.
    const QStringList fromZero{"500", "25.00", "45.454", "100.00"};
    QTest::newRow("start -1 goes out as 0")
        << "-1" << kSevenRequest << kSeven << fromZero << 0b1111;
    QTest::newRow("start -0.5 goes out as 0")
        << "-0.5" << kSevenRequest << kSeven << fromZero << 0b1111;
    // One more than 2 to the power 31, so it does not fit a signed 32-bit integer. It must count
    // as 0 and not wrap to some other start.
    QTest::newRow("start 2147483649 goes out as 0")
        << "2147483649" << kSevenRequest << kSeven << fromZero << 0b1111;
    QTest::newRow("start -2147483647 goes out as 0")
        << "-2147483647" << kSevenRequest << kSeven << fromZero << 0b1111;
    QTest::newRow("start 99999999999 goes out as 0")
        << "99999999999" << kSevenRequest << kSeven << fromZero << 0b1111;
    // 400 nines are beyond the largest double, about 1.8e308, so the text cannot be read as a
    // finite number.
    QTest::newRow("start too large to be a number counts as 0")
        << QString(400, QLatin1Char('9')) << kSevenRequest << kSeven
        << QStringList{"500", "25.00", "45.454", "100.00"} << 0b1111;
    QTest::newRow("start empty counts as 0")
        << "" << kSevenRequest << kSeven << QStringList{"500", "25.00", "45.454", "100.00"}
        << 0b1111;

    // Replies too short for their own byte count: nothing of them is shown.
    QTest::newRow("empty reply") << "0" << two << QByteArray() << nothing << 0;
    QTest::newRow("two bytes, no byte count") << "0" << two << hex("02 03") << nothing << 0;
    QTest::newRow("byte count, no data") << "0" << two << hex("02 03 04") << nothing << 0;
    QTest::newRow("high byte only") << "0" << two << hex("02 03 04 01") << nothing << 0;
    QTest::newRow("claims 14, six data bytes are not shown")
        << "0" << kSevenRequest << hex("02 03 0E 01 F4 00 00 09 C4") << nothing << 0;
    QTest::newRow("claims 14, second low byte missing is not shown")
        << "0" << kSevenRequest << hex("02 03 0E 01 F4 00 00 09") << nothing << 0;
    QTest::newRow("claims 255, one register is not shown")
        << "0" << kSevenRequest << hex("02 03 FF 00 01") << nothing << 0;
    // Length and CRC agree here, so the byte count alone must refuse it. A register read answers
    // with two bytes for each register, and 255 is odd, so it fits no count.
    QTest::newRow("claims 255, all of it there with a good CRC, is not shown")
        << "0" << queryRequest(1, modbus::MaxReadCount) << fullReplyFor255() << nothing << 0;
}

void TestDecodeReply::query() {
    QFETCH(QString, startID);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, values);
    QFETCH(int, coloured);
    Window w(Query);
    // Has to come before decode(), which builds the start of the request from this field.
    w.f.txtStartID.setText(startID);
    decode(w.f.form, request, reply);
    QCOMPARE(w.values(), values);
    QCOMPARE(w.coloured(), coloured);
    // A query must leave the parameter and address displays untouched, whatever its reply was.
    QCOMPARE(w.params(), QStringList({kUnset, kUnset, kUnset}));
    QCOMPARE(w.f.txtStationID.text(), QString(kUnset));
}

void TestDecodeReply::queryPlacedByTheRequestNotTheFieldNow() {
    Window w(Query);
    w.f.txtStartID.setText("0");
    decode(w.f.form, kSevenRequest, kSeven);
    QCOMPARE(w.values(), QStringList({"500", "25.00", "45.454", "100.00"}));
    // The operator changes the field while a reply to a request sent from 0 comes in: the
    // values go where that request's registers belong.
    w.f.txtStartID.setText("2");
    const QByteArray fromZero = kSevenRequest;
    const QByteArray reply = framed("02 03 0E 00 01 00 00 00 02 00 00 00 03 00 00 00 04");
    // Calls DecodeReply directly, because decode() would write the field's 2 into the request.
    // Placed by the field, the 1 would land in box 2 as 0.001; placed by the request, it stays in
    // box 0.
    DecodeReply(w.f.form, windowTransaction(w.f.form, fromZero, judgeReply(fromZero, reply)));
    QCOMPARE(w.values(), QStringList({"1", "0.02", "0.003", "0.04"}));
}

void TestDecodeReply::queryMissingBoxIsSkipped() {
    Window w(Query);
    // Takes box 1 away from the form only; the fixture still owns it and can show that it was not
    // written. The other values keep their places, and the mask has bit 1 clear.
    w.f.form.ui.txtValue.set(1, nullptr);
    w.f.form.ui.txtStartID = nullptr; // no field to read: offset 0
    decode(w.f.form, kSevenRequest, kSeven);
    QCOMPARE(w.values(), QStringList({"500", kUnset, "45.454", "100.00"}));
    QCOMPARE(w.coloured(), 0b1101);
}

void TestDecodeReply::queryUnderOtherLocales_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany);
    QTest::newRow("French") << QLocale(QLocale::French, QLocale::France);
}

void TestDecodeReply::queryUnderOtherLocales() {
    QFETCH(QLocale, locale);
    QLocale::setDefault(locale);
    // Makes sure the locale took effect and really writes a decimal comma; without that the checks
    // below would prove nothing.
    QCOMPARE(QLocale().decimalPoint(), QStringLiteral(","));

    Window w(Query);
    decode(w.f.form, queryRequest(1, 7),
           framed("01 03 0E 27 10 00 00 FF FF 00 00 B1 8E 00 00 27 10"));
    // The texts keep the point and have no thousands separator: 10000 stays "10000", and 65535 /
    // 100 is "655.35".
    QCOMPARE(w.values(), QStringList({"10000", "655.35", "45.454", "100.00"}));

    // The same window goes on as a parameter read, so both number paths are checked under one
    // locale: 65535 / 10000 = 6.5535 for row 0, and the plain integer 65531 for row 1.
    w.f.form.state.CmdType = ParamRead;
    w.f.form.state.ParamIndex = 0;
    decode(w.f.form, paramRequest(2, 0), framed("02 03 02 FF FF"));
    QCOMPARE(w.f.txtsetValue[0].text(), QStringLiteral("6.5535"));
    w.f.form.state.ParamIndex = 1;
    decode(w.f.form, paramRequest(2, 1), framed("02 03 02 FF FB"));
    QCOMPARE(w.f.txtsetValue[1].text(), QStringLiteral("65531"));
}

void TestDecodeReply::paramRead_data() {
    QTest::addColumn<int>("paramIndex");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("params");
    const QString u = kUnset;
    const QStringList nothing{u, u, u};
    // Address 2, function 3 and two data bytes match what paramRequest(2, row) asks for, so these
    // replies pass the judge and the row and value decide the outcome.
    auto reply = [](const char* value) { return withCrc(hex("02 03 02") + hex(value)); };

    // Row 0 is shown divided by 10000 with four decimals, so 10000 gives 1.0000 and 2000 gives
    // 0.2000. Rows 1 and 2 show the register as a plain unsigned number.
    QTest::newRow("row 0, 10000") << 0 << reply("27 10") << QStringList{"1.0000", u, u};
    QTest::newRow("row 0, 2000") << 0 << reply("07 D0") << QStringList{"0.2000", u, u};
    QTest::newRow("row 0, 0") << 0 << reply("00 00") << QStringList{"0.0000", u, u};
    QTest::newRow("row 0, 65535") << 0 << reply("FF FF") << QStringList{"6.5535", u, u};
    QTest::newRow("row 2, 700") << 2 << reply("02 BC") << QStringList{u, u, "700"};
    QTest::newRow("row 1, 65531 unsigned") << 1 << reply("FF FB") << QStringList{u, "65531", u};
    QTest::newRow("row 1, 0") << 1 << reply("00 00") << QStringList{u, "0", u};

    // The register values 12, 13, 14 and 15 are codes for 1, 2, 4 and 8. The code wins over the
    // scaling, so 12 in row 0 shows "1" and not "0.0012".
    QTest::newRow("row 0, 12 is 1") << 0 << reply("00 0C") << QStringList{"1", u, u};
    QTest::newRow("row 1, 13 is 2") << 1 << reply("00 0D") << QStringList{u, "2", u};
    QTest::newRow("row 2, 14 is 4") << 2 << reply("00 0E") << QStringList{u, u, "4"};
    QTest::newRow("row 1, 15 is 8") << 1 << reply("00 0F") << QStringList{u, "8", u};
    QTest::newRow("row 0, 15 is 8") << 0 << reply("00 0F") << QStringList{"8", u, u};
    // 11 and 16 lie just outside the codes on either side and must be shown as ordinary numbers.
    QTest::newRow("row 1, 11 as is") << 1 << reply("00 0B") << QStringList{u, "11", u};
    QTest::newRow("row 1, 16 as is") << 1 << reply("00 10") << QStringList{u, "16", u};
    QTest::newRow("row 0, 11 as is") << 0 << reply("00 0B") << QStringList{"0.0011", u, u};
    // The whole register is compared with the codes, not just its high byte: 0x0C00 is 3072, shown
    // as 0.3072.
    QTest::newRow("row 0, 0x0C00 is no code") << 0 << reply("0C 00") << QStringList{"0.3072", u, u};

    QTest::newRow("wrong CRC is not shown") << 2 << hex("02 03 02 02 BC FF FF") << nothing;
    QTest::newRow("five bytes without CRC are not shown") << 2 << hex("02 03 02 02 BC") << nothing;
    // The CRC is good, but the reply carries two registers where the request asked for one.
    QTest::newRow("two registers for one are not shown")
        << 2 << framed("02 03 04 02 BC 00 00") << nothing;
    QTest::newRow("exception is not shown") << 0 << framed("02 83 02") << nothing;
    QTest::newRow("four bytes: low byte missing") << 1 << hex("02 03 02 01") << nothing;
    QTest::newRow("four bytes, row 0") << 0 << hex("02 03 02 01") << nothing;
    QTest::newRow("three bytes") << 1 << hex("02 03 02") << nothing;
    QTest::newRow("empty") << 0 << QByteArray() << nothing;

    // The reply fits its request, so only the row keeps it off the display. Codes are tried beside
    // plain values, and the last two rows use the limits of the 16-bit ParamIndex.
    QTest::newRow("row 7 has no box") << 7 << reply("02 BC") << nothing;
    QTest::newRow("row 7, code 12") << 7 << reply("00 0C") << nothing;
    QTest::newRow("row -1 writes nothing") << -1 << reply("02 BC") << nothing;
    QTest::newRow("row -1, code 13") << -1 << reply("00 0D") << nothing;
    QTest::newRow("row 32767") << 32767 << reply("00 0E") << nothing;
    QTest::newRow("row -32768") << -32768 << reply("00 0F") << nothing;
}

void TestDecodeReply::paramRead() {
    QFETCH(int, paramIndex);
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, params);
    Window w(ParamRead);
    w.f.form.state.ParamIndex = int16_t(paramIndex);
    decode(w.f.form, paramRequest(2, paramIndex), reply);
    QCOMPARE(w.params(), params);
    QCOMPARE(w.values(), QStringList({kUnset, kUnset, kUnset, kUnset}));
    // Decoding must not move the row or the command kind, which stay as the test set them.
    QCOMPARE(w.f.form.state.ParamIndex, int16_t(paramIndex));
    QCOMPARE(w.f.form.state.CmdType, int16_t(ParamRead));
}

void TestDecodeReply::address_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("address"); // kUnset: nothing written
    QTest::newRow("read reply, 0x23") << kAddressRead << framed("FA 25 02 23") << "35";
    // The read went out to FA, and a reply that comes from address 1 is accepted as well as one
    // from FA.
    QTest::newRow("read reply from address 1, 0x23")
        << kAddressRead << framed("01 25 02 23") << "35";
    // The display takes byte 3 of the reply, not the address that was asked for: the request says
    // 2, the reply holds 0, and "0" is shown.
    QTest::newRow("change reply, byte 3 whatever it is")
        << kAddressChange << framed("01 06 0B 00") << "0";
    QTest::newRow("change reply from the new address")
        << kAddressChange << framed("02 06 01 02") << "2";
    // The top of the byte range, to show that the byte is read as unsigned: 255 and not -1.
    QTest::newRow("255") << kAddressRead << framed("FA 25 02 FF") << "255";
    QTest::newRow("wrong CRC is not shown") << kAddressRead << hex("FA 25 02 23 00 00") << kUnset;
    QTest::newRow("four bytes are not shown") << kAddressRead << hex("FA 25 02 23") << kUnset;
    QTest::newRow("three bytes") << kAddressRead << hex("FA 25 02") << kUnset;
    QTest::newRow("exception is not shown") << kAddressChange << framed("01 86 02") << kUnset;
    QTest::newRow("empty") << kAddressRead << QByteArray() << kUnset;
}

void TestDecodeReply::address() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(QString, address);
    Window w(Address);
    decode(w.f.form, request, reply);
    // One address goes to two displays, txtSetID[0] and txtStationID, while txtSetID[1] must keep
    // its text.
    QCOMPARE(w.f.txtSetID[0].text(), address);
    QCOMPARE(w.f.txtStationID.text(), address);
    QCOMPARE(w.f.txtSetID[1].text(), QString(kUnset));
    QCOMPARE(w.values(), QStringList({kUnset, kUnset, kUnset, kUnset}));
}

namespace {
// Nothing in the window was written or coloured.
void verifyNothingShown(const Window& w) {
    QCOMPARE(w.values(), QStringList({kUnset, kUnset, kUnset, kUnset}));
    QCOMPARE(w.coloured(), 0);
    QCOMPARE(w.params(), QStringList({kUnset, kUnset, kUnset}));
    QCOMPARE(w.f.txtSetID[0].text(), QString(kUnset));
    QCOMPARE(w.f.txtSetID[1].text(), QString(kUnset));
    QCOMPARE(w.f.txtStationID.text(), QString(kUnset));
}
} // namespace

void TestDecodeReply::otherKindsDecodeNothing_data() {
    QTest::addColumn<int>("cmdType");
    QTest::newRow("parameter write") << int(ParamWrite);
    QTest::newRow("nothing sent yet") << int(CmdNone);
    QTest::newRow("unused 4") << 4;
    QTest::newRow("6") << 6;
    QTest::newRow("-1") << -1;
}

void TestDecodeReply::otherKindsDecodeNothing() {
    QFETCH(int, cmdType);
    // The braces matter: with parentheses, Window w(int16_t(cmdType)) would declare a function.
    Window w{int16_t(cmdType)};
    // A clean echo of a parameter write: an ok reading with a value in it.
    const QByteArray echo = hex("02 06 0A 04 27 10 D1 DC");
    // A parameter write is answered by the same bytes, so one frame serves as request and reply.
    const Reading reading = judgeReply(echo, echo);
    // Shows that the reading is good and holds a value. Otherwise the empty displays could be due
    // to a refused reply and not to the command kind.
    QVERIFY(reading.ok());
    QCOMPARE(reading.registers, QList<uint16_t>{10000});
    DecodeReply(w.f.form, windowTransaction(w.f.form, echo, reading));
    verifyNothingShown(w);
}

void TestDecodeReply::readingOfAnotherKindDecodesNothing_data() {
    // Ok readings, but of a request other than the one the window's command kind stands for.
    QTest::addColumn<int>("cmdType");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    const QByteArray echo = framed("02 06 0A 04 27 10");
    // Each reply is right for its own request, so the judge accepts it; it is the window's command
    // kind that does not fit.
    QTest::newRow("query, a write echo") << int(Query) << echo << echo;
    QTest::newRow("query, an address read") << int(Query) << kAddressRead << framed("FA 25 02 23");
    QTest::newRow("query, an address change")
        << int(Query) << kAddressChange << framed("01 06 01 02");
    QTest::newRow("parameter read, a write echo") << int(ParamRead) << echo << echo;
    QTest::newRow("parameter read, an address read")
        << int(ParamRead) << kAddressRead << framed("FA 25 02 23");
    QTest::newRow("address, a write echo") << int(Address) << echo << echo;
    QTest::newRow("address, a register read")
        << int(Address) << queryRequest(2, 2) << hex("02 03 04 01 F4 00 00 89 3D");
}

void TestDecodeReply::readingOfAnotherKindDecodesNothing() {
    QFETCH(int, cmdType);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    Window w{int16_t(cmdType)};
    // Judged without decode(), which would overwrite bytes 2 and 3 of the request in the query
    // rows, so that it was no longer the one the reply answers.
    const Reading reading = judgeReply(request, reply);
    QVERIFY(reading.ok());
    QVERIFY(!reading.registers.isEmpty());
    DecodeReply(w.f.form, windowTransaction(w.f.form, request, reading));
    verifyNothingShown(w);
}

// The guiless main creates a core application without a GUI, which is enough because the form is
// made of fake controls.
QTEST_GUILESS_MAIN(TestDecodeReply)
#include "test_decodereply.moc"
