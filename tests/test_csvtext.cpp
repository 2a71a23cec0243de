// CSV fields as spreadsheets must read them: quoted, quotes doubled, formulas defused.
#include "csvtext.h"

#include <QTest>

// Compares exact bytes, so quoting, the defusing apostrophe, the line end and the byte order mark
// are all fixed here.
class TestCsvText : public QObject {
    Q_OBJECT
private slots:
    void field_data();
    void field();
    void lineAndStart();
};

void TestCsvText::field_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("csv");
    QTest::newRow("plain") << "ok" << QByteArray("\"ok\"");
    QTest::newRow("empty") << "" << QByteArray("\"\"");
    // Each inner quote is doubled and the whole is wrapped: a,"b" becomes "a,""b""".
    QTest::newRow("comma and quote") << "a,\"b\"" << QByteArray("\"a,\"\"b\"\"\"");
    QTest::newRow("line break kept inside quotes") << "a\nb" << QByteArray("\"a\nb\"");
    QTest::newRow("chinese as UTF-8")
        << QStringLiteral("成功") << ("\"" + QStringLiteral("成功").toUtf8() + "\"");
    // The apostrophe goes inside the quotes, before the text, so a spreadsheet takes the cell as
    // text.
    QTest::newRow("formula") << "=1+2" << QByteArray("\"'=1+2\"");
    QTest::newRow("command via plus")
        << "+cmd|' /C calc'!A0" << QByteArray("\"'+cmd|' /C calc'!A0\"");
    QTest::newRow("at sign") << "@SUM(A1)" << QByteArray("\"'@SUM(A1)\"");
    QTest::newRow("leading tab") << "\t=1" << QByteArray("\"'\t=1\"");
    // A leading sign alone does not decide; text that is a plain number stays usable for sums.
    QTest::newRow("negative number stays a number") << "-5" << QByteArray("\"-5\"");
    QTest::newRow("signed decimal stays a number") << "+1.25" << QByteArray("\"+1.25\"");
    QTest::newRow("minus text is defused") << "-x" << QByteArray("\"'-x\"");
    // Number parsers often accept inf and nan, so these rows keep such words from passing as
    // numbers.
    QTest::newRow("minus infinity is defused") << "-inf" << QByteArray("\"'-inf\"");
    QTest::newRow("plus nan is defused") << "+nan" << QByteArray("\"'+nan\"");
    QTest::newRow("minus infinity spelt out") << "-Infinity" << QByteArray("\"'-Infinity\"");
}

void TestCsvText::field() {
    QFETCH(QString, text);
    QFETCH(QByteArray, csv);
    QCOMPARE(csvField(text), csv);
}

void TestCsvText::lineAndStart() {
    QCOMPARE(csvLine({"time", "verdict", "=x"}), QByteArray("\"time\",\"verdict\",\"'=x\"\r\n"));
    // No fields still give a line end.
    QCOMPARE(csvLine({}), QByteArray("\r\n"));
    // The UTF-8 byte order mark, by which spreadsheets recognise the encoding.
    QCOMPARE(csvFileStart(), QByteArray("\xEF\xBB\xBF"));
}

QTEST_GUILESS_MAIN(TestCsvText)
#include "test_csvtext.moc"
