/*
 * Turns the program's arguments into a checked CliOptions or one line saying what is wrong. A
 * first pass sorts the arguments into options, whose table checks store their values at once, and
 * positional words. Only then is the command looked up and are the rules tested that need the
 * whole line: argument count, limits between options, and which options belong to the command.
 * This order lets options stand before or after the command. The first problem found is the one
 * reported.
 */
#include "clioptions.h"

#include "calibrationrecord.h"
#include "clioptionchecks.h"
#include "clioptiontable.h"
#include "parametervalue.h"
#include "protocol.h"

#include <QRegularExpression>
#include <algorithm>

using clicheck::toInt;

namespace {

// A negative number is an argument (a parameter value), not an option.
bool looksLikeOption(const QString& arg) {
    // A minus followed by a digit or a point marks a number, so "-5" and "-.5" are arguments while
    // "-v" is an option. A lone "-" is an argument too.
    static const QRegularExpression number(QStringLiteral("^-[0-9.]"));
    return arg.startsWith(QLatin1Char('-')) && arg.size() > 1 && !number.match(arg).hasMatch();
}

// "ports, read, param, ... or calibrations": the commands in the table's order.
QString commandList() {
    QStringList names;
    // A command can have several rows, such as param get and param set, so its first word is
    // listed once. takeLast() below needs at least one name, which the table provides.
    for (const CliCommandRow& form : cliCommandTable())
        if (!names.contains(commandWords(form).first())) names << commandWords(form).first();
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

// The form the first arguments name, taken off positional; nullptr and *problem when none.
const CliCommandRow* findCommand(QStringList& positional, QString* problem) {
    // The caller makes sure positional is not empty. The command's words are removed here, so that
    // only its arguments are left for argumentCount.
    const QString command = positional.takeFirst();
    QStringList verbs; // of a command in two words
    for (const CliCommandRow& form : cliCommandTable()) {
        const QStringList words = commandWords(form);
        if (words.first() != command) continue;
        // The first row with the name wins. For calibrate and param set, which have two rows each,
        // this settles the command but not the form.
        if (words.size() == 1) return &form;
        if (!positional.isEmpty() && positional.first() == words.at(1)) {
            positional.removeFirst();
            return &form;
        }
        // Collected for the error line: "param foo" gives "param wants get or set", with set named
        // once though it has two rows.
        if (!verbs.contains(words.at(1))) verbs << words.at(1);
    }
    if (!verbs.isEmpty())
        *problem = QStringLiteral("%1 wants %2").arg(command, verbs.join(QStringLiteral(" or ")));
    else
        *problem = QStringLiteral("unknown command \"%1\": %2").arg(command, commandList());
    return nullptr;
}

// The arguments the command's form in the table takes; when they are not those, the form (a
// long one with only what the command wants).
std::optional<QString> argumentCount(const CliOptions& o, const QStringList& positional) {
    for (const CliCommandRow& form : cliCommandTable()) {
        if (form.command != o.command) continue;
        // Picks the form of param set: with --raw the number comes from the option and only INDEX
        // is wanted, without it INDEX and VALUE are. The row is skipped when it and the command
        // line disagree about --raw.
        if (o.command == CliCommand::ParamSet &&
            synopsisOptions(form).contains(QStringLiteral("--raw")) != o.raw)
            continue;
        int arguments = 0;
        // Words in capitals are the arguments: "param set INDEX VALUE" counts 2, "address set NEW"
        // counts 1.
        for (const QString& word : form.synopsis.split(QLatin1Char(' ')))
            if (word == word.toUpper()) ++arguments;
        if (positional.size() == arguments) return std::nullopt;
        QStringList items = synopsisItems(form);
        // Keeps the line readable for calibrate, whose 25 items shrink to the synopsis and its
        // five required options. The six items of read stay whole. The synopsis is the first item
        // and has no bracket, so it is kept.
        if (items.size() > 8)
            items.erase(std::remove_if(
                            items.begin(), items.end(),
                            [](const QString& item) { return item.startsWith(QLatin1Char('[')); }),
                        items.end());
        return QStringLiteral("%1 wants: %2")
            .arg(commandWords(form).first(), items.join(QLatin1Char(' ')));
    }
    return std::nullopt;
}

// A calibration's plan as the options give it, or --restore alone with what goes with it;
// given: every option on the line.
std::optional<QString> calibrateProblem(const CliOptions& o, const QStringList& given) {
    const auto kind = procedureFromKey(o.procedure);
    // Comes before the test of kind, since a restore needs no --procedure.
    if (o.restore) {
        // Puts back what was left written; the plan's options have nothing to do.
        for (const QString planOnly :
             {"--procedure", "--point", "--tolerance", "--certificate", "--uncertainty", "--expiry",
              "--expired-reason", "--yes", "--pdf"})
            if (given.contains(planOnly))
                return QStringLiteral("%1 does not go with --restore").arg(planOnly);
        return std::nullopt;
    }
    if (!kind) return QStringLiteral("calibrate wants --procedure check, zero or zero-span");
    // Looks at the options seen, because tolerancePpm and tolerancePercent have defaults and
    // cannot show whether the user chose them.
    if (!given.contains(QStringLiteral("--tolerance")))
        return QStringLiteral("calibrate wants --tolerance PPM,PERCENT (for example 30,3)");
    if (o.tag.isEmpty()) return QStringLiteral("calibrate wants --tag, the sensor's tag");
    if (o.technician.isEmpty())
        return QStringLiteral("calibrate wants --technician, who calibrates");
    if (o.points.isEmpty()) return QStringLiteral("calibrate wants --point REF_PPM for each gas");
    // Zero takes one gas and zero-span two; check takes any number from one up.
    if (*kind == CalibrationProcedureKind::Zero && o.points.size() != 1)
        return QStringLiteral("zero wants one --point, the zero gas");
    if (*kind == CalibrationProcedureKind::ZeroSpan && o.points.size() != 2)
        return QStringLiteral("zero-span wants two --point: the zero gas, then the span gas");
    // None, one for all, or one per point: with three points, two certificates are refused because
    // nothing says which gas they belong to. The same holds for uncertainties and expiries.
    if (o.certificates.size() > 1 && o.certificates.size() != o.points.size())
        return QStringLiteral("--certificate: give one for all points or one per --point");
    if (o.uncertainties.size() > 1 && o.uncertainties.size() != o.points.size())
        return QStringLiteral("--uncertainty: give one for all points or one per --point");
    if (o.expiries.size() > 1 && o.expiries.size() != o.points.size())
        return QStringLiteral("--expiry: give one for all points or one per --point");
    return std::nullopt;
}

} // namespace

// QCommandLineParser would take "param set 1 -5" for an option -5 and has messages of its own;
// the table gives what it would: names, values, help, and which commands take an option.
std::optional<CliOptions> parseCliOptions(const QStringList& args, QString* error) {
    CliOptions o;
    QStringList positional;
    // The options seen that belong to some commands only, with the table's row of each.
    QList<std::pair<QString, const CliOptionRow*>> commandOnly;
    QStringList seen;
    auto fail = [&](const QString& text) -> std::optional<CliOptions> {
        // error may be null when the caller wants no text.
        if (error) *error = text + QStringLiteral(" (see ppmscope-cli --help)");
        return std::nullopt;
    };

    for (int i = 0; i < args.size(); ++i) {
        QString arg = args.at(i);
        // Ends the options: what follows is positional even if it starts with a minus.
        if (arg == QLatin1String("--")) {
            positional += args.mid(i + 1);
            break;
        }
        if (!looksLikeOption(arg)) {
            positional << arg;
            continue;
        }
        std::optional<QString> value;
        // Splits at the first equals sign, so "--tag=a=b" gives the value "a=b". "--tag=" gives an
        // empty value, which is not the same as a missing one.
        const qsizetype eq = arg.indexOf(QLatin1Char('='));
        if (arg.startsWith(QLatin1String("--")) && eq > 0) {
            value = arg.mid(eq + 1);
            arg = arg.left(eq);
        }
        const CliOptionRow* optionRow = findCliOption(arg);
        if (!optionRow) return fail(QStringLiteral("unknown option %1").arg(arg));
        if (!optionRow->takesValue() && value) return fail(arg + QStringLiteral(" takes no value"));
        // Takes the next argument whatever it looks like, so a value may start with a minus, and
        // "--baud --verbose" is refused for its value. At the end of the line value stays unset,
        // for the check to report.
        if (optionRow->takesValue() && !value && i + 1 < args.size()) value = args.at(++i);
        if (!optionRow->global()) commandOnly.append({arg, optionRow});
        // The row's name, not arg, so an alias is recorded under its full name for
        // calibrateProblem.
        seen << optionRow->name;
        if (const auto problem = optionRow->check(arg, value, o)) return fail(*problem);
    }

    // Comes after the loop, so a bad option is still reported beside --help, but before the
    // command is required.
    if (o.help || o.version) return o;
    if (positional.isEmpty())
        return fail(QStringLiteral("no command given: %1").arg(commandList()));
    QString unknown;
    const CliCommandRow* form = findCommand(positional, &unknown);
    if (!form) return fail(unknown);
    o.command = form->command;
    // The cases below read positional by index, which holds only while this found no problem.
    std::optional<QString> problem = argumentCount(o, positional);
    switch (o.command) {
    case CliCommand::ParamGet:
    case CliCommand::ParamSet:
        if (!problem) {
            if (!toInt(positional.at(0), 0, 2, o.index))
                problem = QStringLiteral("INDEX is 0 (scale factor), 1 (offset) or 2 (alarm "
                                         "value), not \"%1\"")
                              .arg(positional.at(0));
            else if (o.command == CliCommand::ParamSet && !o.raw) {
                o.value = positional.at(1);
                static const char* const names[] = {"the scale factor", "the offset",
                                                    "the alarm value"};
                // The typed number is converted to the register's value within the row's range.
                // With --raw this branch is skipped and writeValue is already set by its check.
                if (const auto value = registerValue(o.value, o.index))
                    o.writeValue = *value;
                else
                    problem = QStringLiteral("%1 wants a number from %2, not \"%3\"; nothing "
                                             "was sent (--raw N writes a register value on "
                                             "purpose)")
                                  .arg(QLatin1String(names[o.index]),
                                       parameterRange(o.index).replace(QLatin1Char('-'),
                                                                       QStringLiteral(" to ")),
                                       o.value);
            }
        }
        break;
    case CliCommand::AddressSet:
        if (!problem) {
            if (!toInt(positional.at(0), 1, modbus::LastSettableAddress, o.newAddress))
                problem = QStringLiteral("NEW wants a bus address from 1 to %1, not \"%2\"")
                              .arg(modbus::LastSettableAddress)
                              .arg(positional.at(0));
            else if (o.newAddress == o.address)
                problem = QStringLiteral("the sensor is at %1 already; give its present "
                                         "address with --address")
                              .arg(o.address);
        }
        break;
    case CliCommand::Scan:
        // Tested here because the two options may come in either order. Equal addresses are
        // allowed and scan just one.
        if (!problem && o.fromAddress > o.toAddress)
            problem = QStringLiteral("--from %1 is above --to %2: give the lower address first")
                          .arg(o.fromAddress)
                          .arg(o.toAddress);
        break;
    case CliCommand::Calibrate:
        if (!problem) problem = calibrateProblem(o, seen);
        break;
    case CliCommand::Calibrations:
        // Gets its own message, as the general one further down names only the scan command.
        if (!problem && o.format == OutputFormat::Gateway)
            problem = QStringLiteral("calibrations prints text, csv or json");
        break;
    case CliCommand::Monitor:
        // Filled in after the loop so that it follows --address.
        if (o.sensors.isEmpty()) o.sensors << o.address;
        break;
    default:
        break;
    }
    for (const auto& [name, optionRow] : commandOnly) {
        // Once there is a problem the rest are passed over, so the first stays.
        if (problem || (optionRow->commands & commandBit(o.command))) continue;
        problem = QStringLiteral("%1 belongs to %2").arg(name, commandsText(optionRow->commands));
    }
    if (!problem && o.format == OutputFormat::Gateway && o.command != CliCommand::Scan)
        problem = QStringLiteral("--format gateway belongs to the scan command");
    if (problem) return fail(*problem);
    return o;
}
