// ppmscope-cli's option table as the parser reads it: every option asks for its value in a
// line that names it, takes a good one, and is refused by the commands it does not belong
// to, in words the table gives.
#include "clioptions.h"
#include "clioptiontable.h"

#include <QTest>

namespace {

// A value each option takes, for the cases that give one.
QString goodValue(const QString& option) {
    // Built on the first call and kept. An option with no entry gets an empty string back, which
    // everyOptionTakesAGoodValue reports as a failure, so a new option that takes a value needs an
    // entry here.
    static const QHash<QString, QString> values{
        {"--port", "COM3"},
        {"--baud", "9600"},
        {"--address", "7"},
        {"--timeout", "500"},
        {"--framing", "8E1"},
        {"--rs485", "rts-on-send"},
        {"--gap-ms", "5"},
        {"--late-guard-ms", "0"},
        {"--echo", "on"},
        {"--retries", "2"},
        {"--format", "csv"},
        {"--config-dir", "/tmp"},
        {"--function", "4"},
        {"--start", "2"},
        {"--count", "3"},
        {"--repeat", "0"},
        {"--interval", "100"},
        {"--raw", "12"},
        {"--from", "2"},
        {"--to", "9"},
        {"--bauds", "9600,19200"},
        {"--framings", "8N1,8E1"},
        {"--procedure", "check"},
        {"--point", "400"},
        {"--tolerance", "30,3"},
        {"--tag", "CO2-07"},
        {"--technician", "Li Wei"},
        {"--certificate", "C-1"},
        {"--uncertainty", "5"},
        {"--expiry", "2099-01-01"},
        {"--expired-reason", "none other"},
        {"--stable-window", "30"},
        {"--stable-spread", "10"},
        {"--stable-slope", "1"},
        {"--zero-ceiling", "50"},
        {"--span-distance", "300"},
        {"--range", "5000"},
        {"--issuer", "Lab"},
        {"--customer", "Plant"},
        {"--ambient-temperature", "21.5"},
        {"--ambient-humidity", "40"},
        {"--ambient-pressure", "101.3"},
        {"--json", "out.json"},
        {"--pdf", "out.pdf"},
        {"--duration", "10"},
        {"--sensors", "1,2"},
        {"--due-before", "2030-01-01"},
    };
    return values.value(option);
}

// The arguments of a command that parse as they are. calibrate: a whole plan.
QStringList commandArgs(CliCommand command) {
    // The tests append the option under test to these words. They must parse by themselves, so
    // that a refusal can be put down to the option.
    switch (command) {
    case CliCommand::Ports:
        return {"ports"};
    case CliCommand::Read:
        return {"read"};
    case CliCommand::ParamGet:
        return {"param", "get", "0"};
    case CliCommand::ParamSet:
        // The value stands last so that the --raw case can drop it with removeLast().
        return {"param", "set", "1", "1.5"};
    case CliCommand::AddressGet:
        return {"address", "get"};
    case CliCommand::AddressSet:
        return {"address", "set", "9"};
    case CliCommand::Scan:
        return {"scan"};
    case CliCommand::Identify:
        return {"identify"};
    case CliCommand::Calibrate:
        // If a test appends an option this plan already has, the option stands on the line twice,
        // as in --tag T and then --tag CO2-07, and the line is still expected to parse.
        return {"calibrate", "--procedure", "check", "--point",      "400", "--tolerance",
                "30,3",      "--tag",       "T",     "--technician", "N"};
    case CliCommand::Monitor:
        return {"monitor"};
    case CliCommand::Calibrations:
        return {"calibrations"};
    }
    return {};
}

// Goes through the rows in table order and keeps a command once, at its first row, since several
// forms may share it. everyOptionTakesAGoodValue picks its command by this order.
QList<CliCommand> allCommands() {
    QList<CliCommand> commands;
    for (const CliCommandRow& c : cliCommandTable())
        if (!commands.contains(c.command)) commands << c.command;
    return commands;
}

} // namespace

