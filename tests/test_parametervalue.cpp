// The calibration parameters as the operator enters and reads them: the window's parameter
// rows and the command line's param commands share these two functions.
#include "parametervalue.h"

#include <QTest>

// Checks the conversion between what an operator types or reads and the 16-bit register value.
// registerValue applies the scaling and range of a row, rawRegisterValue takes a plain register
// number, and parameterText goes the other way. The range texts are pinned as literal strings.
class TestParameterValue : public QObject {
    Q_OBJECT
private slots:
    void entries_data();
    void entries();
    void raw_data();
    void raw();
    void ranges();
    void shown_data();
    void shown();
};

void TestParameterValue::entries_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("value"); // -1: refused

    // In the ranges the window states, at their edges, and just outside them.
    QTest::newRow("factor 1") << 0 << "1" << 10000;
    QTest::newRow("factor 0.2 in single precision") << 0 << "0.2" << 2000;
    QTest::newRow("factor 0.2000 as the hint writes it") << 0 << "0.2000" << 2000;
    // Scaling gives 12345.6, which is rounded to 12346 and not cut.
    QTest::newRow("factor to the nearest") << 0 << "1.23456" << 12346;
    QTest::newRow("factor 5") << 0 << "5" << 50000;
    QTest::newRow("factor above 5") << 0 << "5.0001" << -1;
    QTest::newRow("factor below 0.2") << 0 << "0.1999" << -1;
    QTest::newRow("factor 0") << 0 << "0" << -1;
    // -1 scales to -10000, which cut to 16 bits would be 55536.
    QTest::newRow("factor -1 never wraps to 55536") << 0 << "-1" << -1;
    QTest::newRow("factor -0.0001 never wraps to 65535") << 0 << "-0.0001" << -1;
    QTest::newRow("factor -0.5") << 0 << "-0.5" << -1;
    QTest::newRow("offset") << 1 << "700" << 700;
    QTest::newRow("offset 0") << 1 << "0" << 0;
    // A minus sign alone is no reason to refuse: negative zero still lies in the range.
    QTest::newRow("offset -0 is 0") << 1 << "-0" << 0;
    QTest::newRow("offset 1400") << 1 << "1400" << 1400;
    // Would round to an allowed 1400, so the limit is applied to the entry as typed, before
    // rounding.
    QTest::newRow("offset 1400.4 above the range") << 1 << "1400.4" << -1;
    QTest::newRow("offset 1401") << 1 << "1401" << -1;
    QTest::newRow("offset 2000") << 1 << "2000" << -1;
    QTest::newRow("negative offset") << 1 << "-100" << -1;
    // Adding 65536 gives 1, a valid offset, so this entry would slip through if it were narrowed
    // before the range check.
    QTest::newRow("offset -65535 never wraps to 1") << 1 << "-65535" << -1;
    QTest::newRow("offset 65535") << 1 << "65535" << -1;
    QTest::newRow("alarm 65535") << 2 << "65535" << 65535;
    QTest::newRow("alarm 65536") << 2 << "65536" << -1;
    QTest::newRow("alarm -1 never wraps") << 2 << "-1" << -1;
    // Rounds to 0 but is refused for the same reason as 1400.4: the check comes before the
    // rounding.
    QTest::newRow("alarm small negative") << 2 << "-0.2" << -1;
    QTest::newRow("alarm 12.5 half to even") << 2 << "12.5" << 12;
    QTest::newRow("blanks around") << 2 << " 12 " << 12;
    QTest::newRow("not a number") << 2 << "12a" << -1;
    QTest::newRow("empty") << 1 << "" << -1;
}

void TestParameterValue::entries() {
    QFETCH(int, row);
    QFETCH(QString, entry);
    QFETCH(int, value);
    const auto r = registerValue(entry, row);
    // A table value of -1 stands for an empty result, so any value from 0 up means the entry must
    // be accepted.
    QCOMPARE(r.has_value(), value >= 0);
    if (r) QCOMPARE(*r, value);
}

// No row is involved here, so nothing is scaled and the limits are those of 16 bits, 0 to 65535.
void TestParameterValue::raw_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value"); // -1: refused
    QTest::newRow("0") << "0" << 0;
    QTest::newRow("65535") << "65535" << 65535;
    // The number a factor of -1 would wrap to. Typed outright as a raw value it is legitimate.
    QTest::newRow("55536 on purpose") << "55536" << 55536;
    QTest::newRow("65536") << "65536" << -1;
    QTest::newRow("negative") << "-1" << -1;
    // Refused, not rounded, unlike the entries that registerValue takes.
    QTest::newRow("a fraction") << "1.5" << -1;
    QTest::newRow("not a number") << "x" << -1;
}

void TestParameterValue::raw() {
    QFETCH(QString, text);
    QFETCH(int, value);
    const auto r = rawRegisterValue(text);
    QCOMPARE(r.has_value(), value >= 0);
    if (r) QCOMPARE(*r, value);
}

void TestParameterValue::ranges() {
    QCOMPARE(parameterRange(0), QStringLiteral("0.2000-5.0000"));
    QCOMPARE(parameterRange(1), QStringLiteral("0-1400"));
    QCOMPARE(parameterRange(2), QStringLiteral("0-65535"));
}

// Values 12 to 15 are codes shown as 1, 2, 4 and 8, doubling with each step. They win over the
// scaling of the row: 12 in row 0 reads "1" and not "0.0012".
void TestParameterValue::shown_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("factor 1") << 0 << 10000 << "1.0000";
    QTest::newRow("factor 0.02") << 0 << 200 << "0.0200";
    // Above the 5.0000 an operator may enter, but still displayed: showing a value applies no
    // range check.
    QTest::newRow("factor 6.5535") << 0 << 65535 << "6.5535";
    QTest::newRow("offset") << 1 << 700 << "700";
    QTest::newRow("alarm") << 2 << 65535 << "65535";
    QTest::newRow("code 12 is factor 1") << 0 << 12 << "1";
    QTest::newRow("code 13 is 2") << 1 << 13 << "2";
    QTest::newRow("code 14 is 4") << 2 << 14 << "4";
    QTest::newRow("code 15 is 8") << 0 << 15 << "8";
    // This row and the next sit just outside the codes on either side, so the ordinary format of
    // the row applies: 11 / 10000 gives "0.0011", and 16 stays "16".
    QTest::newRow("11 is no code") << 0 << 11 << "0.0011";
    QTest::newRow("16 is no code") << 1 << 16 << "16";
    // Without a row the scale is unknown, so an ordinary value gives empty text. Codes mean the
    // same in each row and are still shown.
    QTest::newRow("no row: only codes") << -1 << 700 << "";
    QTest::newRow("no row, a code") << -1 << 15 << "8";
}

void TestParameterValue::shown() {
    QFETCH(int, row);
    QFETCH(int, value);
    QFETCH(QString, text);
    QCOMPARE(parameterText(row, uint16_t(value)), text);
}

QTEST_GUILESS_MAIN(TestParameterValue)
#include "test_parametervalue.moc"
