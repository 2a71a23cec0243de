// The calibration parameters as the operator enters and reads them: the window's parameter
// rows and the command line's param commands share these two functions.
#include "parametervalue.h"

#include <QTest>

class TestParameterValue : public QObject {
    Q_OBJECT
private slots:
    void entries_data();
    void entries();
    void shown_data();
    void shown();
};

void TestParameterValue::entries_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("value"); // -1: refused

    QTest::newRow("factor 1") << 0 << "1" << 10000;
    QTest::newRow("factor 0.2 in single precision") << 0 << "0.2" << 2000;
    QTest::newRow("factor to the nearest") << 0 << "1.23456" << 12346;
    QTest::newRow("factor 5") << 0 << "5" << 50000;
    QTest::newRow("factor above 5") << 0 << "5.0001" << -1;
    QTest::newRow("negative factor wraps") << 0 << "-0.5" << 60536;
    QTest::newRow("offset") << 1 << "700" << 700;
    QTest::newRow("negative offset") << 1 << "-100" << 65436;
    QTest::newRow("offset 65535") << 1 << "65535" << 65535;
    QTest::newRow("offset too big") << 1 << "65536" << -1;
    QTest::newRow("offset -65535") << 1 << "-65535" << 1;
    QTest::newRow("offset below -65535") << 1 << "-65536" << -1;
    QTest::newRow("small negative wraps to 65536") << 2 << "-0.2" << -1;
    QTest::newRow("blanks around") << 2 << " 12 " << 12;
    QTest::newRow("not a number") << 2 << "12a" << -1;
    QTest::newRow("empty") << 1 << "" << -1;
}

void TestParameterValue::entries() {
    QFETCH(int, row);
    QFETCH(QString, entry);
    QFETCH(int, value);
    const auto r = registerValue(entry, row);
    QCOMPARE(r.has_value(), value >= 0);
    if (r) QCOMPARE(*r, value);
}

void TestParameterValue::shown_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("factor 1") << 0 << 10000 << "1.0000";
    QTest::newRow("factor 0.02") << 0 << 200 << "0.0200";
    QTest::newRow("factor 6.5535") << 0 << 65535 << "6.5535";
    QTest::newRow("offset") << 1 << 700 << "700";
    QTest::newRow("alarm") << 2 << 65535 << "65535";
    QTest::newRow("code 12 is factor 1") << 0 << 12 << "1";
    QTest::newRow("code 13 is 2") << 1 << 13 << "2";
    QTest::newRow("code 14 is 4") << 2 << 14 << "4";
    QTest::newRow("code 15 is 8") << 0 << 15 << "8";
    QTest::newRow("11 is no code") << 0 << 11 << "0.0011";
    QTest::newRow("16 is no code") << 1 << 16 << "16";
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