// The slots share no state; each walks a table from its start. A failing check leaves its slot at
// once, so the rows after it go untested in that run.
class TestCliOptions : public QObject {
    Q_OBJECT
private slots:
    void everyOptionAsksForItsValue();
    void everyOptionTakesAGoodValue();
    void optionsBelongToTheirCommands();
    void flagsTakeNoValue();
    void theTableNamesEachOptionOnce();
    void eachFormSaysWhatItWants();
};

void TestCliOptions::everyOptionAsksForItsValue() {
    // Each option is tried with read, even if it belongs to another command, and the message must
    // have the same shape there.
    for (const CliOptionRow& optionRow : cliOptionTable()) {
        if (!optionRow.takesValue()) continue;
        QString error;
        // Last on the line: nothing follows to be its value.
        const auto parsed = parseCliOptions({"read", optionRow.name}, &error);
        QVERIFY2(!parsed, qPrintable(optionRow.name));
        // The space after the name keeps a message about --bauds from passing for one about
        // --baud.
        QVERIFY2(error.startsWith(optionRow.name + QLatin1Char(' ')), qPrintable(error));
        QVERIFY2(error.endsWith(QLatin1String(" (see ppmscope-cli --help)")), qPrintable(error));
        QVERIFY2(!error.contains(QLatin1Char('\n')), qPrintable(error));
    }
}

void TestCliOptions::everyOptionTakesAGoodValue() {
    for (const CliOptionRow& optionRow : cliOptionTable()) {
        if (optionRow.name == QLatin1String("--restore")) continue; // a plan of its own: below
        if (optionRow.name == QLatin1String("--help") ||
            optionRow.name == QLatin1String("--version"))
            continue;
        // Turns the row's command mask into a list, of which only the first command is tried. A
        // mask that matches no command of the table fails just below.
        QList<CliCommand> commands;
        for (CliCommand c : allCommands())
            if (optionRow.commands & commandBit(c)) commands << c;
        QVERIFY2(!commands.isEmpty(), qPrintable(optionRow.name));
        QStringList args = commandArgs(commands.first());
        if (optionRow.name == QLatin1String("--raw")) args.removeLast(); // instead of the value
        args << optionRow.name;
        if (optionRow.takesValue()) {
            QVERIFY2(!goodValue(optionRow.name).isEmpty(), qPrintable(optionRow.name));
            args << goodValue(optionRow.name);
        }
        QString error;
        QVERIFY2(parseCliOptions(args, &error), qPrintable(args.join(' ') + ": " + error));
        // The same as one argument, --name=value.
        if (optionRow.takesValue()) {
            // Drops the value and rewrites the name in its place: --port COM3, two arguments,
            // becomes the single --port=COM3.
            args.removeLast();
            args.last() = optionRow.name + QLatin1Char('=') + goodValue(optionRow.name);
            QVERIFY2(parseCliOptions(args, &error), qPrintable(args.join(' ') + ": " + error));
        }
    }
    QString error;
    // A restore is expected to parse without procedure, points or tolerance, so commandArgs is not
    // used here. The && in the check keeps an empty result from being dereferenced.
    const auto restore = parseCliOptions({"calibrate", "--restore", "--tag", "T"}, &error);
    QVERIFY2(restore && restore->restore, qPrintable(error));
}

