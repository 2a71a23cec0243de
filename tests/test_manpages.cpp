// Each program's manual page names every option its --help lists (and the virtual sensor's
// page every fault it takes), so the page and the program do not drift apart.
#include "clioptions.h"
#include "clioptiontable.h"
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

// A line of the page as it reads: a font macro's arguments put together ('.BI "set " N' is
// "set N", '.BR --version ", " -v' is "--version, -v"), any other line as it is.
QString plainLine(const QString& line) {
    static const QRegularExpression macro(QStringLiteral(R"(^\.(B|I|BI|IB|BR|RB|IR|RI)\s+(.*)$)"));
    const QRegularExpressionMatch m = macro.match(line);
    if (!m.hasMatch()) return line.trimmed();
    static const QRegularExpression argument(QStringLiteral("\"([^\"]*)\"|(\\S+)"));
    QStringList parts;
    for (const QRegularExpressionMatch& a : argument.globalMatch(m.captured(2)))
        parts << (a.captured(1).isNull() ? a.captured(2) : a.captured(1));
    // .B and .I take their words as one text; the others alternate fonts, joined as written.
    const bool oneFont = m.captured(1).size() == 1;
    return parts.join(oneFont ? QStringLiteral(" ") : QString()).trimmed();
}

// The heads of a section's entries: the line after each .TP, read as plainLine().
QStringList entryHeads(const QString& page, const QString& section) {
    const QStringList lines = page.split(QLatin1Char('\n'));
    QStringList heads;
    bool inside = false;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines.at(i).startsWith(QLatin1String(".SH ")))
            inside = lines.at(i).mid(4).trimmed() == section;
        else if (inside && lines.at(i).trimmed() == QLatin1String(".TP") && i + 1 < lines.size())
            heads << plainLine(lines.at(i + 1));
    }
    return heads;
}

} // namespace

class TestManPages : public QObject {
    Q_OBJECT
private slots:
    void optionsOfHelpAreInThePage_data();
    void optionsOfHelpAreInThePage();
    void simulatorFaultsAreInThePage();
    void readingFindsAMissingOption();
    void cliOptionTableIsThePage();
    void cliHelpIsMadeFromTheTables();
    void readingTheEntriesOfAPage();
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

// ppmscope-cli's page against its option and command tables, both ways: OPTIONS has one entry
// per option of every command, as the table names it and its value; COMMANDS one entry per
// form of a command, its synopsis as --help prints it; and the page mentions no option the
// table does not have.
void TestManPages::cliOptionTableIsThePage() {
    const QString page = manText(QStringLiteral(PPM_DOC_DIR "/ppmscope-cli.1"));
    QVERIFY(!page.isEmpty());

    QStringList globalHeads;
    QStringList tableNames;
    for (const CliOptionRow& optionRow : cliOptionTable()) {
        tableNames << optionRow.name;
        if (!optionRow.alias.isEmpty()) tableNames << optionRow.alias;
        if (!optionRow.global()) continue;
        QString head = optionRow.name;
        if (optionRow.takesValue()) head += QLatin1Char(' ') + optionRow.valueName;
        if (!optionRow.alias.isEmpty()) head += QStringLiteral(", ") + optionRow.alias;
        globalHeads << head;
    }
    QCOMPARE(entryHeads(page, QStringLiteral("OPTIONS")), globalHeads);

    QStringList synopses;
    for (const CliCommandRow& command : cliCommandTable())
        synopses << synopsisItems(command).join(QLatin1Char(' '));
    QCOMPARE(entryHeads(page, QStringLiteral("COMMANDS")), synopses);

    // Every option of a command is in a synopsis of that command, so the page names it there.
    for (const CliOptionRow& optionRow : cliOptionTable()) {
        if (optionRow.global()) continue;
        for (const CliCommandRow& command : cliCommandTable()) {
            if (!(optionRow.commands & commandBit(command.command))) continue;
            bool named = false;
            for (const CliCommandRow& form : cliCommandTable())
                if (form.command == command.command)
                    named = named || synopsisItems(form)
                                         .join(QLatin1Char(' '))
                                         .contains(QRegularExpression(
                                             QStringLiteral("%1(?![\\w-])")
                                                 .arg(QRegularExpression::escape(optionRow.name))));
            QVERIFY2(named, qPrintable(optionRow.name + QLatin1Char(' ') + command.synopsis));
        }
    }

    QStringList unknown;
    for (const QString& option : optionsIn(page))
        if (!tableNames.contains(option)) unknown << option;
    QVERIFY2(unknown.isEmpty(), qPrintable(unknown.join(QStringLiteral(", "))));
}

// The program prints the help the tables make, so the page checked against them is the page of
// the program.
void TestManPages::cliHelpIsMadeFromTheTables() {
    QProcess process;
    process.start(QStringLiteral(PPM_CLI_BINARY), {QStringLiteral("--help")});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()), cliUsage());
    const QString help = cliUsage();
    for (const CliOptionRow& optionRow : cliOptionTable())
        QVERIFY2(optionsIn(help).contains(optionRow.name), qPrintable(optionRow.name));
}

// The reading of a page's entries: macros put together as the reader sees them, entries of
// other sections left out.
void TestManPages::readingTheEntriesOfAPage() {
    QCOMPARE(plainLine(QStringLiteral(".BI --port \" P\"")), QStringLiteral("--port P"));
    QCOMPARE(plainLine(QStringLiteral(".BR --version \", \" -v")), QStringLiteral("--version, -v"));
    QCOMPARE(plainLine(QStringLiteral(".BI \"param set \" \"INDEX \" \"--raw \" N")),
             QStringLiteral("param set INDEX --raw N"));
    QCOMPARE(plainLine(QStringLiteral(".B address get")), QStringLiteral("address get"));
    QCOMPARE(plainLine(QStringLiteral("read [--count N]")), QStringLiteral("read [--count N]"));
    const QString page = QStringLiteral(".SH OPTIONS\n.TP\n.B --simulate\nText.\n.TP\n"
                                        ".BI --baud \" N\"\nRate.\n.SH FILES\n.TP\n.I comm.set\n");
    QCOMPARE(entryHeads(page, QStringLiteral("OPTIONS")), QStringList({"--simulate", "--baud N"}));
    QCOMPARE(entryHeads(page, QStringLiteral("FILES")), QStringList({"comm.set"}));
}

QTEST_MAIN(TestManPages)
#include "test_manpages.moc"
