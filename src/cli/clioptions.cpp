/*
 * Turns the command line of ppmscope-cli into a CliOptions, or into a single error message. The
 * work runs in two passes: a loop over the arguments reads the options and sets the other words
 * aside, then the command is taken from those words and its own arguments are checked. Since an
 * option may stand before or after the command, the loop notes which command-specific options it
 * saw, and the second pass refuses them when they belong to another command. Each pass reports
 * just the first problem it meets, and the caller then gets no options at all. The usage text is
 * written separately from the checks, so a changed limit or default has to be changed in both.
 */
#include "clioptions.h"

#include "calibrationrecord.h"

#include "parametervalue.h"
#include "protocol.h"
#include <QDate>

#include <QRegularExpression>
#include <climits>

namespace {

// Both ends of the range are allowed. out is written only on success, so a default already in it
// survives a bad text. Spaces around the number are dropped, which lets list items such as "4800,
// 9600" through; an empty text, trailing letters or a number too large for int make Qt's
// conversion fail.
bool toInt(const QString& text, int low, int high, int& out) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    if (!ok || v < low || v > high) return false;
    out = v;
    return true;
}

bool toDouble(const QString& text, double low, double high, double& out) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    // The range test is written as a negation because Qt also parses "nan": every comparison with
    // NaN is false, so this form refuses it, while v < low || v > high would let it pass. "inf"
    // fails against the finite upper limits used below.
    if (!ok || !(v >= low && v <= high)) return false;
    out = v;
    return true;
}

// A negative number is an argument (a parameter value), not an option.
bool looksLikeOption(const QString& arg) {
    // The digit or point right after the dash decides: "-5" and "-.5" count as arguments, "-h" and
    // "--port" as options. No option may therefore start with a dash and a digit. Being static,
    // the pattern is built once.
    static const QRegularExpression number(QStringLiteral("^-[0-9.]"));
    // A lone "-" is not an option either, so it ends up among the command's words.
    return arg.startsWith(QLatin1Char('-')) && arg.size() > 1 && !number.match(arg).hasMatch();
}

} // namespace

