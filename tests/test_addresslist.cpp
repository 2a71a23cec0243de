// The address list an operator types for the multi-sensor poll: single addresses, ranges,
// duplicates dropped in the order first given, and a clear refusal of anything else.
#include "addresslist.h"

#include <QTest>

// Lets the test columns carry a list of addresses.
Q_DECLARE_METATYPE(QList<int>)

class TestAddressList : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void shortForm_data();
    void shortForm();
};

void TestAddressList::parse_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("addresses"); // empty: refused
    QTest::addColumn<QString>("errorHas");     // a part of the message when refused

    QTest::newRow("one") << "1" << QList<int>{1} << "";
    QTest::newRow("example") << "1,3,5-8" << QList<int>{1, 3, 5, 6, 7, 8} << "";
    QTest::newRow("blanks") << "  2 , 4 - 6 ,9 " << QList<int>{2, 4, 5, 6, 9} << "";
    QTest::newRow("order kept") << "7,2,5" << QList<int>{7, 2, 5} << "";
    // The first 3 is kept and the second dropped; the range then adds 1, 2 and 4 but not 3 again,
    // and the last 2 is dropped too.
    QTest::newRow("duplicates") << "3,3,1-4,2" << QList<int>{3, 1, 2, 4} << "";
    QTest::newRow("range of one") << "5-5" << QList<int>{5} << "";
    QTest::newRow("edges") << "1,247" << QList<int>{1, 247} << "";
    QTest::newRow("leading zero") << "007" << QList<int>{7} << "";
    // Built in place by a lambda that is called at once: the full range, 1 to 247.
    QTest::newRow("whole bus") << "1-247" << [] {
        QList<int> all;
        for (int a = 1; a <= 247; ++a)
            all << a;
        return all;
    }() << "";

    // With nothing typed there is no entry to quote, so the message must show an example instead.
    QTest::newRow("empty") << "" << QList<int>{} << "1,3,5-8";
    QTest::newRow("blank") << "   " << QList<int>{} << "1,3,5-8";
    QTest::newRow("zero") << "0" << QList<int>{} << "1-247";
    QTest::newRow("248") << "1,248" << QList<int>{} << "\"248\"";
    QTest::newRow("range past end") << "240-250" << QList<int>{} << "240-250";
    QTest::newRow("reversed") << "8-5" << QList<int>{} << "8-5";
    QTest::newRow("trailing comma") << "1,2," << QList<int>{} << "逗号";
    QTest::newRow("double comma") << "1,,2" << QList<int>{} << "逗号";
    QTest::newRow("letters") << "1,a" << QList<int>{} << "\"a\"";
    QTest::newRow("hex") << "0x10" << QList<int>{} << "\"0x10\"";
    QTest::newRow("negative") << "-3" << QList<int>{} << "\"-3\"";
    QTest::newRow("open range") << "5-" << QList<int>{} << "\"5-\"";
    QTest::newRow("two dashes") << "1-2-3" << QList<int>{} << "\"1-2-3\"";
    QTest::newRow("decimal") << "2.5" << QList<int>{} << "\"2.5\"";
    QTest::newRow("semicolon") << "1;2" << QList<int>{} << "\"1;2\"";
    // Too large for a 32-bit int; it must be refused and not wrap round to some valid address.
    QTest::newRow("huge") << "99999999999" << QList<int>{} << "\"99999999999\"";
    // Blanks are fine around numbers and dashes, but between two digits they must not join them
    // into 12.
    QTest::newRow("blank inside") << "1 2" << QList<int>{} << "\"1 2\"";
}

void TestAddressList::parse() {
    QFETCH(QString, text);
    QFETCH(QList<int>, addresses);
    QFETCH(QString, errorHas);

    // Filled beforehand, so a success has to clear the text and a refusal has to replace it.
    QString error = QStringLiteral("left from before");
    const auto parsed = parseAddressList(text, &error);
    if (addresses.isEmpty()) {
        QVERIFY2(!parsed, qPrintable(text));
        QVERIFY2(error.contains(errorHas), qPrintable(error));
        // Without a place for the message it is refused all the same.
        QVERIFY(!parseAddressList(text));
        return;
    }
    QVERIFY2(parsed, qPrintable(error));
    QCOMPARE(*parsed, addresses);
    QVERIFY(error.isEmpty());
}

void TestAddressList::shortForm_data() {
    QTest::addColumn<QList<int>>("addresses");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << QList<int>{} << "";
    QTest::newRow("example") << QList<int>{1, 3, 5, 6, 7, 8} << "1,3,5-8";
    // A dash needs at least three addresses in a row; two stay separated by a comma.
    QTest::newRow("pair stays two") << QList<int>{4, 5} << "4,5";
    // The order is the polling order given, so 9 stays in front and only the run 1, 2, 3 is
    // shortened.
    QTest::newRow("unordered") << QList<int>{9, 1, 2, 3} << "9,1-3";
}

void TestAddressList::shortForm() {
    QFETCH(QList<int>, addresses);
    QFETCH(QString, text);
    QCOMPARE(addressListText(addresses), text);
    // The short form must parse back to the same list. An empty list is left out because its text
    // is refused.
    if (!addresses.isEmpty()) QCOMPARE(*parseAddressList(text), addresses);
}

QTEST_GUILESS_MAIN(TestAddressList)
#include "test_addresslist.moc"
