// The Telnet layer of an RFC 2217 line on its own: byte streams in, data, answers and
// subnegotiations out, whatever way the stream is cut into reads.
#include "telnetcodec.h"

#include <QtTest>

// Feeds byte streams through a TelnetCodec and compares what comes out with literal bytes, and
// checks the bytes that the rfc2217 builders and escape() produce. Most tests are table driven: Qt
// Test runs the slot ending in _data first, then the slot of the same name once per row. Decoding
// state lives in the codec between calls, so a test feeds one codec in order and joins the parts
// each decode() returns. Whether start() came first matters, because it decides which options
// count as already offered and so need no answer.
Q_DECLARE_METATYPE(QList<QByteArray>)

namespace {
// fromHex skips characters that are not hex digits, so rows may put spaces between commands for
// reading.
QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}
// A stream as the socket might hand it over: "|" marks where one read ends.
QList<QByteArray> reads(const char* text) {
    // Text without a "|" gives a list of one read.
    QList<QByteArray> out;
    for (const QByteArray& part : QByteArray(text).split('|'))
        out << QByteArray::fromHex(part);
    return out;
}
} // namespace

// Each test function makes its own codecs, so no negotiation state leaks from one row or test to
// the next.
class TestTelnetCodec : public QObject {
    Q_OBJECT
private slots:
    void decode_data();
    void decode();
    void everySplitGivesTheSameResult();
    void startOffersComPortAndBinary();
    void escape_data();
    void escape();
    void comPortCommands_data();
    void comPortCommands();
};

void TestTelnetCodec::decode_data() {
    QTest::addColumn<bool>("started"); // start() was sent before the stream came
    QTest::addColumn<QList<QByteArray>>("stream");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("subOptions"); // the option byte of each subnegotiation
    QTest::addColumn<QByteArray>("lastPayload");
    QTest::addColumn<bool>("comPortOn"); // this side may send COM-PORT-OPTION commands

    // The last column is false even though start() was sent: an offer alone does not switch the
    // option on, only the peer's DO does.
    QTest::newRow("plain data") << true << reads("0103000000010a84") << hex("0103000000010a84")
                                << QByteArray() << QByteArray() << QByteArray() << false;
    QTest::newRow("doubled IAC is one data byte")
        << true << reads("01ffff02") << hex("01ff02") << QByteArray() << QByteArray()
        << QByteArray() << false;
    // The first read ends on a lone FF, which could begin a command or be half of a doubled byte.
    // The codec has to hold it until the next read decides.
    QTest::newRow("doubled IAC split across reads")
        << true << reads("01ff|ff02") << hex("01ff02") << QByteArray() << QByteArray()
        << QByteArray() << false;
    QTest::newRow("DO COM-PORT we offered: agreed, no answer")
        << true << reads("fffd2c") << QByteArray() << QByteArray() << QByteArray() << QByteArray()
        << true;
    QTest::newRow("DO COM-PORT split in three reads")
        << true << reads("ff|fd|2c41") << hex("41") << QByteArray() << QByteArray() << QByteArray()
        << true;
    QTest::newRow("DO COM-PORT unasked: WILL")
        << false << reads("fffd2c") << QByteArray() << hex("fffb2c") << QByteArray() << QByteArray()
        << true;
    // Only the first DO changes the state, so only it is answered. Answering the second as well
    // could keep two peers acknowledging each other for ever.
    QTest::newRow("DO COM-PORT twice: one agreement, no loop")
        << false << reads("fffd2cfffd2c") << QByteArray() << hex("fffb2c") << QByteArray()
        << QByteArray() << true;
    // Here DONT answers our own WILL, so a WONT would be superfluous. In the next row the option
    // is already on, so the first DONT changes state and is answered with WONT, the second is not.
    QTest::newRow("DONT COM-PORT to our offer: refused quietly")
        << true << reads("fffe2c") << QByteArray() << QByteArray() << QByteArray() << QByteArray()
        << false;
    QTest::newRow("DONT after DO: WONT once")
        << true << reads("fffd2cfffe2cfffe2c") << QByteArray() << hex("fffc2c") << QByteArray()
        << QByteArray() << false;
    QTest::newRow("DO ECHO refused with WONT")
        << true << reads("fffd01") << QByteArray() << hex("fffc01") << QByteArray() << QByteArray()
        << false;
    QTest::newRow("WILL ECHO refused with DONT")
        << true << reads("fffb01") << QByteArray() << hex("fffe01") << QByteArray() << QByteArray()
        << false;
    // start() sends DO for option 03, so this WILL is the reply to it. Without start(), as in the
    // next row, the same bytes are a proposal and get a DO.
    QTest::newRow("WILL SGA we asked for: no answer")
        << true << reads("fffb03") << QByteArray() << QByteArray() << QByteArray() << QByteArray()
        << false;
    QTest::newRow("WILL SGA unasked: DO") << false << reads("fffb03") << QByteArray()
                                          << hex("fffd03") << QByteArray() << QByteArray() << false;
    QTest::newRow("WONT BINARY after WILL: DONT once")
        << false << reads("fffb00fffc00fffc00") << QByteArray() << hex("fffd00fffe00")
        << QByteArray() << QByteArray() << false;
    QTest::newRow("unknown options refused both ways")
        << true << reads("fffd18fffb1f") << QByteArray() << hex("fffc18fffe1f") << QByteArray()
        << QByteArray() << false;
    QTest::newRow("baud rate answer") << true << reads("fffa2c6500002580fff0") << QByteArray()
                                      << QByteArray() << hex("2c") << hex("6500002580") << false;
    // The payload's FF is doubled across reads two and three. Of the run ff ff ff f0, the first
    // pair is one data byte and the third FF begins the end marker, so pairing must go from the
    // left. The 41 after it is plain data again.
    QTest::newRow("subnegotiation with doubled IAC, split, data after")
        << true << reads("fffa2c65|0000ff|ff|fff0|41") << hex("41") << QByteArray() << hex("2c")
        << hex("650000ff") << false;
    QTest::newRow("modem state between data bytes")
        << true << reads("01fffa2c6bb0fff002") << hex("0102") << QByteArray() << hex("2c")
        << hex("6bb0") << false;
    QTest::newRow("NOP and go-ahead vanish")
        << true << reads("01fff102fff903") << hex("010203") << QByteArray() << QByteArray()
        << QByteArray() << false;
    // Data on both sides of a command joins without a gap: 01 03, 04 and 05 come out as four
    // bytes, and only the refused option 01 draws an answer.
    QTest::newRow("negotiation among data")
        << true << reads("0103fffd2c04fffd0105") << hex("010304") + hex("05") << hex("fffc01")
        << QByteArray() << QByteArray() << true;
}

