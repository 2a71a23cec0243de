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
    static const QRegularExpression number(QStringLiteral("^-[0-9.]"));
    return arg.startsWith(QLatin1Char('-')) && arg.size() > 1 && !number.match(arg).hasMatch();
}

} // namespace

// QCommandLineParser would take "param set 1 -5" for an option -5 and has messages of its own;
// the table gives what it would: names, values, help, and which commands take an option.
std::optional<CliOptions> parseCliOptions(const QStringList& args, QString* error) {
    CliOptions o;
    QStringList positional;
    // The options seen that belong to some commands only, with the table's row of each.
    QList<std::pair<QString, const CliOptionSpec*>> commandOnly;
    QStringList seen;
    auto fail = [&](const QString& text) -> std::optional<CliOptions> {
        if (error) *error = text + QStringLiteral(" (see ppmscope-cli --help)");
        return std::nullopt;
    };

    for (int i = 0; i < args.size(); ++i) {
        QString arg = args.at(i);
        if (arg == QLatin1String("--")) {
            positional += args.mid(i + 1);
            break;
        }
        if (!looksLikeOption(arg)) {
            positional << arg;
            continue;
        }
        std::optional<QString> value;
        const qsizetype eq = arg.indexOf(QLatin1Char('='));
        if (arg.startsWith(QLatin1String("--")) && eq > 0) {
            value = arg.mid(eq + 1);
            arg = arg.left(eq);
        }
        const CliOptionSpec* spec = findCliOption(arg);
        if (!spec) return fail(QStringLiteral("unknown option %1").arg(arg));
        if (!spec->takesValue() && value) return fail(arg + QStringLiteral(" takes no value"));
        if (spec->takesValue() && !value && i + 1 < args.size()) value = args.at(++i);
        if (!spec->global()) commandOnly.append({arg, spec});
        seen << spec->name;
        if (const auto problem = spec->check(arg, value, o)) return fail(*problem);
    }

    if (o.help || o.version) return o;
    if (positional.isEmpty())
        return fail(QStringLiteral("no command given: ports, read, param, address, scan, identify, "
                                   "calibrate, calibrations or monitor"));

    const QString command = positional.takeFirst();
    // The arguments the command's form in the table takes; when they are not those, the
    // form (a long one with only what the command wants).
    auto expect = [&](CliCommand c, bool raw = false) -> std::optional<QString> {
        for (const CliCommandSpec& form : cliCommandTable()) {
            if (form.command != c) continue;
            if (c == CliCommand::ParamSet &&
                synopsisOptions(form).contains(QStringLiteral("--raw")) != raw)
                continue;
            int arguments = 0;
            for (const QString& word : form.synopsis.split(QLatin1Char(' ')))
                if (word == word.toUpper()) ++arguments;
            if (positional.size() == arguments) return std::nullopt;
            QStringList items = synopsisItems(form);
            if (items.size() > 8)
                items.erase(std::remove_if(items.begin(), items.end(),
                                           [](const QString& item) {
                                               return item.startsWith(QLatin1Char('['));
                                           }),
                            items.end());
            return QStringLiteral("%1 wants: %2").arg(command, items.join(QLatin1Char(' ')));
        }
        return std::nullopt;
    };
    std::optional<QString> problem;
    if (command == QLatin1String("ports")) {
        o.command = CliCommand::Ports;
        problem = expect(CliCommand::Ports);
    } else if (command == QLatin1String("read")) {
        o.command = CliCommand::Read;
        problem = expect(CliCommand::Read);
    } else if (command == QLatin1String("param") || command == QLatin1String("address")) {
        const QString verb = positional.isEmpty() ? QString() : positional.takeFirst();
        const bool param = command == QLatin1String("param");
        if (param && verb == QLatin1String("get")) {
            o.command = CliCommand::ParamGet;
            problem = expect(CliCommand::ParamGet);
        } else if (param && verb == QLatin1String("set")) {
            o.command = CliCommand::ParamSet;
            problem = expect(CliCommand::ParamSet, o.raw);
        } else if (!param && verb == QLatin1String("get")) {
            o.command = CliCommand::AddressGet;
            problem = expect(CliCommand::AddressGet);
        } else if (!param && verb == QLatin1String("set")) {
            o.command = CliCommand::AddressSet;
            problem = expect(CliCommand::AddressSet);
        } else {
            problem = QStringLiteral("%1 wants get or set").arg(command);
        }
        if (!problem && param) {
            if (!toInt(positional.at(0), 0, 2, o.index))
                problem = QStringLiteral("INDEX is 0 (scale factor), 1 (offset) or 2 (alarm "
                                         "value), not \"%1\"")
                              .arg(positional.at(0));
            else if (o.command == CliCommand::ParamSet && !o.raw) {
                o.value = positional.at(1);
                static const char* const names[] = {"the scale factor", "the offset",
                                                    "the alarm value"};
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
        if (!problem && o.command == CliCommand::AddressSet) {
            if (!toInt(positional.at(0), 1, modbus::LastSettableAddress, o.newAddress))
                problem = QStringLiteral("NEW wants a bus address from 1 to %1, not \"%2\"")
                              .arg(modbus::LastSettableAddress)
                              .arg(positional.at(0));
            else if (o.newAddress == o.address)
                problem = QStringLiteral("the sensor is at %1 already; give its present "
                                         "address with --address")
                              .arg(o.address);
        }
    } else if (command == QLatin1String("scan")) {
        o.command = CliCommand::Scan;
        problem = expect(CliCommand::Scan);
        if (!problem && o.fromAddress > o.toAddress)
            problem = QStringLiteral("--from %1 is above --to %2: give the lower address first")
                          .arg(o.fromAddress)
                          .arg(o.toAddress);
    } else if (command == QLatin1String("calibrate")) {
        o.command = CliCommand::Calibrate;
        problem = expect(CliCommand::Calibrate);
        const auto kind = procedureFromKey(o.procedure);
        const QStringList& given = seen;
        if (o.restore) {
            // Puts back what was left written; the plan's options have nothing to do.
            for (const QString planOnly :
                 {"--procedure", "--point", "--tolerance", "--certificate", "--uncertainty",
                  "--expiry", "--expired-reason", "--yes", "--pdf"})
                if (!problem && given.contains(planOnly))
                    problem = QStringLiteral("%1 does not go with --restore").arg(planOnly);
        } else if (!problem && !kind)
            problem = QStringLiteral("calibrate wants --procedure check, zero or zero-span");
        else if (!problem && !given.contains(QStringLiteral("--tolerance")))
            problem = QStringLiteral("calibrate wants --tolerance PPM,PERCENT (for example 30,3)");
        else if (!problem && o.tag.isEmpty())
            problem = QStringLiteral("calibrate wants --tag, the sensor's tag");
        else if (!problem && o.technician.isEmpty())
            problem = QStringLiteral("calibrate wants --technician, who calibrates");
        else if (!problem && o.points.isEmpty())
            problem = QStringLiteral("calibrate wants --point REF_PPM for each gas");
        else if (!problem && *kind == CalibrationProcedureKind::Zero && o.points.size() != 1)
            problem = QStringLiteral("zero wants one --point, the zero gas");
        else if (!problem && *kind == CalibrationProcedureKind::ZeroSpan && o.points.size() != 2)
            problem =
                QStringLiteral("zero-span wants two --point: the zero gas, then the span gas");
        else if (!problem && o.certificates.size() > 1 && o.certificates.size() != o.points.size())
            problem = QStringLiteral("--certificate: give one for all points or one per --point");
        else if (!problem && o.uncertainties.size() > 1 &&
                 o.uncertainties.size() != o.points.size())
            problem = QStringLiteral("--uncertainty: give one for all points or one per --point");
        else if (!problem && o.expiries.size() > 1 && o.expiries.size() != o.points.size())
            problem = QStringLiteral("--expiry: give one for all points or one per --point");
    } else if (command == QLatin1String("calibrations")) {
        o.command = CliCommand::Calibrations;
        problem = expect(CliCommand::Calibrations);
        if (!problem && o.format == OutputFormat::Gateway)
            problem = QStringLiteral("calibrations prints text, csv or json");
    } else if (command == QLatin1String("monitor")) {
        o.command = CliCommand::Monitor;
        problem = expect(CliCommand::Monitor);
        if (o.sensors.isEmpty()) o.sensors << o.address;
    } else if (command == QLatin1String("identify")) {
        o.command = CliCommand::Identify;
        problem = expect(CliCommand::Identify);
    } else {
        problem =
            QStringLiteral("unknown command \"%1\": ports, read, param, address, scan, identify, "
                           "calibrate, calibrations or monitor")
                .arg(command);
    }
    for (const auto& [name, spec] : commandOnly) {
        if (problem || (spec->commands & commandBit(o.command))) continue;
        problem = QStringLiteral("%1 belongs to %2").arg(name, commandsText(spec->commands));
    }
    if (!problem && o.format == OutputFormat::Gateway && o.command != CliCommand::Scan)
        problem = QStringLiteral("--format gateway belongs to the scan command");
    if (problem) return fail(*problem);
    return o;
}
