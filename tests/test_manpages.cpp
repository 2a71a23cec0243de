// Each program's manual page names every option its --help lists (and the virtual sensor's
// page every fault it takes), so the page and the program do not drift apart.
#include "simserver.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

namespace {

// The page as a reader sees its words: font changes gone, "\-" a hyphen.
QString manText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    QString text = QString::fromUtf8(file.readAll());
    text.remove(QRegularExpression(QStringLiteral(R"(\\f[BIRP])")));
    text.replace(QStringLiteral("\\-"), QStringLiteral("-"));
    text.remove(QStringLiteral("\\&"));
    return text;
}

// "--name" as written in a help text, without what follows ("--port <p>", "--format=csv").
QStringList optionsIn(const QString& help) {
    static const QRegularExpression option(QStringLiteral(R"((?<![\w-])(--[a-z][a-z0-9-]*))"));
    QStringList names;
    for (const QRegularExpressionMatch& m : option.globalMatch(help))
        if (!names.contains(m.captured(1))) names << m.captured(1);
    return names;
}

} // namespace

class TestManPages : public QObject {
    Q_OBJECT
private slots:
    void optionsOfHelpAreInThePage_data();
    void optionsOfHelpAreInThePage();
    void simulatorFaultsAreInThePage();
    void readingFindsAMissingOption();
};

void TestManPages::optionsOfHelpAreInThePage_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("page");
    QTest::newRow("ppmscope") << PPM_APP_BINARY << PPM_DOC_DIR "/ppmscope.1";
    QTest::newRow("ppmscope-cli") << PPM_CLI_BINARY << PPM_DOC_DIR "/ppmscope-cli.1";
    QTest::newRow("ppmscope-sim") << PPM_SIM_BINARY << PPM_DOC_DIR "/ppmscope-sim.1";
    QTest::newRow("ppmscope-certificate")
        << PPM_CERTIFICATE_BINARY << PPM_DOC_DIR "/ppmscope-certificate.1";
}

void TestManPages::optionsOfHelpAreInThePage() {
    QFETCH(QString, program);
    QFETCH(QString, page);
    QProcess process;
    process.start(program, {QStringLiteral("--help")});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    const QString help = QString::fromUtf8(process.readAllStandardOutput());
    const QStringList options = optionsIn(help);
    // Enough of them that the reading of the help text is not at fault.
    QVERIFY2(options.size() >= 5, qPrintable(help));
    QVERIFY(options.contains(QStringLiteral("--help")));
    const QString text = manText(page);
    QVERIFY2(!text.isEmpty(), qPrintable(page));
    QStringList missing;
    for (const QString& option : options)
        if (!text.contains(option)) missing << option;
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral(", "))));
}

void TestManPages::simulatorFaultsAreInThePage() {
    const QString text = manText(QStringLiteral(PPM_DOC_DIR "/ppmscope-sim.1"));
    QStringList missing;
    for (const QString& fault : simFaultNames())
        if (!text.contains(fault)) missing << fault;
    QVERIFY(!simFaultNames().isEmpty());
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral(", "))));
}

// The comparison itself catches an option the page leaves out, and does not take a longer
// option for a shorter one's mention.
void TestManPages::readingFindsAMissingOption() {
    const QStringList options =
        optionsIn(QStringLiteral("  --poll <ms>  Start.\n  --lang=zh|en\n  -h, --help\n"));
    QCOMPARE(options, QStringList({"--poll", "--lang", "--help"}));
    const QString page = QStringLiteral(".BI \\-\\-poll \" MS\"\n.B \\fB\\-\\-help\\fR\n");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.1"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(page.toUtf8());
    file.close();
    const QString read = manText(path);
    QVERIFY(read.contains(QStringLiteral("--poll")));
    QVERIFY(read.contains(QStringLiteral("--help")));
    QVERIFY(!read.contains(QStringLiteral("--lang")));
}

QTEST_MAIN(TestManPages)
#include "test_manpages.moc"