void TestTelnetCodec::decode() {
    QFETCH(bool, started);
    QFETCH(QList<QByteArray>, stream);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, subOptions);
    QFETCH(QByteArray, lastPayload);
    QFETCH(bool, comPortOn);

    TelnetCodec codec;
    // The offer bytes that start() returns are dropped, so the reply column holds only what
    // decode() answers.
    if (started) codec.start();
    TelnetCodec::Decoded all;
    // The same codec takes all the reads, since an unfinished command must survive from one to the
    // next.
    for (const QByteArray& chunk : stream) {
        const TelnetCodec::Decoded part = codec.decode(chunk);
        all.data += part.data;
        all.reply += part.reply;
        all.subnegotiations += part.subnegotiations;
    }
    QCOMPARE(all.data.toHex(' '), data.toHex(' '));
    QCOMPARE(all.reply.toHex(' '), reply.toHex(' '));
    // Comparing the option bytes first also checks the number of subnegotiations. If one were
    // missing, the test would end here, so the payload check below can skip an empty list.
    QByteArray options;
    for (const auto& sub : all.subnegotiations)
        options.append(char(sub.option));
    QCOMPARE(options.toHex(' '), subOptions.toHex(' '));
    if (!all.subnegotiations.isEmpty())
        QCOMPARE(all.subnegotiations.last().payload.toHex(' '), lastPayload.toHex(' '));
    QCOMPARE(codec.localOn(telnet::OptComPort), comPortOn);
}

