/*
 * Holds the command line as data: a table of options and one of command forms, with the functions
 * that search them and put them into words. parseCliOptions finds an option with findCliOption and
 * runs the check in its row; it finds the command by the words of each form's synopsis. Letter
 * case in a synopsis carries meaning, lower for command words and capitals for arguments. Each
 * table is built on first use and not changed after, so row pointers stay good while the program
 * runs. The option table also supplies the optional items of a form that lists none itself.
 */
#include "clioptiontable.h"

#include "clioptionchecks.h"
#include "protocol.h"

#include <climits>

using namespace clicheck;

namespace {

// One bit per command, to be joined with | where an option serves several. parseCliOptions tests
// the mask against the bit of the command it found.
constexpr CliCommandSet Read = commandBit(CliCommand::Read);
constexpr CliCommandSet ParamSet = commandBit(CliCommand::ParamSet);
constexpr CliCommandSet Scan = commandBit(CliCommand::Scan);
constexpr CliCommandSet Identify = commandBit(CliCommand::Identify);
constexpr CliCommandSet Calibrate = commandBit(CliCommand::Calibrate);
constexpr CliCommandSet Calibrations = commandBit(CliCommand::Calibrations);
constexpr CliCommandSet Monitor = commandBit(CliCommand::Monitor);

// Each row ties an option's name to its value's name, its commands, its check and its help. The
// row order is the order in which synopsisOptions lists a command's options.
std::vector<CliOptionRow> makeOptionTable() {
    std::vector<CliOptionRow> t;
    // Returns the new row so that an alias can be set on it. The reference is good only until the
    // next add, which may move the vector's rows, so it is used in the same statement.
    auto add = [&t](const char* name, const char* valueName, CliCommandSet commands,
                    CliOptionRow::Check check, const char* help) -> CliOptionRow& {
        CliOptionRow optionRow;
        optionRow.name = QLatin1String(name);
        optionRow.valueName = QLatin1String(valueName);
        optionRow.commands = commands;
        optionRow.check = std::move(check);
        // Read as UTF-8 because some help texts hold a degree sign; the names are plain Latin-1.
        optionRow.help = QString::fromUtf8(help);
        t.push_back(std::move(optionRow));
        return t.back();
    };
    // The upper limit for --address, --from and --to, and the same constant that parseCliOptions
    // applies to NEW.
    const int lastAddress = modbus::LastSettableAddress;

    // Every command's.
    add("--port", "P", AllCommands,
        text(&CliOptions::port, QStringLiteral("--port wants COMn, a device path or "
                                               "tcp://HOST:PORT")),
        "COMn (mapped as the window maps it, comm.ports), a device path,\n"
        "tcp://HOST:PORT (raw) or rfc2217://HOST:PORT (a serial device server),\n"
        "modbus-tcp://HOST[:PORT] (a Modbus TCP gateway, port 502 unless\n"
        "given; the unit id is --address)\n"
        "(default: the port saved in comm.set)");
    // Fills an optional, so no --baud stays distinct from any rate given.
    add("--baud", "N", AllCommands, wholeNumber(1, 4000000, &CliOptions::baud),
        "line rate (default: the saved rate, else 9600)");
    add("--address", "N", AllCommands, wholeNumber(1, lastAddress, &CliOptions::address),
        "bus address of the sensor, 1..247 (default 1)");
    // The default is 1000, so timeoutMs alone cannot tell "--timeout 1000" from no option at all.
    // The added step records that it was given, which scan and identify need to know.
    add("--timeout", "MS", AllCommands,
        andThen(wholeNumber(1, 600000, &CliOptions::timeoutMs),
                [](CliOptions& o) { o.timeoutGiven = true; }),
        "reply timeout (default 1000)");
    add("--framing", "F", AllCommands, framing,
        "8N1 (default), 8E1, 8O1 or 8N2; on tcp:// the server's own applies");
    add("--rs485", "MODE[,before=MS][,after=MS][,rx-during-tx]", AllCommands, rs485,
        "direction control by the kernel: off (default), rts-on-send or\n"
        "rts-after-send, RTS delays before and after sending (0 to 100 ms)");
    // 0 is a real setting here, no gap, so the member is an optional and not an int with a special
    // value.
    add("--gap-ms", "MS", AllCommands, wholeNumber(0, 10000, &CliOptions::gapMs),
        "the turnaround gap after an answer before the next request\n"
        "(default: 3.5 characters)");
    // The lowest value taken is 0, so the default of -1 cannot be typed and keeps its meaning of
    // one reply timeout.
    add("--late-guard-ms", "MS", AllCommands, wholeNumber(0, 600000, &CliOptions::lateGuardMs),
        "after a timeout, the silence waited for before the next request;\n"
        "a reply in it is shown as late for its own request (default: the\n"
        "reply timeout; 0: none)");
    add("--echo", "auto|on|off", AllCommands, echo,
        "whether the adapter returns each request's own bytes ahead of\n"
        "the answer (a two-wire RS-485 adapter that hears itself); they\n"
        "are dropped, never taken for an answer (default auto: found\n"
        "out from the line)");
    add("--retries", "N", AllCommands, wholeNumber(0, 100, &CliOptions::retries),
        "tries again after no reply or a bad one (default 0)");
    // The check takes gateway for any command; parseCliOptions refuses it later for all but scan,
    // once the command is known.
    add("--format", "F", AllCommands, format,
        "text (default), csv or json (one object per line); scan also\n"
        "gateway (a [[line]] block for ppmscope-gateway's configuration)");
    add("--config-dir", "DIR", AllCommands, configDir, "where comm.set and comm.ports live");
    add("--simulate", "", AllCommands, flag(&CliOptions::simulate),
        "use the built-in virtual sensor");
    add("--verbose", "", AllCommands, flag(&CliOptions::verbose),
        "every request and reply on standard error");
    // -v belongs to --version; --verbose has no short form.
    add("--version", "", AllCommands, flag(&CliOptions::version), "prints the version").alias =
        QStringLiteral("-v");
    add("--help", "", AllCommands, flag(&CliOptions::help), "prints this help").alias =
        QStringLiteral("-h");

    // read
    add("--function", "3|4", Read, wholeNumber(3, 4, &CliOptions::function),
        "holding (3, default) or input (4) registers");
    // The whole range of a 16-bit register address.
    add("--start", "R", Read, wholeNumber(0, 65535, &CliOptions::start),
        "the first register (default 0, the CO2 value)");
    // 125 is the most registers one Modbus read request can ask for.
    add("--count", "N", Read, wholeNumber(1, 125, &CliOptions::count),
        "how many registers, 1 to 125 (default 2)");
    // 0 is let in because it means until interrupted; above that, only the size of an int limits
    // the count.
    add("--repeat", "K", Read, wholeNumber(0, INT_MAX, &CliOptions::repeat),
        "how many readings (default 1; 0: until interrupted)");
    // 86400000 ms is one day: 24 * 60 * 60 * 1000.
    add("--interval", "MS", Read, wholeNumber(0, 86400000, &CliOptions::intervalMs),
        "the pause after each reading (default 1000)");

    // param set
    add("--raw", "N", ParamSet, raw, "writes the register value N (0..65535) as given, on purpose");

    // scan, identify
    add("--from", "A", Scan, wholeNumber(1, lastAddress, &CliOptions::fromAddress),
        "the first address asked (default 1)");
    // Each end is checked alone here; that --from is not above --to is tested once the whole line
    // is read.
    add("--to", "B", Scan, wholeNumber(1, lastAddress, &CliOptions::toAddress),
        "the last address asked (default 35)");
    // With two bits set, a misplaced --bauds is reported as belonging to "the scan and identify
    // commands".
    add("--bauds", "LIST", Scan | Identify, bauds,
        "the rates tried, in this order (default 4800,9600,14400,19200)");
    add("--framings", "LIST", Scan, framings,
        "the framings tried at each rate (8N1,8E1; default the line's)");

    // calibrate
    add("--procedure", "check|zero|zero-span", Calibrate, procedure,
        "check writes nothing; zero adjusts the offset; zero-span the\n"
        "offset, then the scale factor");
    // Repeatable, each one appended. The order matters: zero-span wants the zero gas first and
    // then the span gas.
    add("--point", "REF_PPM", Calibrate,
        ppmEach(&CliOptions::points,
                QStringLiteral("--point wants a reference value in ppm, 0 to 65535, not "
                               "\"%1\"")),
        "a gas's reference value, once per gas, in the order applied");
    // calibrateProblem insists on this option for a new calibration although both members have
    // defaults.
    add("--tolerance", "PPM,PERCENT", Calibrate, tolerance,
        "passes within PPM + PERCENT % of the reference");
    add("--tag", "T", Calibrate, text(&CliOptions::tag, QStringLiteral("%1 wants a value")),
        "the sensor's tag");
    add("--technician", "NAME", Calibrate,
        text(&CliOptions::technician, QStringLiteral("%1 wants a value")), "who calibrates");
    // Repeatable like --point. The count is compared with the points only after the whole line is
    // read, so the two may be mixed in any order.
    add("--certificate", "NO", Calibrate, certificate,
        "the gas certificate's number, one for all points or one per point");
    add("--uncertainty", "PPM", Calibrate,
        ppmEach(&CliOptions::uncertainties,
                QStringLiteral("--uncertainty wants the gas's uncertainty in ppm, 0 to 65535, "
                               "not \"%1\"")),
        "the gas's uncertainty, one for all points or one per point");
    add("--expiry", "YYYY-MM-DD", Calibrate, expiry,
        "the gas certificate's expiry, one for all points or one per point");
    // This text has no %1 and names the option itself, which text() allows.
    add("--expired-reason", "TEXT", Calibrate,
        text(&CliOptions::expiredReason,
             QStringLiteral("--expired-reason wants the reason an expired gas is used")),
        "uses an expired gas all the same, for this reason");
    // At least one second, as a window of no length could show neither spread nor slope.
    add("--stable-window", "S", Calibrate,
        decimal(1, 3600, &CliOptions::stableWindowSec,
                QStringLiteral("--stable-window wants seconds, 1 to 3600")),
        "stable over this many seconds (default 60)");
    add("--stable-spread", "PPM", Calibrate,
        decimal(0, 65535, &CliOptions::stableSpreadPpm,
                QStringLiteral("--stable-spread wants ppm, 0 or more")),
        "with a spread of at most PPM (default 20)");
    add("--stable-slope", "PPM_PER_MIN", Calibrate,
        decimal(0, 65535, &CliOptions::stableSlopePpmPerMin,
                QStringLiteral("--stable-slope wants ppm per minute, 0 or more")),
        "and a slope of at most PPM_PER_MIN (default 2)");
    add("--zero-ceiling", "PPM", Calibrate, ppmLimit(&CliOptions::zeroCeilingPpm),
        "the zero gas at most PPM (default 100)");
    add("--span-distance", "PPM", Calibrate, ppmLimit(&CliOptions::spanDistancePpm),
        "the span gas at least PPM above the zero gas (default 400)");
    add("--range", "PPM", Calibrate, ppmLimit(&CliOptions::rangePpm),
        "the sensor's range, 0 to PPM (default 10000)");
    // Picks the overload of text() for an optional: left out, it stays unset and the name last
    // kept applies, while a blank one is refused.
    add("--issuer", "TEXT", Calibrate, text(&CliOptions::issuer, QStringLiteral("%1 wants a name")),
        "who issues the certificate, kept for the next runs");
    add("--customer", "TEXT", Calibrate,
        text(&CliOptions::customer, QStringLiteral("%1 wants a name")),
        "for whom, kept for the next runs");
    // The limits come from the same constant the record uses. The help writes them out by hand,
    // here and in the two rows below, so a changed limit has to be changed there as well.
    add("--ambient-temperature", "C", Calibrate,
        ambient("°C", AmbientTemperatureC, &SensorConditions::temperatureC),
        "the room's temperature, -40 to 85 °C");
    add("--ambient-humidity", "RH", Calibrate,
        ambient("%RH", AmbientHumidityRh, &SensorConditions::humidityRh),
        "the room's humidity, 0 to 100 %RH");
    add("--ambient-pressure", "KPA", Calibrate,
        ambient("kPa", AmbientPressureKpa, &SensorConditions::pressureKpa),
        "the room's pressure, 50 to 120 kPa");
    add("--yes", "", Calibrate, flag(&CliOptions::yes),
        "asks nobody: a gas is on once the reading has moved to it");
    // Uses fileName and not text, so the name keeps any blanks at its ends.
    add("--json", "FILE", Calibrate, fileName(&CliOptions::jsonFile),
        "writes the calibration's record");
    add("--pdf", "FILE", Calibrate, fileName(&CliOptions::pdfFile),
        "prints the certificate (ppmscope-certificate)");
    // Changes which options calibrate takes: calibrateProblem then asks for no plan and refuses
    // options such as --procedure or --point.
    add("--restore", "", Calibrate, flag(&CliOptions::restore),
        "puts back what an earlier calibration left written");

    // monitor
    add("--duration", "S", Monitor,
        decimal(0, 31 * 86400.0, &CliOptions::durationSec,
                QStringLiteral("--duration wants seconds, 0 to 2678400")),
        "how long to listen (default: until interrupted)");
    // Has no default list; when it is left out, parseCliOptions puts the one address from
    // --address in it.
    add("--sensors", "LIST", Monitor, sensors,
        "the addresses decoded as the sensor's (default --address)");

    // calibrations
    add("--due-before", "YYYY-MM-DD", Calibrations, dueBefore,
        "only the sensors due before that day");
    return t;
}

// The order counts. Commands are named to the user in it, and where a command has two rows the
// first is the one findCommand returns. For calibrate, argumentCount also uses the first, so the
// plan's form stands before the --restore form.
std::vector<CliCommandRow> makeCommandTable() {
    using C = CliCommand;
    // An empty list says the form has no options of its own to show. std::nullopt says something
    // else: synopsisOptions then works them out from the option table.
    const QStringList none;
    return {
        {C::Ports, "ports",
         "each COMn with its device, /dev/serial/by-id name, driver,\n"
         "and the line settings ppmscope.ini keeps for it",
         std::nullopt},
        {C::Read, "read",
         "reads N registers from R, K times (0 repeats until interrupted),\n"
         "MS apart",
         std::nullopt},
        {C::ParamGet, "param get INDEX", "0 scale factor, 1 offset, 2 alarm value", none},
        {C::ParamSet, "param set INDEX VALUE",
         "writes, then reads it back; VALUE within the range the\n"
         "window states: factor 0.2000-5.0000, offset 0-1400,\n"
         "alarm value 0-65535",
         none},
        {C::ParamSet, "param set INDEX", "writes N as given, then reads it back",
         QStringList{"--raw"}},
        {C::AddressGet, "address get", "the address of the one sensor on the line", none},
        {C::AddressSet, "address set NEW", "from --address to NEW, checked before and after", none},
        {C::Scan, "scan",
         "the measurement query to every address A..B at every rate of\n"
         "--bauds, in every framing of --framings; one line per answer;\n"
         "--timeout per try, by default derived from the rate",
         std::nullopt},
        {C::Identify, "identify",
         "the address read at each rate: the address and rate of the\n"
         "one sensor on the line",
         std::nullopt},
        {C::Calibrate, "calibrate",
         "guided calibration: asks on standard error for each gas\n"
         "and waits for Enter (--yes: until the reading has moved\n"
         "to it and settled); as found, adjustment with read-back,\n"
         "as left; on failure or Ctrl-C the parameters are put back",
         QStringList{"--procedure",
                     "--point",
                     "[--point]",
                     "--tolerance",
                     "--tag",
                     "--technician",
                     "[--certificate]",
                     "[--stable-window]",
                     "[--stable-spread]",
                     "[--stable-slope]",
                     "[--uncertainty]",
                     "[--expiry]",
                     "[--expired-reason]",
                     "[--zero-ceiling]",
                     "[--span-distance]",
                     "[--range]",
                     "[--issuer]",
                     "[--customer]",
                     "[--ambient-temperature]",
                     "[--ambient-humidity]",
                     "[--ambient-pressure]",
                     "[--yes]",
                     "[--json]",
                     "[--pdf]"}},
        {C::Monitor, "monitor",
         "listens to the bus and sends nothing: one row per request\n"
         "heard with its reply (--timeout waits for it); a summary per\n"
         "address at the end and on Ctrl-C",
         std::nullopt},
        {C::Calibrations, "calibrations",
         "every sensor's last calibration from the records: as-found\n"
         "error, drift since the one before, next due date",
         std::nullopt},
        {C::Calibrate, "calibrate",
         "puts back the parameters an earlier calibration of this\n"
         "sensor wrote and did not put back, and reads them back",
         QStringList{"--restore", "[--tag]"}},
    };
}

} // namespace