// Returns the text rather than printing it, so the caller picks the stream. The defaults and
// ranges in it are plain words that nothing ties to the checks in parseCliOptions.
QString cliUsage() {
    // Neighbouring literals are joined into one string, so each piece has to carry its own
    // newline; a piece without one, as in the --port entry, continues on the same output line.
    return QStringLiteral(
        "Usage: ppmscope-cli [options] COMMAND [ARGS]\n"
        "Talks Modbus RTU to the infrared CO2 sensor on a serial line.\n"
        "\n"
        "Options:\n"
        "  --port P         COMn (mapped as the window maps it, comm.ports), a device path,\n"
        "                   tcp://HOST:PORT (raw) or rfc2217://HOST:PORT (a serial device "
        "server),\n"
        "                   modbus-tcp://HOST[:PORT] (a Modbus TCP gateway, port 502 unless\n"
        "                   given; the unit id is --address)\n"
        "                   (default: the port saved in comm.set)\n"
        "  --baud N         line rate (default: the saved rate, else 9600)\n"
        "  --address N      bus address of the sensor, 1..247 (default 1)\n"
        "  --timeout MS     reply timeout (default 1000)\n"
        "  --retries N      tries again after no reply or a bad one (default 0)\n"
        "  --framing F      8N1 (default), 8E1, 8O1 or 8N2; on tcp:// the server's own applies\n"
        "  --rs485 MODE[,before=MS][,after=MS][,rx-during-tx]\n"
        "                   direction control by the kernel: off (default), rts-on-send or\n"
        "                   rts-after-send, RTS delays before and after sending (0 to 100 ms)\n"
        "  --gap-ms MS      the turnaround gap after an answer before the next request\n"
        "                   (default: 3.5 characters)\n"
        "  --late-guard-ms MS\n"
        "                   after a timeout, the silence waited for before the next request;\n"
        "                   a reply in it is shown as late for its own request (default: the\n"
        "                   reply timeout; 0: none)\n"
        "  --echo auto|on|off\n"
        "                   whether the adapter returns each request's own bytes ahead of\n"
        "                   the answer (a two-wire RS-485 adapter that hears itself); they\n"
        "                   are dropped, never taken for an answer (default auto: found\n"
        "                   out from the line)\n"
        "  --format F       text (default), csv or json (one object per line); scan also\n"
        "                   gateway (a [[line]] block for ppmscope-gateway's configuration)\n"
        "  --config-dir DIR where comm.set and comm.ports live\n"
        "  --simulate       use the built-in virtual sensor\n"
        "  --verbose        every request and reply on standard error\n"
        "  --version, --help\n"
        "\n"
        "Commands:\n"
        "  ports                    each COMn with its device, /dev/serial/by-id name, driver,\n"
        "                           and the line settings ppmscope.ini keeps for it\n"
        "  read [--function 3|4] [--start R] [--count N] [--repeat K] [--interval MS]\n"
        "                           K = 0 repeats until interrupted (default 1, 1000 ms apart)\n"
        "  param get INDEX          0 scale factor, 1 offset, 2 alarm value\n"
        "  param set INDEX VALUE    writes, then reads it back; VALUE within the range the\n"
        "                           window states: factor 0.2000-5.0000, offset 0-1400,\n"
        "                           alarm value 0-65535\n"
        "  param set INDEX --raw N  writes the register value N (0..65535) as given, on purpose\n"
        "  address get              the address of the one sensor on the line\n"
        "  address set NEW          from --address to NEW, checked before and after\n"
        "  scan [--from A] [--to B] [--bauds LIST] [--framings LIST]\n"
        "                           the measurement query to every address A..B (default 1..35)\n"
        "                           at every rate of LIST (default 4800,9600,14400,19200), in\n"
        "                           every framing of --framings (8N1,8E1; default the line's);\n"
        "                           one line per answer; --timeout per try, by default derived\n"
        "                           from the rate\n"
        "  identify [--bauds LIST]  the address read at each rate: the address and rate of the\n"
        "                           one sensor on the line\n"
        "  calibrate --procedure check|zero|zero-span --point REF_PPM [--point REF_PPM]\n"
        "            --tolerance PPM,PERCENT --tag T --technician NAME [--certificate NO]\n"
        "            [--stable-window S] [--stable-spread PPM] [--stable-slope PPM_PER_MIN]\n"
        "            [--uncertainty PPM] [--expiry YYYY-MM-DD] [--expired-reason TEXT]\n"
        "            [--zero-ceiling PPM] [--span-distance PPM] [--range PPM]\n"
        "            [--issuer TEXT] [--customer TEXT] [--ambient-temperature C]\n"
        "            [--ambient-humidity RH] [--ambient-pressure KPA]\n"
        "            [--yes] [--json FILE] [--pdf FILE]\n"
        "                           guided calibration: asks on standard error for each gas\n"
        "                           and waits for Enter (--yes: until the reading has moved\n"
        "                           to it and settled); as found, adjustment with read-back,\n"
        "                           as left; on failure or Ctrl-C the parameters are put back\n"
        "  monitor [--duration S] [--sensors LIST]\n"
        "                           listens to the bus and sends nothing: one row per request\n"
        "                           heard with its reply (--timeout waits for it), decoded\n"
        "                           as the sensor's where its address is in LIST (default\n"
        "                           --address); a summary per address at the end and on\n"
        "                           Ctrl-C\n"
        "  calibrations [--due-before YYYY-MM-DD]\n"
        "                           every sensor's last calibration from the records: as-found\n"
        "                           error, drift since the one before, next due date\n"
        "  calibrate --restore [--tag T]\n"
        "                           puts back the parameters an earlier calibration of this\n"
        "                           sensor wrote and did not put back, and reads them back\n"
        "\n"
        "Exit status: 0 ok, 2 bad usage or value, 3 port cannot be opened, 4 no reply,\n"
        "5 bad reply or read-back differs, 6 exception reply; scan and identify: 4 when\n"
        "nothing answered, 5 or 6 when an answer was not clean; calibrate: 0 passed, 5 failed\n"
        "and put back, 3 or 4 a line fault, 130 interrupted and put back.\n");
}

