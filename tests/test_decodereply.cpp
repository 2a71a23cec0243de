// Reply decoding into the value, parameter and address displays, including replies
// that are short, truncated or otherwise not what the request asked for.
#include "decodereply.h"
#include "fakecontrols.h"

#include <QLocale>
#include <QTest>

namespace {
constexpr QRgb kBlack = qRgb(0, 0, 0);
const char* const kUnset = "-"; // a text no decoder ever writes

// The seven-register reply: registers 0, 2, 4, 6 hold 500, 2500, 45454 and 10000.
const QByteArray kSeven =
    QByteArray::fromHex("02 03 0E 01 F4 00 00 09 C4 00 00 B1 8E 00 00 27 10 00 00 A6 82");

// A decoding fixture whose displays start from a text no decoder writes, so that every
// write shows, "0" included.
struct Window {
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

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// A reply of 0xFF data bytes, all of them present, register r holding r + 1.
QByteArray fullReplyFor255() {
    QByteArray reply = hex("01 03 FF");
    for (int r = 0; r < 128; ++r) {
        reply += char((r + 1) >> 8);
        reply += char((r + 1) & 0xFF);
    }
    reply.truncate(3 + 255);
    return reply + hex("00 00");
}
} // namespace

class TestDecodeReply : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void query_data();
    void query();
    void queryStartAddressIsReadWhenDecoding();
    void queryMissingBoxIsSkipped();
    void queryUnderOtherLocales_data();
    void queryUnderOtherLocales();
    void paramRead_data();
    void paramRead();
    void address_data();
    void address();
    void otherKindsDecodeNothing_data();
    void otherKindsDecodeNothing();
};

void TestDecodeReply::cleanup() {
    QLocale::setDefault(QLocale::c());
}

void TestDecodeReply::query_data() {
    QTest::addColumn<QString>("startID");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<int>("coloured");
    const QString u = kUnset;

    QTest::newRow("defaults, second register ignored")
        << "0" << hex("02 03 04 01 F4 00 00 89 3D") << QStringList{"500", u, u, u} << 0b0001;
    QTest::newRow("seven registers")
        << "0" << kSeven << QStringList{"500", "25.00", "45.454", "100.00"} << 0b1111;
    QTest::newRow("start 1 places like 0")
        << "1" << kSeven << QStringList{"500", "25.00", "45.454", "100.00"} << 0b1111;
    QTest::newRow("start 2 shifts by two, colours by counter")
        << "2" << kSeven << QStringList{u, u, "0.500", "25.00"} << 0b1111;
    QTest::newRow("start 3 lands past the boxes")
        << "3" << kSeven << QStringList{u, u, u, u} << 0b1111;
    QTest::newRow("byte count 0") << "0" << hex("02 03 00 01 F4 00 00") << QStringList{u, u, u, u}
                                  << 0;
    QTest::newRow("byte count 1") << "0" << hex("02 03 01 01 F4 00 00") << QStringList{u, u, u, u}
                                  << 0;
    QTest::newRow("65535 unsigned in 0 and 1") << "0" << hex("01 03 06 FF FF 00 00 FF FF 00 00")
                                               << QStringList{"65535", "655.35", u, u} << 0b0011;
    QTest::newRow("exact decimals, zero and small values")
        << "0" << hex("01 03 0E 00 00 FF FF 00 05 FF FF 00 07 FF FF 11 D7 00 00")
        << QStringList{"0", "0.05", "0.007", "45.67"} << 0b1111;
    QTest::newRow("wrong CRC decoded normally")
        << "0" << hex("02 03 04 01 F4 00 00 00 00") << QStringList{"500", u, u, u} << 0b0001;
    QTest::newRow("no CRC bytes at all")
        << "0" << hex("02 03 04 01 F4 00 00") << QStringList{"500", u, u, u} << 0b0001;

    // Start address texts that are odd or far out of range.
    QTest::newRow("start abc counts as 0")
        << "abc" << kSeven << QStringList{"500", "25.00", "45.454", "100.00"} << 0b1111;
    QTest::newRow("start 2.7 rounds down to 2")
        << "2.7" << kSeven << QStringList{u, u, "0.500", "25.00"} << 0b1111;
    QTest::newRow("start -1 lands before the boxes")
        << "-1" << kSeven << QStringList{u, u, u, u} << 0b1111;
    QTest::newRow("start -0.5 rounds down to -1")
        << "-0.5" << kSeven << QStringList{u, u, u, u} << 0b1111;
    // (x - 1) * 2 is 2^32 and -2^32 here: zero if it were done in 32 bits.
    QTest::newRow("start 2147483649")
        << "2147483649" << kSeven << QStringList{u, u, u, u} << 0b1111;
    QTest::newRow("start -2147483647")
        << "-2147483647" << kSeven << QStringList{u, u, u, u} << 0b1111;
    QTest::newRow("start 99999999999")
        << "99999999999" << kSeven << QStringList{u, u, u, u} << 0b1111;
    QTest::newRow("start too large to be a number counts as 0")
        << QString(400, QLatin1Char('9')) << kSeven
        << QStringList{"500", "25.00", "45.454", "100.00"} << 0b1111;
    QTest::newRow("start empty counts as 0")
        << "" << kSeven << QStringList{"500", "25.00", "45.454", "100.00"} << 0b1111;

    // Replies too short for their own byte count: what did not arrive is not shown.
    QTest::newRow("empty reply") << "0" << QByteArray() << QStringList{u, u, u, u} << 0;
    QTest::newRow("two bytes, no byte count")
        << "0" << hex("02 03") << QStringList{u, u, u, u} << 0;
    QTest::newRow("byte count, no data") << "0" << hex("02 03 04") << QStringList{u, u, u, u} << 0;
    QTest::newRow("high byte only") << "0" << hex("02 03 04 01") << QStringList{u, u, u, u} << 0;
    QTest::newRow("claims 14, six data bytes")
        << "0" << hex("02 03 0E 01 F4 00 00 09 C4") << QStringList{"500", "25.00", u, u} << 0b0011;
    QTest::newRow("claims 14, second low byte missing")
        << "0" << hex("02 03 0E 01 F4 00 00 09") << QStringList{"500", u, u, u} << 0b0001;
    QTest::newRow("claims 255, one register")
        << "0" << hex("02 03 FF 00 01") << QStringList{"1", u, u, u} << 0b0001;
    QTest::newRow("claims 255, all of it there")
        << "0" << fullReplyFor255() << QStringList{"1", "0.03", "0.005", "0.07"} << 0b1111;
}