// A static local is built once, at the first call, even if several threads make it. Callers keep
// pointers to the rows, so the table must stay const.
const std::vector<CliOptionRow>& cliOptionTable() {
    static const std::vector<CliOptionRow> table = makeOptionTable();
    return table;
}

// Built like the option table. findCommand returns pointers to its rows.
const std::vector<CliCommandRow>& cliCommandTable() {
    static const std::vector<CliCommandRow> table = makeCommandTable();
    return table;
}

// Only the full name or alias matches, so "--verb" is unknown rather than short for --verbose. An
// empty alias is skipped, or an empty name would match the first row without one. The result is
// nullptr when nothing matches.
const CliOptionRow* findCliOption(const QString& name) {
    for (const CliOptionRow& optionRow : cliOptionTable())
        if (optionRow.name == name || (!optionRow.alias.isEmpty() && optionRow.alias == name))
            return &optionRow;
    return nullptr;
}

// Keeps the words that equal their own lower case: "param set INDEX VALUE" gives param, set. A
// command word in a new synopsis must therefore have no capitals, and an argument must have no
// small letters.
QStringList commandWords(const CliCommandRow& form) {
    QStringList words;
    for (const QString& word : form.synopsis.split(QLatin1Char(' ')))
        if (word == word.toLower()) words << word;
    return words;
}