// args is expected without the program name, because the first word that is not an option is taken
// as the command. On failure the result is empty and the message goes to error, which may be null;
// on success error is left untouched.
std::optional<CliOptions> parseCliOptions(const QStringList& args, QString* error) {
    CliOptions o;
    QStringList positional;
    // These lists hold option names as seen, without a value joined by "=". They can't be judged
    // in the loop, since the command may still follow; the checks at the end of the function use
    // them.
    QStringList readOnly;         // read's own options, seen
    QStringList scanOnly;         // scan's own options, seen
    QStringList baudsSeen;        // --bauds: scan's and identify's
    QStringList paramSetOnly;     // --raw
    QStringList calibrateOnly;    // calibrate's own options, seen
    QStringList calibrationsOnly; // calibrations' own options, seen
    QStringList monitorOnly;      // monitor's own options, seen
    // Every failure leaves through here, which gives each message the same pointer to the help.
    // The return type is spelled out because a bare std::nullopt would otherwise be deduced as its
    // own type.
    auto fail = [&](const QString& text) -> std::optional<CliOptions> {
        if (error) *error = text + QStringLiteral(" (see ppmscope-cli --help)");
        return std::nullopt;
    };

    // The index is also moved inside the body: takeValue steps over an argument it used as a
    // value, so that argument is not read again as an option or a command word.
    for (int i = 0; i < args.size(); ++i) {
        QString arg = args.at(i);
        // After a bare "--" everything counts as a plain word, even text that looks like an
        // option. This test has to come before looksLikeOption, which would take "--" for an
        // option.
        if (arg == QLatin1String("--")) {
            positional += args.mid(i + 1);
            break;
        }
        // Words are collected in order and interpreted after the loop: the command comes first,
        // then its arguments.
        if (!looksLikeOption(arg)) {
            positional << arg;
            continue;
        }
        QString value;
        bool hasValue = false;
        const qsizetype eq = arg.indexOf(QLatin1Char('='));
        // Splits "--port=COM3" into the name "--port" and the value "COM3". Only the first "="
        // counts, so the value may contain more of them. Short options are not split, so "-h=1"
        // falls through to the unknown-option message.
        if (arg.startsWith(QLatin1String("--")) && eq > 0) {
            value = arg.mid(eq + 1);
            arg = arg.left(eq);
            hasValue = true;
        }
        // For options without a value. It refuses "--verbose=1" rather than ignoring the "=1", and
        // leaves the target as it was in that case.
        auto flag = [&](bool& target) -> bool {
            if (hasValue) return false;
            target = true;
            return true;
        };
        // Yields the value from either form: the part after "=" if there was one, else the next
        // argument, whatever that looks like. Each option must call it at most once, since a
        // second call in the separated form would swallow one more argument. When nothing follows
        // it returns false and value stays empty.
        auto takeValue = [&]() -> bool {
            if (hasValue) return true;
            if (i + 1 >= args.size()) return false;
            value = args.at(++i);
            return true;
        };
        // Returns the message, or nothing when the number was good. The typed text is put into the
        // message last on purpose: QString::arg fills the lowest marker left, so a "%2" typed by
        // the user would be replaced if another arg() came after it.
        auto number = [&](int low, int high, int& target) -> std::optional<QString> {
            if (!takeValue()) return arg + QStringLiteral(" wants a value");
            if (!toInt(value, low, high, target))
                return QStringLiteral("%1 wants a whole number from %2 to %3, not \"%4\"")
                    .arg(arg)
                    .arg(low)
                    .arg(high)
                    .arg(value);
            return std::nullopt;
        };

        // Declared anew for each argument; a branch sets it to refuse the option, and the test at
        // the end of the loop body acts on it.
        std::optional<QString> problem;
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            if (!flag(o.help)) problem = arg + QStringLiteral(" takes no value");
        } else if (arg == QLatin1String("--version") || arg == QLatin1String("-v")) {
            if (!flag(o.version)) problem = arg + QStringLiteral(" takes no value");
        } else if (arg == QLatin1String("--simulate")) {
            if (!flag(o.simulate)) problem = arg + QStringLiteral(" takes no value");
        } else if (arg == QLatin1String("--verbose")) {
            if (!flag(o.verbose)) problem = arg + QStringLiteral(" takes no value");
        } else if (arg == QLatin1String("--port")) {
            if (!takeValue() || value.trimmed().isEmpty())
                problem = QStringLiteral("--port wants COMn, a device path or tcp://HOST:PORT");
            else
                o.port = value.trimmed();
        } else if (arg == QLatin1String("--config-dir")) {
            if (!takeValue() || value.isEmpty())
                problem = QStringLiteral("--config-dir wants a directory");
            else
                o.configDir = value;
        } else if (arg == QLatin1String("--baud")) {
            // The number goes through a local because the helper needs a plain int to write to. On
            // a bad value the 0 is still copied into o, which does no harm since o is then thrown
            // away.
            int baud = 0;
            problem = number(1, 4000000, baud);
            o.baud = baud;
        } else if (arg == QLatin1String("--address")) {
            problem = number(1, modbus::LastSettableAddress, o.address);
        } else if (arg == QLatin1String("--timeout")) {
            problem = number(1, 600000, o.timeoutMs);
            // Records that the user chose a timeout, even one equal to the default. The value
            // alone could not show that, and the usage text promises scan a timeout derived from
            // the rate unless one is given.
            o.timeoutGiven = true;
        } else if (arg == QLatin1String("--from")) {
            // The name is noted before the value is checked, but a bad value is reported first,
            // because it ends the parse inside the loop.
            scanOnly << arg;
            problem = number(1, modbus::LastSettableAddress, o.fromAddress);
        } else if (arg == QLatin1String("--to")) {
            scanOnly << arg;
            problem = number(1, modbus::LastSettableAddress, o.toAddress);
        } else if (arg == QLatin1String("--bauds")) {
            // Has a list of its own instead of scanOnly because two commands accept it, scan and
            // identify.
            baudsSeen << arg;
            // Starting from an empty list makes a repeated --bauds replace the earlier one instead
            // of adding to it, and drops any default rates.
            o.bauds.clear();
            if (!takeValue()) value.clear();
            // Splitting an empty text gives one empty item, not none, so a missing value fails in
            // toInt like any other bad item. The same goes for a trailing comma: "9600," is
            // refused, and so is "9600,9600" as a duplicate.
            for (const QString& item : value.split(QLatin1Char(','))) {
                int baud = 0;
                if (!toInt(item, 1, 4000000, baud) || o.bauds.contains(baud)) {
                    problem = QStringLiteral("--bauds wants rates separated by commas, each once "
                                             "(4800,9600,19200), not \"%1\"")
                                  .arg(value);
                    break;
                }
                o.bauds << baud;
            }
        } else if (arg == QLatin1String("--raw")) {
            paramSetOnly << arg;
            // Changes what param set expects later: one argument instead of two, and no conversion
            // from a VALUE. The number stored in writeValue here is then the one that stands.
            o.raw = true;
            if (!takeValue()) value.clear();
            const auto raw = rawRegisterValue(value);
            if (!raw)
                problem = QStringLiteral("--raw wants a register value, a whole number from 0 "
                                         "to 65535, not \"%1\"")
                              .arg(value);
            else
                o.writeValue = *raw;
        } else if (arg == QLatin1String("--procedure")) {
            calibrateOnly << arg;
            // The key is checked here but kept as text; the calibrate branch below turns it into
            // the procedure kind again.
            if (!takeValue() || !procedureFromKey(value))
                problem = QStringLiteral("--procedure wants check, zero or zero-span");
            else
                o.procedure = value;
        } else if (arg == QLatin1String("--point")) {
            // Each --point adds to the list, and the order typed is kept. That order matters for
            // zero-span, where the zero gas comes first and the span gas second.
            calibrateOnly << arg;
            double ppm = 0;
            if (!takeValue() || !toDouble(value, 0, 65535, ppm))
                problem = QStringLiteral("--point wants a reference value in ppm, 0 to 65535, "
                                         "not \"%1\"")
                              .arg(value);
            else
                o.points << ppm;
        } else if (arg == QLatin1String("--tolerance")) {
            calibrateOnly << arg;
            // A missing value becomes an empty list and so fails the size test together with "30"
            // or "30,3,1". From "30,3" the first part gives 30 ppm and the second 3 percent.
            const QStringList parts = takeValue() ? value.split(QLatin1Char(',')) : QStringList();
            if (parts.size() != 2 || !toDouble(parts.at(0), 0, 65535, o.tolerancePpm) ||
                !toDouble(parts.at(1), 0, 100, o.tolerancePercent))
                problem = QStringLiteral("--tolerance wants PPM,PERCENT, for example 30,3");
        } else if (arg == QLatin1String("--tag") || arg == QLatin1String("--technician") ||
                   arg == QLatin1String("--certificate") || arg == QLatin1String("--json") ||
                   arg == QLatin1String("--pdf")) {
            calibrateOnly << arg;
            // Text made of spaces alone is refused for all five. The tag, technician and
            // certificate are stored trimmed, while the two file names are kept exactly as typed,
            // since spaces can be part of a path.
            if (!takeValue() || value.trimmed().isEmpty())
                problem = QStringLiteral("%1 wants a value").arg(arg);
            else if (arg == QLatin1String("--tag"))
                o.tag = value.trimmed();
            else if (arg == QLatin1String("--technician"))
                o.technician = value.trimmed();
            else if (arg == QLatin1String("--certificate"))
                o.certificates << value.trimmed();
            else if (arg == QLatin1String("--json"))
                o.jsonFile = value;
            else
                o.pdfFile = value;
        } else if (arg == QLatin1String("--uncertainty")) {
            // Repeatable like --point. How many were given is compared with the number of points
            // only after the loop, so the options can come in any order.
            calibrateOnly << arg;
            double ppm = 0;
            if (!takeValue() || !toDouble(value, 0, 65535, ppm))
                problem = QStringLiteral("--uncertainty wants the gas's uncertainty in ppm, 0 to "
                                         "65535, not \"%1\"")
                              .arg(value);
            else
                o.uncertainties << ppm;
        } else if (arg == QLatin1String("--expiry")) {
            calibrateOnly << arg;
            // The text is parsed only to prove that it is a real day, so 2025-02-30 is refused;
            // what gets stored is the text itself.
            if (!takeValue() || !QDate::fromString(value, Qt::ISODate).isValid())
                problem = QStringLiteral("--expiry wants the gas certificate's expiry as "
                                         "YYYY-MM-DD, not \"%1\"")
                              .arg(value);
            else
                o.expiries << value;
        } else if (arg == QLatin1String("--expired-reason")) {
            calibrateOnly << arg;
            if (!takeValue() || value.trimmed().isEmpty())
                problem =
                    QStringLiteral("--expired-reason wants the reason an expired gas is used");
            else
                o.expiredReason = value.trimmed();
        } else if (arg == QLatin1String("--issuer") || arg == QLatin1String("--customer")) {
            calibrateOnly << arg;
            if (!takeValue() || value.trimmed().isEmpty())
                problem = QStringLiteral("%1 wants a name").arg(arg);
            else
                (arg == QLatin1String("--issuer") ? o.issuer : o.customer) = value.trimmed();
        } else if (arg == QLatin1String("--ambient-temperature") ||
                   arg == QLatin1String("--ambient-humidity") ||
                   arg == QLatin1String("--ambient-pressure")) {
            calibrateOnly << arg;
            // Ties unit, allowed range and destination together, so the three ambient options
            // share one check and one message. The units are read as UTF-8 below because of the
            // degree sign.
            struct Limit {
                const char* unit;
                AmbientLimit range;
                std::optional<double>* into;
            };
            const Limit limit = arg == QLatin1String("--ambient-temperature")
                                    ? Limit{"°C", AmbientTemperatureC, &o.ambient.temperatureC}
                                : arg == QLatin1String("--ambient-humidity")
                                    ? Limit{"%RH", AmbientHumidityRh, &o.ambient.humidityRh}
                                    : Limit{"kPa", AmbientPressureKpa, &o.ambient.pressureKpa};
            double v = 0;
            if (!takeValue() || !toDouble(value, limit.range.min, limit.range.max, v))
                problem = QStringLiteral("%1 wants %2, %3 to %4, not \"%5\"")
                              .arg(arg, QString::fromUtf8(limit.unit))
                              .arg(limit.range.min)
                              .arg(limit.range.max)
                              .arg(value);
            else
                *limit.into = v;
        } else if (arg == QLatin1String("--zero-ceiling") ||
                   arg == QLatin1String("--span-distance") || arg == QLatin1String("--range")) {
            calibrateOnly << arg;
            double& target = arg == QLatin1String("--zero-ceiling")    ? o.zeroCeilingPpm
                             : arg == QLatin1String("--span-distance") ? o.spanDistancePpm
                                                                       : o.rangePpm;
            if (!takeValue() || !toDouble(value, 0, 65535, target))
                problem = QStringLiteral("%1 wants ppm, 0 to 65535, not \"%2\"").arg(arg, value);
        } else if (arg == QLatin1String("--due-before")) {
            calibrationsOnly << arg;
            // A missing value gives a null date, which is invalid, so the one test below covers
            // both that and an unreadable day.
            o.dueBefore = takeValue() ? QDate::fromString(value, Qt::ISODate) : QDate();
            if (!o.dueBefore.isValid())
                problem =
                    QStringLiteral("--due-before wants a day as YYYY-MM-DD, not \"%1\"").arg(value);
        } else if (arg == QLatin1String("--restore")) {
            calibrateOnly << arg;
            if (!flag(o.restore)) problem = arg + QStringLiteral(" takes no value");
        } else if (arg == QLatin1String("--stable-window")) {
            calibrateOnly << arg;
            // The window has to be at least one second, unlike the spread and slope limits below,
            // which may be 0.
            if (!takeValue() || !toDouble(value, 1, 3600, o.stableWindowSec))
                problem = QStringLiteral("--stable-window wants seconds, 1 to 3600");
        } else if (arg == QLatin1String("--stable-spread")) {
            calibrateOnly << arg;
            if (!takeValue() || !toDouble(value, 0, 65535, o.stableSpreadPpm))
                problem = QStringLiteral("--stable-spread wants ppm, 0 or more");
        } else if (arg == QLatin1String("--stable-slope")) {
            calibrateOnly << arg;
            if (!takeValue() || !toDouble(value, 0, 65535, o.stableSlopePpmPerMin))
                problem = QStringLiteral("--stable-slope wants ppm per minute, 0 or more");
        } else if (arg == QLatin1String("--yes")) {
            calibrateOnly << arg;
            if (!flag(o.yes)) problem = arg + QStringLiteral(" takes no value");
        } else if (arg == QLatin1String("--framing")) {
            if (!takeValue()) value.clear();
            o.framing = parseLineFraming(value);
            if (!o.framing)
                problem =
                    QStringLiteral("--framing wants 8N1, 8E1, 8O1 or 8N2, not \"%1\"").arg(value);
        } else if (arg == QLatin1String("--framings")) {
            scanOnly << arg;
            // As with --bauds, a second --framings replaces the first, and an empty or repeated
            // item is refused.
            o.framings.clear();
            if (!takeValue()) value.clear();
            for (const QString& item : value.split(QLatin1Char(','))) {
                const auto f = parseLineFraming(item);
                if (!f || o.framings.contains(*f)) {
                    problem = QStringLiteral("--framings wants framings separated by commas, "
                                             "each once (8N1,8E1), not \"%1\"")
                                  .arg(value);
                    break;
                }
                o.framings << *f;
            }
        } else if (arg == QLatin1String("--rs485")) {
            // Filled in by parseRs485 and shown after the expected form, so the user learns which
            // part of the value was wrong.
            QString why;
            if (!takeValue()) value.clear();
            o.rs485 = parseRs485(value, &why);
            if (!o.rs485)
                problem = QStringLiteral("--rs485 wants MODE[,before=MS][,after=MS]"
                                         "[,rx-during-tx]: %1")
                              .arg(why);
        } else if (arg == QLatin1String("--gap-ms")) {
            int gap = 0;
            problem = number(0, 10000, gap);
            // Stored through a local like the baud rate. A gap of 0 is accepted.
            o.gapMs = gap;
        } else if (arg == QLatin1String("--late-guard-ms")) {
            problem = number(0, 600000, o.lateGuardMs);
        } else if (arg == QLatin1String("--echo")) {
            if (!takeValue())
                problem = arg + QStringLiteral(" wants a value");
            else if (LineEcho echo; parseLineEcho(value, &echo))
                o.echo = echo;
            else
                problem = QStringLiteral("--echo wants auto, on or off, not \"%1\"").arg(value);
        } else if (arg == QLatin1String("--retries")) {
            problem = number(0, 100, o.retries);
        } else if (arg == QLatin1String("--format")) {
            // The names are compared exactly, so "JSON" is refused. "gateway" is accepted for now,
            // whichever command is used, and limited to scan at the end.
            if (!takeValue()) value.clear();
            if (value == QLatin1String("text"))
                o.format = OutputFormat::Text;
            else if (value == QLatin1String("csv"))
                o.format = OutputFormat::Csv;
            else if (value == QLatin1String("json"))
                o.format = OutputFormat::Json;
            else if (value == QLatin1String("gateway"))
                o.format = OutputFormat::Gateway;
            else
                problem = QStringLiteral("--format wants text, csv, json or gateway");
        } else if (arg == QLatin1String("--duration")) {
            monitorOnly << arg;
            // The upper limit is 31 days: 31 * 86400 = 2678400 seconds, the number the message
            // gives. The two have to be changed together.
            if (!takeValue() || !toDouble(value, 0, 31 * 86400.0, o.durationSec))
                problem = QStringLiteral("--duration wants seconds, 0 to 2678400");
        } else if (arg == QLatin1String("--sensors")) {
            monitorOnly << arg;
            o.sensors.clear();
            // Without a value there are no parts, the loop does nothing and the test after it
            // reports the problem. "--sensors=" does have one part, an empty one, which fails
            // inside the loop. Repeated addresses are not refused.
            const QStringList parts = takeValue() ? value.split(QLatin1Char(',')) : QStringList();
            for (const QString& part : parts) {
                bool ok = false;
                const int a = part.trimmed().toInt(&ok);
                if (!ok || a < 1 || a > 247) {
                    problem = QStringLiteral("--sensors wants addresses 1..247, comma-separated");
                    break;
                }
                o.sensors << a;
            }
            if (parts.isEmpty()) problem = QStringLiteral("--sensors wants addresses 1..247");
        } else if (arg == QLatin1String("--function")) {
            readOnly << arg;
            // Modbus function 3 reads holding registers and 4 reads input registers; no other
            // function reaches the read command.
            problem = number(3, 4, o.function);
        } else if (arg == QLatin1String("--start")) {
            readOnly << arg;
            problem = number(0, 65535, o.start);
        } else if (arg == QLatin1String("--count")) {
            readOnly << arg;
            // 125 is the most registers Modbus allows in a single read request.
            problem = number(1, 125, o.count);
        } else if (arg == QLatin1String("--repeat")) {
            readOnly << arg;
            // 0 is a valid count and means repeating until interrupted, as the usage text says.
            problem = number(0, INT_MAX, o.repeat);
        } else if (arg == QLatin1String("--interval")) {
            readOnly << arg;
            // The longest interval is one day: 24 * 3600 * 1000 = 86400000 ms.
            problem = number(0, 86400000, o.intervalMs);
        } else {
            problem = QStringLiteral("unknown option %1").arg(arg);
        }
        // Ends the parse at the first bad option. A --help on the same line does not help against
        // that, wherever it stands.
        if (problem) return fail(*problem);
    }

    // Comes before the command is looked at, so --help and --version work without a command and
    // even next to an unknown one.
    if (o.help || o.version) return o;
    if (positional.isEmpty())
        return fail(QStringLiteral("no command given: ports, read, param, address, scan, identify, "
                                   "calibrate, calibrations or monitor"));

    // Removes the command from the list, so what is left are its arguments, and expect counts just
    // those.
    const QString command = positional.takeFirst();
    // Sees the list by reference, so for param and address it counts what remains once the verb
    // has been taken too. Both too few and too many words are refused.
    auto expect = [&](int n, const QString& form) -> std::optional<QString> {
        if (positional.size() != n) return QStringLiteral("%1 wants: %2").arg(command, form);
        return std::nullopt;
    };
    std::optional<QString> problem;
    if (command == QLatin1String("ports")) {
        o.command = CliCommand::Ports;
        problem = expect(0, QStringLiteral("ports"));
    } else if (command == QLatin1String("read")) {
        o.command = CliCommand::Read;
        problem = expect(0, QStringLiteral("read [--function 3|4] [--start R] [--count N] "
                                           "[--repeat K] [--interval MS]"));
    } else if (command == QLatin1String("param") || command == QLatin1String("address")) {
        // With nothing after the command the verb is empty, matches no case and ends in the "wants
        // get or set" message.
        const QString verb = positional.isEmpty() ? QString() : positional.takeFirst();
        const bool param = command == QLatin1String("param");
        if (param && verb == QLatin1String("get")) {
            o.command = CliCommand::ParamGet;
            problem = expect(1, QStringLiteral("param get INDEX (0, 1 or 2)"));
        } else if (param && verb == QLatin1String("set")) {
            o.command = CliCommand::ParamSet;
            // Relies on the option loop being finished: "param set 1 --raw 7" leaves one word
            // after the verb, "param set 1 7" leaves two.
            problem = o.raw ? expect(1, QStringLiteral("param set INDEX --raw N"))
                            : expect(2, QStringLiteral("param set INDEX VALUE"));
        } else if (!param && verb == QLatin1String("get")) {
            o.command = CliCommand::AddressGet;
            problem = expect(0, QStringLiteral("address get"));
        } else if (!param && verb == QLatin1String("set")) {
            o.command = CliCommand::AddressSet;
            problem = expect(1, QStringLiteral("address set NEW"));
        } else {
            problem = QStringLiteral("%1 wants get or set").arg(command);
        }
        // The at(0) and at(1) calls below depend on the argument count having passed, so this
        // block must stay behind the problem test.
        if (!problem && param) {
            if (!toInt(positional.at(0), 0, 2, o.index))
                problem = QStringLiteral("INDEX is 0 (scale factor), 1 (offset) or 2 (alarm "
                                         "value), not \"%1\"")
                              .arg(positional.at(0));
            else if (o.command == CliCommand::ParamSet && !o.raw) {
                // Keeps the text as typed, while writeValue gets the register number that
                // registerValue makes of it for this parameter. With --raw this branch is skipped
                // and writeValue keeps the number from the option.
                o.value = positional.at(1);
                // Indexed by o.index, which toInt has just limited to 0..2. Widening that range
                // means adding a name here.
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
            // The new address has the same upper limit as --address, so a sensor can't be moved to
            // where --address could no longer reach it.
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
        problem = expect(0, QStringLiteral("scan [--from A] [--to B] [--bauds LIST] "
                                           "[--framings LIST]"));
        // Equal ends are fine and scan one address. The defaults take part too: with the default
        // end of 35 given in the usage text, "--from 40" alone is refused.
        if (!problem && o.fromAddress > o.toAddress)
            problem = QStringLiteral("--from %1 is above --to %2: give the lower address first")
                          .arg(o.fromAddress)
                          .arg(o.toAddress);
    } else if (command == QLatin1String("calibrate")) {
        o.command = CliCommand::Calibrate;
        problem = expect(0, QStringLiteral("calibrate --procedure check|zero|zero-span --point "
                                           "REF_PPM [--point REF_PPM] --tolerance PPM,PERCENT "
                                           "--tag T --technician NAME"));
        // Empty when --procedure was not given properly. The chain below tests for that before it
        // reads *kind, so the order of those conditions matters.
        const auto kind = procedureFromKey(o.procedure);
        // Asks what was typed rather than what is stored, so an explicit "--tolerance 0,0" counts
        // as given while a forgotten one does not.
        const QStringList given = calibrateOnly;
        // Restore and a new calibration need opposite things, so restore skips the demands of the
        // long chain. In that chain check takes one point or more, zero exactly one and zero-span
        // exactly two. Certificates, uncertainties and expiries may be left out, given once for
        // all points, or given once per point: with two points, three certificates are refused.
        if (o.restore) {
            // Puts back what was left written; the plan's options have nothing to do.
            for (const QString& planOnly :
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
        problem = expect(0, QStringLiteral("calibrations [--due-before YYYY-MM-DD]"));
        // The general gateway check at the end would refuse this as well; testing here gives a
        // message that names the formats this command does print.
        if (!problem && o.format == OutputFormat::Gateway)
            problem = QStringLiteral("calibrations prints text, csv or json");
    } else if (command == QLatin1String("monitor")) {
        o.command = CliCommand::Monitor;
        problem = expect(0, QStringLiteral("monitor [--duration S] [--sensors LIST]"));
        // Done after the loop so that --address counts wherever it stood on the line.
        if (o.sensors.isEmpty()) o.sensors << o.address;
    } else if (command == QLatin1String("identify")) {
        o.command = CliCommand::Identify;
        problem = expect(0, QStringLiteral("identify [--bauds LIST]"));
    } else {
        problem =
            QStringLiteral("unknown command \"%1\": ports, read, param, address, scan, identify, "
                           "calibrate, calibrations or monitor")
                .arg(command);
    }
    // From here on, options noted in the loop are held against the command now known. Each check
    // runs only while there is no problem yet, so an earlier and more specific message is never
    // overwritten, and the first misplaced option seen is the one named. A new command-specific
    // option needs to be added to one of the lists, or it is silently accepted everywhere.
    if (!problem && o.command != CliCommand::Read && !readOnly.isEmpty())
        problem = QStringLiteral("%1 belongs to the read command").arg(readOnly.first());
    if (!problem && o.command != CliCommand::Monitor && !monitorOnly.isEmpty())
        problem = QStringLiteral("%1 belongs to the monitor command").arg(monitorOnly.first());
    if (!problem && o.command != CliCommand::Calibrate && !calibrateOnly.isEmpty())
        problem = QStringLiteral("%1 belongs to the calibrate command").arg(calibrateOnly.first());
    if (!problem && o.command != CliCommand::Calibrations && !calibrationsOnly.isEmpty())
        problem =
            QStringLiteral("%1 belongs to the calibrations command").arg(calibrationsOnly.first());
    // Tests for ParamSet and not just for the word param, so "param get 1 --raw 5" is refused too.
    if (!problem && o.command != CliCommand::ParamSet && !paramSetOnly.isEmpty())
        problem = QStringLiteral("--raw belongs to the param set command");
    if (!problem && o.command != CliCommand::Scan && !scanOnly.isEmpty())
        problem = QStringLiteral("%1 belongs to the scan command").arg(scanOnly.first());
    if (!problem && o.command != CliCommand::Scan && o.command != CliCommand::Identify &&
        !baudsSeen.isEmpty())
        problem = QStringLiteral("--bauds belongs to the scan and identify commands");
    // The text, csv and json formats pass for all commands; only gateway is tied to one.
    if (!problem && o.format == OutputFormat::Gateway && o.command != CliCommand::Scan)
        problem = QStringLiteral("--format gateway belongs to the scan command");
    // The single way out for problems of the second pass. Past this point the command is set and
    // its arguments have been checked.
    if (problem) return fail(*problem);
    return o;
}