void TestTelnetCodec::everySplitGivesTheSameResult() {
    // Data with IAC, an answer to give, a subnegotiation with IAC inside: cut at every place.
    const QByteArray stream = hex("01ffff02fffd01fffa2c65ffff00fff003fffb1f04");
    TelnetCodec whole;
    whole.start();
    const TelnetCodec::Decoded expected = whole.decode(stream);
    QCOMPARE(expected.data, hex("01ff0203") + hex("04"));
    QCOMPARE(expected.reply, hex("fffc01fffe1f"));
    QCOMPARE(expected.subnegotiations.size(), 1);
    // The 21 bytes are cut at 20 places, so neither part is empty. Each cut needs a fresh codec,
    // because options settled in one pass would change the answers in the next.
    for (int cut = 1; cut < stream.size(); ++cut) {
        TelnetCodec codec;
        codec.start();
        const auto a = codec.decode(stream.left(cut));
        const auto b = codec.decode(stream.mid(cut));
        // Only the joined output is fixed; which of the two calls delivers a byte depends on the
        // cut.
        QCOMPARE(a.data + b.data, expected.data);
        QCOMPARE(a.reply + b.reply, expected.reply);
        QCOMPARE(a.subnegotiations + b.subnegotiations, expected.subnegotiations);
    }
}

void TestTelnetCodec::startOffersComPortAndBinary() {
    TelnetCodec codec;
    // In order: WILL 2c, WILL 00, DO 00, DO 03. Binary is negotiated separately for each
    // direction, hence both WILL and DO for 00.
    QCOMPARE(codec.start().toHex(' '), hex("fffb2cfffb00fffd00fffd03").toHex(' '));
    // Sending the offer does not count as an answer; the DO below sets both the answered and the
    // on state.
    QVERIFY(!codec.localAnswered(telnet::OptComPort));
    codec.decode(hex("fffd2c"));
    QVERIFY(codec.localAnswered(telnet::OptComPort));
    QVERIFY(codec.localOn(telnet::OptComPort));
}

void TestTelnetCodec::escape_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("nothing to escape") << hex("0103000000070405") << hex("0103000000070405");
    QTest::newRow("one IAC") << hex("01ff02") << hex("01ffff02");
    QTest::newRow("IAC at both ends") << hex("ff00ff") << hex("ffff00ffff");
    QTest::newRow("two in a row") << hex("ffff") << hex("ffffffff");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestTelnetCodec::escape() {
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, wire);
    QCOMPARE(TelnetCodec::escape(data).toHex(' '), wire.toHex(' '));
    // And back: what goes out escaped comes in as it was.
    TelnetCodec codec;
    // No start() is needed, as doubled FF bytes are undone without any negotiation.
    QCOMPARE(codec.decode(wire).data, data);
}

void TestTelnetCodec::comPortCommands_data() {
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("wire");
    // The rate travels as four bytes, highest first: 9600 is 00 00 25 80.
    QTest::newRow("9600 baud") << rfc2217::setBaudRate(9600) << hex("fffa2c0100002580fff0");
    QTest::newRow("115200 baud") << rfc2217::setBaudRate(115200) << hex("fffa2c010001c200fff0");
    // 0xFFFF is 00 00 ff ff, and each FF is doubled, giving four; the fifth belongs to the closing
    // ff f0. Unescaped, the rate's bytes would be misread as Telnet commands.
    QTest::newRow("a rate with an FF byte is escaped")
        << rfc2217::setBaudRate(0xFFFF) << hex("fffa2c010000ffffffffff f0");
    // One call yields five complete subnegotiations back to back, the rate first, each with its
    // own start and end marker.
    QTest::newRow("8N1, no flow control")
        << rfc2217::setLine(19200)
        << hex("fffa2c0100004b00fff0 fffa2c0208fff0 fffa2c0301fff0 fffa2c0401fff0 fffa2c0501fff0");
    QTest::newRow("purge the server's receive buffer")
        << rfc2217::purgeReceive() << hex("fffa2c0c01fff0");
}

void TestTelnetCodec::comPortCommands() {
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, wire);
    QCOMPARE(command.toHex(' '), wire.toHex(' '));
}

// Nothing here needs widgets or a display, so the main without a GUI is enough. The moc include
// below is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestTelnetCodec)
#include "test_telnetcodec.moc"
