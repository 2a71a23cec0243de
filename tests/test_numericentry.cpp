// The functions that read the operator's numeric entries.
#include "numericentry.h"

#include <QtTest>
#include <cmath>

using OptByte = std::optional<uint8_t>;
// Makes the optional storable in a QVariant, which is how addColumn and QFETCH pass cells. An
// OptByte() cell means the text yields no byte, which is distinct from OptByte(0).
Q_DECLARE_METATYPE(OptByte)

class TestNumericEntry : public QObject {
    Q_OBJECT

private slots:
    void numericText_data();
    void numericText();
    void entryByte_data();
    void entryByte();
    void roundedByte_data();
    void roundedByte();
    void roundedInt32_data();
    void roundedInt32();
    void decimalPointWhateverTheLocale();
};

// In the refused rows the 0.0 is only filler: numericText compares the value only when the numeric
// column is true.
void TestNumericEntry::numericText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("numeric");
    QTest::addColumn<double>("value");

    QTest::newRow("empty") << "" << false << 0.0;
    QTest::newRow("blanks only") << "   " << false << 0.0;
    QTest::newRow("12a") << "12a" << false << 0.0;
    QTest::newRow("-3") << "-3" << true << -3.0;
    QTest::newRow("0.5") << "0.5" << true << 0.5;
    QTest::newRow("blanks around") << "  7 " << true << 7.0;
    QTest::newRow("plus sign") << "+4" << true << 4.0;
    QTest::newRow("point first") << ".5" << true << 0.5;
    QTest::newRow("point last") << "5." << true << 5.0;
    QTest::newRow("point alone") << "." << false << 0.0;
    QTest::newRow("two points") << "1.2.3" << false << 0.0;
    QTest::newRow("sign alone") << "-" << false << 0.0;
    QTest::newRow("blank inside") << "1 2" << false << 0.0;
    QTest::newRow("exponent") << "1e3" << false << 0.0;
    QTest::newRow("hex prefix") << "0x10" << false << 0.0;
    QTest::newRow("comma decimal") << "1,5" << false << 0.0;
    QTest::newRow("group separator") << "1,000" << false << 0.0;
    // Full-width and Arabic-Indic digits count as digits for QChar::isDigit, so these rows fail if
    // the check is ever built on it instead of on 0 to 9.
    QTest::newRow("full-width digits") << "１２" << false << 0.0;
    // 400 nines are digits throughout but exceed the largest double, about 1.8e308, so well-formed
    // text is still refused when its value cannot be held.
    QTest::newRow("too large to hold") << QString(400, '9') << false << 0.0;
    QTest::newRow("tab and newline around") << "\t42\r\n" << true << 42.0;
    QTest::newRow("leading zeros") << "007" << true << 7.0;
    QTest::newRow("blank, sign, whole") << " -12" << true << -12.0;
    QTest::newRow("fifteen digits") << "999999999999999" << true << 999999999999999.0;
    // Above 2^53 a double no longer holds every whole number, so the literal here is itself
    // rounded; the row asks for acceptance and the nearest value, not for all seventeen digits.
    QTest::newRow("seventeen digits") << "12345678901234567" << true << 12345678901234567.0;
    QTest::newRow("two signs") << "+-1" << false << 0.0;
    QTest::newRow("sign after blank inside") << "- 1" << false << 0.0;
    QTest::newRow("ideographic space is no blank") << QString::fromUtf8("\u30003") << false << 0.0;
    QTest::newRow("no-break space inside") << QString::fromUtf8("1\u00a02") << false << 0.0;
    QTest::newRow("Arabic-Indic digits") << QString::fromUtf8("\u0661\u0662") << false << 0.0;
}

void TestNumericEntry::numericText() {
    QFETCH(QString, text);
    QFETCH(bool, numeric);
    QFETCH(double, value);
    QCOMPARE(IsNumericText(text), numeric);
    // EntryNumber accepts exactly what the numeric test accepts.
    const auto number = EntryNumber(text);
    QCOMPARE(number.has_value(), numeric);
    if (numeric) QCOMPARE(*number, value);
}