// commands must hold at least one command of the table, as takeLast() fails on an empty list.
// Three names come out as "the a, b and c commands".
QString commandsText(CliCommandSet commands) {
    QStringList names;
    QList<CliCommand> seen;
    for (const CliCommandRow& c : cliCommandTable()) {
        // A command with two rows, such as param set, is named once.
        if (!(commands & commandBit(c.command)) || seen.contains(c.command)) continue;
        seen << c.command;
        names << commandWords(c).join(QLatin1Char(' '));
    }
    if (names.size() == 1) return QStringLiteral("the %1 command").arg(names.first());
    const QString last = names.takeLast();
    return QStringLiteral("the %1 and %2 commands").arg(names.join(QStringLiteral(", ")), last);
}

// A form's own list is returned as written, with brackets around what is optional. Otherwise each
// option tied to the command is listed as optional, global ones left out: identify gives just
// "[--bauds]".
QStringList synopsisOptions(const CliCommandRow& command) {
    if (command.options) return *command.options;
    QStringList names;
    for (const CliOptionRow& optionRow : cliOptionTable())
        if (!optionRow.global() && (optionRow.commands & commandBit(command.command)))
            names << QStringLiteral("[%1]").arg(optionRow.name);
    return names;
}

// The synopsis comes first and then one item per option with its value's name: "[--tag]" becomes
// "[--tag T]". argumentCount depends on that first place and on the bracket at the start of
// optional items.
QStringList synopsisItems(const CliCommandRow& command) {
    QStringList items{command.synopsis};
    for (const QString& written : synopsisOptions(command)) {
        const bool optional = written.startsWith(QLatin1Char('['));
        // Takes off both brackets for the lookup: "[--tag]" has 7 characters, so 5 are taken from
        // position 1.
        const QString name = optional ? written.mid(1, written.size() - 2) : written;
        const CliOptionRow* optionRow = findCliOption(name);
        // A name that is not in the option table is shown without a value instead of failing.
        QString item = optionRow && optionRow->takesValue()
                           ? name + QLatin1Char(' ') + optionRow->valueName
                           : name;
        items << (optional ? QStringLiteral("[%1]").arg(item) : item);
    }
    return items;
}