void TestDecodeReply::query() {
    QFETCH(QString, startID);
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, values);
    QFETCH(int, coloured);
    Window w(Query);
    w.f.txtStartID.setText(startID);
    DecodeReply(w.f.form, reply);
    QCOMPARE(w.values(), values);
    QCOMPARE(w.coloured(), coloured);
    QCOMPARE(w.params(), QStringList({kUnset, kUnset, kUnset}));
    QCOMPARE(w.f.txtStationID.text(), QString(kUnset));
}

void TestDecodeReply::queryStartAddressIsReadWhenDecoding() {
    Window w(Query);
    w.f.txtStartID.setText("0");
    DecodeReply(w.f.form, kSeven);
    QCOMPARE(w.values(), QStringList({"500", "25.00", "45.454", "100.00"}));
    // The operator changes the field while the same kind of reply comes in again.
    w.f.txtStartID.setText("2");
    DecodeReply(w.f.form, hex("02 03 0E 00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00"));
    QCOMPARE(w.values(), QStringList({"500", "25.00", "0.001", "0.02"}));
}

void TestDecodeReply::queryMissingBoxIsSkipped() {
    Window w(Query);
    w.f.form.ui.txtValue.set(1, nullptr);
    w.f.form.ui.txtStartID = nullptr; // no field to read: offset 0
    DecodeReply(w.f.form, kSeven);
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
    QCOMPARE(QLocale().decimalPoint(), QStringLiteral(","));

    Window w(Query);
    DecodeReply(w.f.form, hex("01 03 0E 27 10 00 00 FF FF 00 00 B1 8E 00 00 27 10 00 00"));
    QCOMPARE(w.values(), QStringList({"10000", "655.35", "45.454", "100.00"}));

    w.f.form.state.CmdType = ParamRead;
    w.f.form.state.ParamIndex = 0;
    DecodeReply(w.f.form, hex("02 03 02 FF FF 00 00"));
    QCOMPARE(w.f.txtsetValue[0].text(), QStringLiteral("6.5535"));
    w.f.form.state.ParamIndex = 1;
    DecodeReply(w.f.form, hex("02 03 02 FF FB 00 00"));
    QCOMPARE(w.f.txtsetValue[1].text(), QStringLiteral("65531"));
}