void TestCliOptions::optionsBelongToTheirCommands() {
    // Counts the refusals, so that the test cannot pass because the masks left it nothing to try.
    int refused = 0;
    for (const CliOptionRow& optionRow : cliOptionTable()) {
        if (optionRow.global()) continue;
        for (CliCommand c : allCommands()) {
            if (optionRow.commands & commandBit(c)) continue;
            // The command's own words parse and the option's value is a good one, so the pairing
            // is what is wrong with this line.
            QStringList args = commandArgs(c) << optionRow.name;
            if (optionRow.takesValue()) args << goodValue(optionRow.name);
            QString error;
            QVERIFY2(!parseCliOptions(args, &error), qPrintable(args.join(' ')));
            // Both sides take the command names from commandsText, so this check cannot notice a
            // change in its wording. The fixed strings at the end do that: one command reads as a
            // singular, two are joined by "and" with a plural.
            const QString says = QStringLiteral("%1 belongs to %2")
                                     .arg(optionRow.name, commandsText(optionRow.commands));
            QVERIFY2(error.startsWith(says), qPrintable(args.join(' ') + ": " + error));
            ++refused;
        }
    }
    QVERIFY(refused > 100);
    QCOMPARE(commandsText(commandBit(CliCommand::ParamSet)),
             QStringLiteral("the param set command"));
    QCOMPARE(commandsText(commandBit(CliCommand::Scan) | commandBit(CliCommand::Identify)),
             QStringLiteral("the scan and identify commands"));
}

void TestCliOptions::flagsTakeNoValue() {
    for (const CliOptionRow& optionRow : cliOptionTable()) {
        if (optionRow.takesValue()) continue;
        QString error;
        // The command is read for every flag. For a flag that read does not take, the message
        // about the value must therefore win over the one about the command.
        QVERIFY(!parseCliOptions({"read", optionRow.name + QStringLiteral("=1")}, &error));
        QVERIFY2(error.startsWith(optionRow.name + QStringLiteral(" takes no value")),
                 qPrintable(error));
    }
}

void TestCliOptions::theTableNamesEachOptionOnce() {
    // Names and aliases go into one list, so an alias that equals another option's name is caught
    // as well as a repeated name.
    QStringList names;
    for (const CliOptionRow& optionRow : cliOptionTable()) {
        QVERIFY2(optionRow.name.startsWith(QLatin1String("--")), qPrintable(optionRow.name));
        QVERIFY2(!optionRow.help.isEmpty(), qPrintable(optionRow.name));
        QVERIFY2(optionRow.check, qPrintable(optionRow.name));
        QVERIFY2(!names.contains(optionRow.name), qPrintable(optionRow.name));
        names << optionRow.name;
        if (!optionRow.alias.isEmpty()) {
            QVERIFY2(!names.contains(optionRow.alias), qPrintable(optionRow.alias));
            names << optionRow.alias;
        }
        // Compares addresses, not contents: findCliOption must return the row inside the table
        // itself, and a copy would fail.
        QCOMPARE(findCliOption(optionRow.name), &optionRow);
    }
    QVERIFY(!findCliOption(QStringLiteral("--colour")));
}

// An argument too many: the line names the form as the table writes it.
void TestCliOptions::eachFormSaysWhatItWants() {
    // Placeholder words get a sample argument and other words stand for themselves, so a synopsis
    // such as "param set INDEX VALUE" would give param set 1 5.
    static const QHash<QString, QString> arguments{{"INDEX", "1"}, {"VALUE", "5"}, {"NEW", "9"}};
    for (const CliCommandRow& form : cliCommandTable()) {
        QStringList args;
        for (const QString& word : form.synopsis.split(QLatin1Char(' ')))
            args << arguments.value(word, word);
        // A form with --raw gets it with a value, so that the 7 added next is the argument too
        // many and is not taken as the value of --raw.
        for (const QString& option : synopsisOptions(form))
            if (option == QLatin1String("--raw")) args << option << QStringLiteral("5");
        args << QStringLiteral("7");
        QString error;
        QVERIFY2(!parseCliOptions(args, &error), qPrintable(args.join(' ')));
        // The message opens with the first word of the synopsis alone and then gives it whole: for
        // "param get INDEX", "param wants: param get INDEX". With several forms under one word,
        // the parser has to pick the right one.
        const QString says = form.synopsis.section(QLatin1Char(' '), 0, 0) +
                             QStringLiteral(" wants: ") + form.synopsis;
        QVERIFY2(error.startsWith(says), qPrintable(args.join(' ') + ": " + error));
    }
}

QTEST_MAIN(TestCliOptions)
#include "test_clioptions.moc"