// The entry is rounded down first and the result must then lie in 0 to 255: 255.99 becomes 255 and
// passes, while 256 gives no byte.
void TestNumericEntry::entryByte_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<OptByte>("byte");

    QTest::newRow("2.9 rounds down") << "2.9" << OptByte(2);
    QTest::newRow("255.99") << "255.99" << OptByte(255);
    QTest::newRow("7 with blanks") << " 7  " << OptByte(7);
    QTest::newRow("0") << "0" << OptByte(0);
    // Tells rounding down from cutting off the fraction, which would turn -0.5 into 0 and accept
    // it.
    QTest::newRow("-0.5 is -1") << "-0.5" << OptByte();
    QTest::newRow("-0") << "-0" << OptByte(0);
    QTest::newRow("256") << "256" << OptByte();
    QTest::newRow("letters") << "abc" << OptByte();
    QTest::newRow("empty") << "" << OptByte();
}

void TestNumericEntry::entryByte() {
    QFETCH(QString, text);
    QFETCH(OptByte, byte);
    QCOMPARE(EntryByte(text), byte);
}

// Halves go to the even neighbour and the range is checked after rounding: 254.5 gives 254, but
// 255.5 gives 256 and no byte. -0.5 becomes 0 and is accepted here, although EntryByte refuses the
// same text.
void TestNumericEntry::roundedByte_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<OptByte>("byte");

    QTest::newRow("2.5 to even") << "2.5" << OptByte(2);
    QTest::newRow("3.5 to even") << "3.5" << OptByte(4);
    QTest::newRow("3.4") << "3.4" << OptByte(3);
    QTest::newRow("254.5 to even") << "254.5" << OptByte(254);
    QTest::newRow("255.5 is 256") << "255.5" << OptByte();
    QTest::newRow("-0.5 to even 0") << "-0.5" << OptByte(0);
    QTest::newRow("-0.6 is -1") << "-0.6" << OptByte();
    QTest::newRow("letters") << "x" << OptByte();
}

void TestNumericEntry::roundedByte() {
    QFETCH(QString, text);
    QFETCH(OptByte, byte);
    QCOMPARE(RoundedByte(text), byte);
}

// Same half-to-even rounding, but over the whole signed 32-bit range; both limits are accepted and
// the next whole number beyond each is refused rather than wrapped or clamped.
void TestNumericEntry::roundedInt32_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");

    QTest::newRow("50.5 to even") << "50.5" << true << 50;
    QTest::newRow("51.5 to even") << "51.5" << true << 52;
    QTest::newRow("60000.7") << "60000.7" << true << 60001;
    QTest::newRow("-2.5") << "-2.5" << true << -2;
    QTest::newRow("largest") << "2147483647" << true << 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int, so the minus sign would be
    // applied to a wider type.
    QTest::newRow("smallest") << "-2147483648" << true << int(-2147483647 - 1);
    QTest::newRow("one past the largest") << "2147483648" << false << 0;
    QTest::newRow("one below the smallest") << "-2147483649" << false << 0;
    QTest::newRow("not a number") << "50ms" << false << 0;
}

void TestNumericEntry::roundedInt32() {
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, value);
    const auto r = RoundedInt32(text);
    QCOMPARE(r.has_value(), ok);
    if (ok) QCOMPARE(*r, value);
}

// German uses a comma as its decimal sign, so a parser that followed the default locale would
// accept 1,5 here.
void TestNumericEntry::decimalPointWhateverTheLocale() {
    // A default-constructed QLocale is the current default. It is kept to be put back at the end,
    // since setDefault affects the whole process and so the tests that run afterwards.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QCOMPARE(EntryNumber("1.5"), std::optional<double>(1.5));
    QVERIFY(!IsNumericText("1,5"));
    QLocale::setDefault(before);
}

QTEST_GUILESS_MAIN(TestNumericEntry)
#include "test_numericentry.moc"