void TestDecodeReply::paramRead_data() {
    QTest::addColumn<int>("paramIndex");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("params");
    const QString u = kUnset;
    auto reply = [](const char* value) { return hex("02 03 02") + hex(value) + hex("00 00"); };

    QTest::newRow("row 0, 10000") << 0 << reply("27 10") << QStringList{"1.0000", u, u};
    QTest::newRow("row 0, 2000") << 0 << reply("07 D0") << QStringList{"0.2000", u, u};
    QTest::newRow("row 0, 0") << 0 << reply("00 00") << QStringList{"0.0000", u, u};
    QTest::newRow("row 0, 65535") << 0 << reply("FF FF") << QStringList{"6.5535", u, u};
    QTest::newRow("row 2, 700") << 2 << reply("02 BC") << QStringList{u, u, "700"};
    QTest::newRow("row 1, 65531 unsigned") << 1 << reply("FF FB") << QStringList{u, "65531", u};
    QTest::newRow("row 1, 0") << 1 << reply("00 00") << QStringList{u, "0", u};

    QTest::newRow("row 0, 12 is 1") << 0 << reply("00 0C") << QStringList{"1", u, u};
    QTest::newRow("row 1, 13 is 2") << 1 << reply("00 0D") << QStringList{u, "2", u};
    QTest::newRow("row 2, 14 is 4") << 2 << reply("00 0E") << QStringList{u, u, "4"};
    QTest::newRow("row 1, 15 is 8") << 1 << reply("00 0F") << QStringList{u, "8", u};
    QTest::newRow("row 0, 15 is 8") << 0 << reply("00 0F") << QStringList{"8", u, u};
    QTest::newRow("row 1, 11 as is") << 1 << reply("00 0B") << QStringList{u, "11", u};
    QTest::newRow("row 1, 16 as is") << 1 << reply("00 10") << QStringList{u, "16", u};
    QTest::newRow("row 0, 11 as is") << 0 << reply("00 0B") << QStringList{"0.0011", u, u};
    QTest::newRow("row 0, 0x0C00 is no code") << 0 << reply("0C 00") << QStringList{"0.3072", u, u};

    QTest::newRow("wrong CRC decoded")
        << 2 << hex("02 03 02 02 BC FF FF") << QStringList{u, u, "700"};
    QTest::newRow("five bytes are enough")
        << 2 << hex("02 03 02 02 BC") << QStringList{u, u, "700"};
    QTest::newRow("four bytes: low byte missing")
        << 1 << hex("02 03 02 01") << QStringList{u, u, u};
    QTest::newRow("four bytes, row 0") << 0 << hex("02 03 02 01") << QStringList{u, u, u};
    QTest::newRow("three bytes") << 1 << hex("02 03 02") << QStringList{u, u, u};
    QTest::newRow("empty") << 0 << QByteArray() << QStringList{u, u, u};

    QTest::newRow("row 7 has no box") << 7 << reply("02 BC") << QStringList{u, u, u};
    QTest::newRow("row 7, code 12") << 7 << reply("00 0C") << QStringList{u, u, u};
    QTest::newRow("row -1 writes nothing") << -1 << reply("02 BC") << QStringList{u, u, u};
    QTest::newRow("row -1, code 13") << -1 << reply("00 0D") << QStringList{u, u, u};
    QTest::newRow("row 32767") << 32767 << reply("00 0E") << QStringList{u, u, u};
    QTest::newRow("row -32768") << -32768 << reply("00 0F") << QStringList{u, u, u};
}

void TestDecodeReply::paramRead() {
    QFETCH(int, paramIndex);
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, params);
    Window w(ParamRead);
    w.f.form.state.ParamIndex = int16_t(paramIndex);
    DecodeReply(w.f.form, reply);
    QCOMPARE(w.params(), params);
    QCOMPARE(w.values(), QStringList({kUnset, kUnset, kUnset, kUnset}));
    QCOMPARE(w.f.form.state.ParamIndex, int16_t(paramIndex));
    QCOMPARE(w.f.form.state.CmdType, int16_t(ParamRead));
}

void TestDecodeReply::address_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("address"); // kUnset: nothing written
    QTest::newRow("read reply, 0x23") << hex("FA 25 02 23 00 00 00") << "35";
    QTest::newRow("change reply, byte 3 whatever it is") << hex("01 06 0B 00 00 02 0A 2F") << "0";
    QTest::newRow("255") << hex("FA 25 02 FF 00") << "255";
    QTest::newRow("four bytes are enough") << hex("FA 25 02 23") << "35";
    QTest::newRow("three bytes") << hex("FA 25 02") << kUnset;
    QTest::newRow("empty") << QByteArray() << kUnset;
}

void TestDecodeReply::address() {
    QFETCH(QByteArray, reply);
    QFETCH(QString, address);
    Window w(Address);
    DecodeReply(w.f.form, reply);
    QCOMPARE(w.f.txtSetID[0].text(), address);
    QCOMPARE(w.f.txtStationID.text(), address);
    QCOMPARE(w.f.txtSetID[1].text(), QString(kUnset));
    QCOMPARE(w.values(), QStringList({kUnset, kUnset, kUnset, kUnset}));
}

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
    Window w{int16_t(cmdType)};
    // Decodable under Query, ParamRead (row 0) and Address alike.
    DecodeReply(w.f.form, hex("02 06 0A 04 27 10 D1 DC"));
    QCOMPARE(w.values(), QStringList({kUnset, kUnset, kUnset, kUnset}));
    QCOMPARE(w.coloured(), 0);
    QCOMPARE(w.params(), QStringList({kUnset, kUnset, kUnset}));
    QCOMPARE(w.f.txtSetID[0].text(), QString(kUnset));
    QCOMPARE(w.f.txtStationID.text(), QString(kUnset));
}

QTEST_GUILESS_MAIN(TestDecodeReply)
#include "test_decodereply.moc"
