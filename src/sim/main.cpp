// ppmscope-sim: the virtual CO2 sensor as a program of its own, for any Modbus master.
#include "simmodbusgateway.h"
#include "simserver.h"
#include "simtcpbridge.h"
#include "terminationsignals.h"
#include "version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTextStream>

#include <algorithm>
#include <climits>
#include <memory>
#include <unistd.h>

namespace {

// Bounds are inclusive. value is overwritten even when the answer is false (toInt gives 0 for text
// that is no number), so a caller must stop on false and not count on a default left in it.
bool parseInt(const QString& text, int low, int high, int& value) {
    bool ok = false;
    value = text.toInt(&ok);
    return ok && value >= low && value <= high;
}

// "3,7,12@9600": one sensor per address; one with @RATE has its own baud, the others -1
// (the --baud of the line).
bool parseSensors(const QString& text, QList<SimSensor>& sensors) {
    // split() keeps empty items, so "3,,7" or a trailing comma yields an empty text that parseInt
    // refuses, and the whole list fails. A repeated address is not merged: "3,3" appends two
    // sensors.
    for (const QString& item : text.split(QLatin1Char(','))) {
        const QStringList parts = item.trimmed().split(QLatin1Char('@'));
        if (parts.size() > 2) return false;
        SimSensor sensor;
        int number = 0;
        if (!parseInt(parts.at(0), 1, 247, number)) return false;
        sensor.address = static_cast<uint8_t>(number);
        // Rate 0 is a value of its own (unpaced), not the same as no rate: "7@0" stores 0, while
        // "7" leaves the field's default, which later yields to --baud.
        if (parts.size() == 2 && !parseInt(parts.at(1), 0, 4000000, sensor.baud)) return false;
        sensors.append(sensor);
    }
    return !sensors.isEmpty();
}

bool parseNumber(const QString& text, double low, double high, double& value) {
    bool ok = false;
    value = text.trimmed().toDouble(&ok);
    return ok && value >= low && value <= high;
}

// Lines on standard input while the program runs: "gas PPM" changes the gas the sensors see.
// Anything else is said on standard error and ignored.
class GasInput {
public:
    // The handler captures this, and two members are references, so the object must stay where it
    // was built, and both server and err must outlive it; main declares them earlier, so they are
    // destroyed later.
    GasInput(SimServer& server, QTextStream& err)
        : server_(server), err_(err), notifier_(STDIN_FILENO, QSocketNotifier::Read) {
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { take(); });
    }

private:
    // One read per activation: the notifier fires when there is something to read, and a second
    // read on a blocking descriptor could stall the event loop. Bytes beyond the 512 fire it
    // again.
    void take() {
        char chunk[512];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        // A descriptor at its end keeps reporting itself readable, so a notifier left on would
        // fire without pause.
        if (n <= 0) {
            // End of input (or none to read): the gas stays as it is from here on.
            notifier_.setEnabled(false);
            return;
        }
        // A line may arrive in pieces: "gas 4" and then "00" with a newline become one command for
        // 400 ppm. Text with no newline after it waits here and is not run, even at end of input.
        pending_.append(chunk, int(n));
        for (int end = pending_.indexOf('\n'); end >= 0; end = pending_.indexOf('\n')) {
            // Decoding waits for the whole line, so a UTF-8 character cut between two reads is
            // still put together. trimmed() also takes off the carriage return of a CRLF ending.
            const QString line = QString::fromUtf8(pending_.left(end)).trimmed();
            pending_.remove(0, end + 1);
            if (!line.isEmpty()) command(line);
        }
    }
    void command(const QString& line) {
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        double ppm = 0;
        // The size is tested first because at(1) needs two words. A number out of range lands in
        // the other branch too: "gas 70000" is reported as not understood and the gas stays as it
        // was.
        if (words.size() == 2 && words.at(0) == QLatin1String("gas") &&
            parseNumber(words.at(1), 0, 65535, ppm)) {
            server_.setGas(ppm);
            err_ << "ppmscope-sim: gas " << ppm << " ppm\n";
        } else {
            err_ << "ppmscope-sim: not understood: " << line << " (known: gas PPM)\n";
        }
        err_.flush();
    }

    SimServer& server_;
    QTextStream& err_;
    QSocketNotifier notifier_;
    QByteArray pending_;
};

} // namespace

// Checks the options before it opens anything, then starts the server, the gas input and at most
// one network front, prints the path and runs the event loop. Mistakes in the options and failures
// to start both return 2. Locals are destroyed in reverse, so the fronts and the gas input go
// before the server whose line they use.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ppmscope-sim"));
    QCoreApplication::setApplicationVersion(ppmscopeVersion());

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A virtual CO2 sensor answering Modbus RTU on a pseudo-terminal."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption link(QStringLiteral("link"),
                                  QStringLiteral("Symbolic link to create to the serial device."),
                                  QStringLiteral("PATH"));
    const QCommandLineOption address(
        QStringLiteral("address"),
        QStringLiteral("Bus address, 1 to 247 (default 1); a list (3,7,12) puts one sensor at "
                       "each on the line, and ADDRESS@RATE one at a baud of its own."),
        QStringLiteral("LIST"), QStringLiteral("1"));
    const QCommandLineOption baud(QStringLiteral("baud"),
                                  QStringLiteral("Pace replies at this rate, 10 bits a byte (11 "
                                                 "for 8E1, 8O1, 8N2); 0 sends them at once "
                                                 "(default 9600)."),
                                  QStringLiteral("N"), QStringLiteral("9600"));
    const QCommandLineOption framing(
        QStringLiteral("framing"),
        QStringLiteral("8N1 (default), 8E1, 8O1 or 8N2: the sensor's framing; it answers only "
                       "when the master set the same (unless --any-baud)."),
        QStringLiteral("F"), QStringLiteral("8N1"));
    const QCommandLineOption latency(QStringLiteral("latency-ms"),
                                     QStringLiteral("Delay before each reply (default 0)."),
                                     QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption anyBaud(
        QStringLiteral("any-baud"),
        QStringLiteral("Answer whatever speed the master set on the line (by default a sensor "
                       "answers only at its own baud, as a real one does)."));
    const QCommandLineOption fault(
        QStringLiteral("fault"),
        QStringLiteral("Misbehave: %1; NAME@ADDRESS on that sensor only. May be repeated.")
            .arg(simFaultNames().join(QStringLiteral(", "))),
        QStringLiteral("NAME"));
    const QCommandLineOption closeAfter(
        QStringLiteral("close-after"),
        QStringLiteral(
            "With --fault close: replies before the next request pulls the plug (default 1)."),
        QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption splitGap(
        QStringLiteral("split-gap-ms"),
        QStringLiteral("Pause inside a split reply, before a split CRC and after stray bytes "
                       "(default 30)."),
        QStringLiteral("N"), QStringLiteral("30"));
    const QCommandLineOption seed(QStringLiteral("seed"),
                                  QStringLiteral("Seed of the drift and noise (default 1)."),
                                  QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption exceptionCode(
        QStringLiteral("exception-code"),
        QStringLiteral("With --fault exception: the code every request gets (default 4)."),
        QStringLiteral("N"), QStringLiteral("4"));
    const QCommandLineOption tcp(
        QStringLiteral("tcp"),
        QStringLiteral("Also serve the line raw on TCP port N of 127.0.0.1 (0: a free port), as "
                       "a serial device server would; one client at a time."),
        QStringLiteral("N"));
    const QCommandLineOption rfc2217(
        QStringLiteral("rfc2217"),
        QStringLiteral("With --tcp: speak RFC 2217 (Telnet COM-PORT-OPTION) instead of raw; the "
                       "sensor answers only while the client asked for its rate and framing "
                       "(unless --any-baud)."));
    const QCommandLineOption modbusTcp(
        QStringLiteral("modbus-tcp"),
        QStringLiteral("Serve the sensors behind a Modbus TCP gateway on TCP port N of 127.0.0.1 "
                       "(0: a free port): the unit id is the bus address, requests go on the "
                       "line one at a time, a sensor silent for 1000 ms gets exception 0x0B."),
        QStringLiteral("N"));
    const QCommandLineOption gas(
        QStringLiteral("gas"),
        QStringLiteral("Expose the sensor to this CO2 concentration instead of the drifting room "
                       "air; a line \"gas PPM\" on standard input changes it while it runs."),
        QStringLiteral("PPM"));
    const QCommandLineOption gasTau(
        QStringLiteral("gas-tau-s"),
        QStringLiteral("With --gas: time constant of the response to a new gas (default 20)."),
        QStringLiteral("S"), QStringLiteral("20"));
    const QCommandLineOption gasError(
        QStringLiteral("error"),
        QStringLiteral("With --gas: the sensor's own zero error in ppm and span error in percent "
                       "(default 0,0)."),
        QStringLiteral("PPM,PERCENT"), QStringLiteral("0,0"));
    const QCommandLineOption calModel(
        QStringLiteral("cal-model"),
        QStringLiteral("With --gas: how the scale factor and offset act on the reading: %1 "
                       "(default standard).")
            .arg(calModelNames().join(QStringLiteral(", "))),
        QStringLiteral("NAME"), QStringLiteral("standard"));
    parser.addOptions({link, address, baud, framing, anyBaud, latency, fault, closeAfter, splitGap,
                       seed, exceptionCode, tcp, rfc2217, modbusTcp, gas, gasTau, gasError,
                       calModel});
    // Buffered: what usageError writes goes out when err is destroyed as main returns, while
    // messages from the running program need their own flush().
    QTextStream err(stderr);
    auto usageError = [&](const QString& text) {
        err << "ppmscope-sim: " << text << '\n';
        return 2;
    };
    // QCommandLineParser::process() ends the program with status 1 on a mistake; the
    // documented status of a usage error is 2.
    if (!parser.parse(app.arguments()))
        return usageError(parser.errorText() + QStringLiteral(" (see ppmscope-sim --help)"));
    // parse(), unlike process(), does not act on these two itself. Both calls end the program, and
    // they come before the value checks so that --help works beside a bad value.
    if (parser.isSet(QStringLiteral("help"))) parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version"))) parser.showVersion();

    SimConfig config;
    config.linkPath = parser.value(link);
    int number = 0;
    if (!parseSensors(parser.value(address), config.sensors))
        return usageError(QStringLiteral(
            "--address wants 1 to 247, or a list of them, each with an optional @RATE"));
    config.address = config.sensors.first().address;
    config.baudGate = !parser.isSet(anyBaud);
    if (!parseInt(parser.value(baud), 0, 4000000, config.baud))
        return usageError(QStringLiteral("--baud wants a rate, or 0"));
    {
        static const QRegularExpression framingForm(QStringLiteral("^8([NEO])([12])$"),
                                                    QRegularExpression::CaseInsensitiveOption);
        const auto m = framingForm.match(parser.value(framing));
        // The form alone would let 8E2 and 8O2 through; two stop bits go only with N. "8e1" gives
        // parity 'E' and 1 stop bit, the upper case being what the server compares with.
        if (!m.hasMatch() ||
            (m.captured(1).toUpper() != QLatin1String("N") && m.captured(2) == "2"))
            return usageError(QStringLiteral("--framing wants 8N1, 8E1, 8O1 or 8N2"));
        config.parity = m.captured(1).toUpper().at(0).toLatin1();
        config.stopBits = m.captured(2).toInt();
    }
    if (!parseInt(parser.value(latency), 0, 600000, config.latencyMs))
        return usageError(QStringLiteral("--latency-ms wants 0 or more"));
    if (!parseInt(parser.value(closeAfter), 0, INT_MAX, config.closeAfterReplies))
        return usageError(QStringLiteral("--close-after wants 0 or more"));
    if (!parseInt(parser.value(splitGap), 0, 600000, config.splitGapMs))
        return usageError(QStringLiteral("--split-gap-ms wants 0 or more"));
    // Read into an int and narrowed only after the check, so 256 is refused instead of wrapping to
    // 0.
    if (!parseInt(parser.value(exceptionCode), 1, 255, number))
        return usageError(QStringLiteral("--exception-code wants 1 to 255"));
    config.exceptionCode = static_cast<uint8_t>(number);
    bool seedOk = false;
    // toUInt rather than parseInt opens the full unsigned range and still refuses a negative
    // number. The server adds each sensor's position to the seed: with seed 1, three sensors get
    // 1, 2 and 3.
    config.seed = parser.value(seed).toUInt(&seedOk);
    if (!seedOk) return usageError(QStringLiteral("--seed wants a number"));
    // Faults are bits joined by OR, so repeats change nothing and several can hold at once.
    // "silent@7" splits into the name silent and address 7; from "silent@7@8" the address text is
    // "7@8", which parseInt refuses.
    for (const QString& value : parser.values(fault)) {
        const QString name = value.section(QLatin1Char('@'), 0, 0);
        const auto chosen = simFaultFromName(name);
        if (!chosen)
            return usageError(QStringLiteral("unknown fault %1 (known: %2)")
                                  .arg(name, simFaultNames().join(QStringLiteral(", "))));
        // With no address the fault goes to the whole line; the server joins these bits with each
        // sensor's own when it answers.
        if (!value.contains(QLatin1Char('@'))) {
            config.faults |= static_cast<uint32_t>(*chosen);
            continue;
        }
        int at = 0;
        if (!parseInt(value.section(QLatin1Char('@'), 1), 1, 247, at))
            return usageError(QStringLiteral("--fault %1: NAME@ADDRESS wants an address from 1 "
                                             "to 247 after the @")
                                  .arg(value));
        // Without this check a mistyped address would start a simulator in which the fault does
        // nothing.
        const bool known = std::any_of(config.sensors.begin(), config.sensors.end(),
                                       [at](const SimSensor& s) { return s.address == at; });
        if (!known)
            return usageError(
                QStringLiteral("--fault %1: no sensor at that address on the line").arg(value));
        for (SimSensor& sensor : config.sensors)
            if (sensor.address == at) sensor.faults |= static_cast<uint32_t>(*chosen);
    }

    if (parser.isSet(gas)) {
        GasModel model;
        if (!parseNumber(parser.value(gas), 0, 65535, model.ppm))
            return usageError(QStringLiteral("--gas wants a concentration, 0 to 65535 ppm"));
        if (!parseNumber(parser.value(gasTau), 0, 86400, model.tauSec))
            return usageError(QStringLiteral("--gas-tau-s wants 0 or more seconds"));
        const QStringList parts = parser.value(gasError).split(QLatin1Char(','));
        // The count is tested before at(1) is read. "80,8" gives a zero error of 80 ppm and a span
        // error of 8 percent; parseNumber trims spaces around either number.
        if (parts.size() != 2 || !parseNumber(parts.at(0), -10000, 10000, model.zeroErrorPpm) ||
            !parseNumber(parts.at(1), -90, 900, model.spanErrorPercent))
            return usageError(
                QStringLiteral("--error wants PPM,PERCENT, for example 80,8 or -40,-5"));
        const auto chosenModel = calModelFromName(parser.value(calModel));
        if (!chosenModel)
            return usageError(QStringLiteral("--cal-model wants one of %1")
                                  .arg(calModelNames().join(QStringLiteral(", "))));
        model.model = *chosenModel;
        config.gas = model;
    } else {
        // These options have defaults, so value() cannot tell whether they were given; isSet()
        // can. Without --gas they would have no effect, which is reported rather than passed over.
        for (const QCommandLineOption& needsGas : {gasTau, gasError, calModel})
            if (parser.isSet(needsGas))
                return usageError(QStringLiteral("--%1 needs --gas").arg(needsGas.names().first()));
    }

    // -1 means not asked for; 0 is a real request, for a free port. Later tests therefore compare
    // with >= 0.
    int tcpPort = -1;
    if (parser.isSet(tcp) && !parseInt(parser.value(tcp), 0, 65535, tcpPort))
        return usageError(QStringLiteral("--tcp wants a port, 0 to 65535"));
    // A raw network line has no rate of its own for the master to set: the server runs the
    // line at the sensors' rate, so every sensor hears every request.
    if (parser.isSet(rfc2217) && tcpPort < 0)
        return usageError(QStringLiteral("--rfc2217 needs --tcp"));
    int modbusPort = -1;
    if (parser.isSet(modbusTcp) && !parseInt(parser.value(modbusTcp), 0, 65535, modbusPort))
        return usageError(QStringLiteral("--modbus-tcp wants a port, 0 to 65535"));
    if (tcpPort >= 0 && modbusPort >= 0)
        return usageError(QStringLiteral("--tcp and --modbus-tcp serve the line each its own way: "
                                         "give one"));
    // Over RFC 2217 the client asks for the line's rate and framing, and the bridge judges it;
    // behind a Modbus TCP gateway, the gateway runs the line at the sensors' rate.
    const bool gateOnBridge = config.baudGate;
    // The gateway leaves the speed of the pseudo-terminal as it found it, so a server still
    // comparing rates could ignore its requests. gateOnBridge has to be copied before this line,
    // or the RFC 2217 bridge would lose the --any-baud choice.
    if (tcpPort >= 0 || modbusPort >= 0) config.baudGate = false;

    // Installed before the server makes its link. A caught signal ends app.exec() through quit(),
    // so server.stop() still runs and removes the link; the default action would kill the process
    // and leave it behind.
    TerminationSignals termination;
    if (!termination.install())
        return usageError(QStringLiteral("cannot catch SIGINT and SIGTERM"));
    QObject::connect(&termination, &TerminationSignals::caught, &app,
                     [&] { QCoreApplication::quit(); });

    SimServer server(config);
    QString error;
    // The slave path is known only once start() has succeeded, so both network fronts must come
    // after it.
    if (!server.start(&error)) return usageError(error);
    // The server emits this after it has stopped itself, for the close fault or a failed write.
    // quit() ends the loop with status 0.
    QObject::connect(&server, &SimServer::lineClosed, &app, [&] {
        err << "ppmscope-sim: line closed\n";
        err.flush();
        QCoreApplication::quit();
    });

    std::unique_ptr<GasInput> gasInput;
    // Built only with --gas, so standard input is otherwise left unread.
    if (config.gas) gasInput = std::make_unique<GasInput>(server, err);

    SimTcpBridge bridge;
    if (parser.isSet(rfc2217))
        bridge.setRfc2217(config.baud, config.parity, config.stopBits, gateOnBridge);
    if (tcpPort >= 0 && !bridge.start(quint16(tcpPort), server.slavePath(), &error))
        return usageError(error);

    SimModbusGateway gateway;
    if (modbusPort >= 0 && !gateway.start(quint16(modbusPort), server.slavePath(), &error))
        return usageError(error);

    // The one line on standard output: the path a master should open (with --tcp or
    // --modbus-tcp, the network line).
    const QString served = tcpPort >= 0      ? bridge.url()
                           : modbusPort >= 0 ? gateway.url()
                                             : server.devicePath();
    // Printed once the chosen front is listening, so a program that reads the path can connect at
    // once. Flushed by hand: into a pipe, stdout is buffered in blocks and a waiting reader would
    // get nothing.
    std::printf("%s\n", qPrintable(served));
    std::fflush(stdout);
    const auto rateText = [](int rate) {
        return rate > 0 ? QString::number(rate) + QStringLiteral(" baud")
                        : QStringLiteral("unpaced");
    };
    const QString tcpNote =
        tcpPort >= 0
            ? QStringLiteral(", %1 on %2")
                  .arg(parser.isSet(rfc2217) ? QStringLiteral("RFC 2217") : QStringLiteral("raw"),
                       bridge.url())
        : modbusPort >= 0 ? QStringLiteral(", behind %1").arg(gateway.url())
                          : QString();
    // The short form fits one sensor on the line's own rate, and only it shows the framing, for
    // example "address 1, 9600 baud 8N1".
    if (config.sensors.size() == 1 && config.sensors.first().baud < 0) {
        err << "ppmscope-sim: " << server.slavePath() << ", address " << int(config.address) << ", "
            << rateText(config.baud) << " " << QChar('8') << QChar(config.parity) << config.stopBits
            << tcpNote << '\n';
    } else {
        QStringList each;
        // The same rule as the server's: a sensor's own rate counts from 0 up, and -1 falls back
        // to --baud. With the default rate, "3,7@19200" lists "3 at 9600 baud, 7 at 19200 baud".
        for (const SimSensor& sensor : config.sensors)
            each << QStringLiteral("%1 at %2")
                        .arg(sensor.address)
                        .arg(rateText(sensor.baud >= 0 ? sensor.baud : config.baud));
        err << "ppmscope-sim: " << server.slavePath() << ", addresses "
            << each.join(QStringLiteral(", ")) << tcpNote << '\n';
    }
    err.flush();

    // Blocks until quit(). stop() then closes the line and removes the link. It may run again,
    // after a line that closed itself or from the destructor, because it resets what it releases.
    const int status = app.exec();
    server.stop();
    return status;
}
