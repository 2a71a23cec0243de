// ppmscope-cli: the sensor from the command line and from scripts, with no window and no GUI
// library: the transport, the Line and the judge, as the window uses them.
#include "busscan.h"
#include "clicalibrate.h"
#include "clicalibratecommand.h"
#include "clicalibrations.h"
#include "cligetset.h"
#include "climonitor.h"
#include "clioptions.h"
#include "clioutput.h"
#include "cliports.h"
#include "cliread.h"
#include "cliscan.h"
#include "commsetfile.h"
#include "configlocation.h"
#include "englishtext.h"
#include "hex.h"
#include "line.h"
#include "lostline.h"
#include "linesetup.h"
#include "networkline.h"
#include "openfailure.h"
#include "portmap.h"
#include "routedserialcontrol.h"
#include "settingsfile.h"
#include "settingsstore.h"
#include "simthread.h"
#include "terminationsignals.h"
#include "version.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QMap>
#include <QRegularExpression>
#include <QTextStream>
#include <QTranslator>

#include <cstdio>
#include <memory>

namespace {

// The serial layer explains a failed open in its diagnostics; the last one is kept for the
// error line, and all of them reach standard error with --verbose.
bool verboseOutput = false;
QString lastSerialMessage;

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (context.category && QLatin1String(context.category) == QLatin1String("ppmscope.serial"))
        lastSerialMessage = text;
    if (verboseOutput || type == QtCriticalMsg || type == QtFatalMsg)
        QTextStream(stderr) << "ppmscope-cli: " << text << '\n';
}

int error(int status, const QString& text) {
    return cliError(status, text);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ppmscope-cli"));
    QCoreApplication::setApplicationVersion(ppmscopeVersion());
    // One language: the command line's own words are English, and so are the texts it shares
    // with the window, from the window's English translation.
    QTranslator english;
    if (english.load(englishTranslationFile())) QCoreApplication::installTranslator(&english);

    QString problem;
    const auto parsed = parseCliOptions(app.arguments().mid(1), &problem);
    if (!parsed) return error(cliexit::Usage, problem);
    const CliOptions& o = *parsed;
    if (o.help) {
        printOut(cliUsage().toUtf8());
        return cliexit::Ok;
    }
    if (o.version) {
        printOut(QStringLiteral("ppmscope-cli %1\n").arg(ppmscopeVersion()).toUtf8());
        return cliexit::Ok;
    }
    verboseOutput = o.verbose;
    qInstallMessageHandler(messageHandler);
    QLoggingCategory::setFilterRules(QStringLiteral("ppmscope.*=true"));

    if (o.command == CliCommand::Calibrate && !o.restore) {
        // A plan that makes no sense is refused before any port is opened.
        const CalibrationPlan plan = CliCalibrate::planOf(o, QString());
        if (const QString why =
                calibrationPlanProblem(plan.identity, plan.limits, QDate::currentDate());
            !why.isEmpty())
            return error(cliexit::Usage, why);
    }

    const QString dir = resolveConfigDir(o.configDir, QCoreApplication::applicationDirPath());
    // A FIFO or a device in place of a settings file is refused at once, and said.
    for (const QString& name : {QStringLiteral("comm.set"), PortMap::portsFileName()}) {
        const QString path = QDir(dir).filePath(name);
        if (settingsFileKind(path) == SettingsFileKind::Special)
            error(cliexit::Ok, settingsFileRefusal(path, SettingsFileKind::Special));
    }
    if (o.command == CliCommand::Calibrations) return calibrationsCommand(o, dir);

    auto map = std::make_shared<PortMap>();
    map->loadPortsFile(QDir(dir).filePath(PortMap::portsFileName()));
    const auto saved = readCommSet(QDir(dir).filePath(QStringLiteral("comm.set")));

    // Which line: COMn (the window's numbering), a device path, or the saved port.
    static const QRegularExpression comName(QStringLiteral("^COM([0-9]+)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    int portNumber = 0;
    QString devicePath;
    if (!o.port.isEmpty()) {
        const auto m = comName.match(o.port);
        if (m.hasMatch()) {
            portNumber = m.captured(1).toInt();
            if (portNumber < 1 || portNumber > PortMap::MaxPort)
                return error(cliexit::Usage,
                             QStringLiteral("--port %1: port numbers go from COM1 to COM%2")
                                 .arg(o.port)
                                 .arg(PortMap::MaxPort));
        } else if (looksLikeNetworkLine(o.port) && !parseNetworkLine(o.port)) {
            return error(cliexit::Usage,
                         QStringLiteral("--port %1: a network line is tcp://HOST:PORT (raw), "
                                        "rfc2217://HOST:PORT or modbus-tcp://HOST[:PORT], the "
                                        "port 1 to 65535")
                             .arg(o.port));
        } else if (looksLikeUrl(o.port) && !looksLikeNetworkLine(o.port)) {
            return error(cliexit::Usage,
                         QStringLiteral("--port %1: %2")
                             .arg(o.port, diagnoseOpenFailure(o.port, QString()).english));
        } else {
            devicePath = o.port; // a device path, or a network line
        }
    } else if (saved && saved->port >= 1) {
        portNumber = saved->port;
    }
    const int baud = o.baud.value_or(saved && saved->rate > 0 ? saved->rate : 9600);
    // The line settings the window keeps per port in ppmscope.ini, read only; the options
    // given here go over them.
    const FileSettings ini(QDir(dir).filePath(FileSettings::fileName()));
    const QString portKey = !devicePath.isEmpty() ? devicePath
                            : portNumber > 0      ? QStringLiteral("COM%1").arg(portNumber)
                                                  : QString();
    LineSetup setup = portKey.isEmpty() ? LineSetup{} : loadLineSetup(ini, portKey);
    if (o.framing) setup.framing = *o.framing;
    if (o.rs485) setup.rs485 = *o.rs485;
    if (o.gapMs) setup.gapMs = *o.gapMs;
    if (o.echo) setup.echo = *o.echo;

    std::unique_ptr<SimThread> sim;
    if (o.simulate) {
        if (!devicePath.isEmpty())
            return error(cliexit::Usage,
                         QStringLiteral("--simulate brings its own device: give --port COMn or "
                                        "no --port"));
        if (portNumber == 0) portNumber = 1;
        SimConfig config;
        config.address = uint8_t(o.address);
        // A real sensor is deaf at other rates, which is what scan and identify look for.
        config.baud = baud;
        config.baudGate = true;
        config.parity = char(setup.framing.parity);
        config.stopBits = setup.framing.stopBits;
        sim = std::make_unique<SimThread>(config);
        QString why;
        if (!sim->start(&why))
            return error(cliexit::PortFailed,
                         QStringLiteral("cannot start the virtual sensor: %1").arg(why));
        map->setOverride(portNumber, sim->devicePath());
    }

    if (o.command == CliCommand::Ports) return portsCommand(o, *map, ini);

    if (portNumber == 0 && devicePath.isEmpty())
        return error(cliexit::Usage,
                     QStringLiteral("no port given and none saved in %1: give --port COMn or a "
                                    "device path (ppmscope-cli ports lists them)")
                         .arg(QDir(dir).filePath(QStringLiteral("comm.set"))));
    // The line as given: a device path or a network line opens as itself, COMn through the
    // port map.
    const QString portName =
        devicePath.isEmpty() ? QStringLiteral("COM%1").arg(portNumber) : devicePath;

    RoutedSerialControl serial(map);
    lastSerialMessage.clear();
    bool opened = serial.setTarget(portName) &&
                  serial.setSettings(lineSettings(baud, setup.framing)) &&
                  serial.setRs485(setup.rs485) && serial.setPortOpen(true);
    if (opened && serial.connecting()) {
        // A network line connects in the background; here nothing else can happen before it
        // is ready, and its own connection timeout ends the wait.
        QEventLoop wait;
        QObject::connect(&serial, &Transport::openChanged, &wait, [&] {
            if (!serial.connecting()) wait.quit();
        });
        if (serial.connecting()) wait.exec();
        opened = serial.portOpen().value_or(false);
    }
    if (!opened) {
        // The serial layer says the cause; what to do about it here is this program's own.
        const QString why = lastSerialMessage.isEmpty()
                                ? QStringLiteral("%1 cannot be opened").arg(portName)
                                : lastSerialMessage;
        const QString advice =
            looksLikeNetworkLine(PortMap::resolve(map.get(), portName).path)
                ? QStringLiteral("check the host and port in --port or comm.ports, and that "
                                 "the serial device server runs")
                : QStringLiteral("check --port and --baud (ppmscope-cli ports lists the ports)");
        return error(cliexit::PortFailed,
                     why.endsWith(QLatin1Char('?'))
                         ? why + QLatin1Char(' ') + advice.at(0).toUpper() + advice.mid(1)
                         : why + QStringLiteral("; ") + advice);
    }

    TerminationSignals termination;
    if (!termination.install())
        return error(cliexit::Usage, QStringLiteral("cannot catch SIGINT and SIGTERM"));

    if (o.command == CliCommand::Monitor) return monitorCommand(o, &serial, portName, &termination);

    Line line(&serial);
    line.setTimeoutMs(o.timeoutMs);
    line.setLateGuardMs(o.lateGuardMs);
    applyLineSetup(line, setup);
    if (o.verbose) {
        // The rate and framing once: as set on the line, or the server's own.
        const QString rate = serial.rateSetElsewhere()
                                 ? QStringLiteral("baud rate and framing set by the server")
                                 : settingsLabel(serial.settings());
        QString shown = QStringLiteral("%1: %2, %3").arg(portName, rate, lineHandlingText(setup));
        if (setup.rs485.enabled())
            shown += QStringLiteral(" (the device reports %1)").arg(serial.rs485().text());
        QTextStream(stderr) << "ppmscope-cli: " << shown << '\n';
    }
    QObject::connect(&line, &Line::echoFound, [] {
        QTextStream(stderr) << "ppmscope-cli: the adapter returns each request's own bytes "
                               "(local echo): they are dropped, never taken for an answer\n";
    });
    if (o.verbose) {
        // A late or a second answer belongs to a request already shown: it is named by that
        // request's number, never numbered as a request of its own.
        auto shown = std::make_shared<QMap<quint64, quint64>>(); // ticket -> its row's number
        QObject::connect(&line.feed(), &TransactionFeed::finished, [shown](const Transaction& t) {
            const qint64 us = t.reading.replyMicros();
            const QString got =
                (t.reply.isEmpty() ? QStringLiteral("nothing") : hexText(t.asCarried(t.reply))) +
                QStringLiteral(": ") + verdictKey(t.reading.verdict) +
                (us >= 0 ? QStringLiteral(", %1 ms").arg(double(us) / 1000.0, 0, 'f', 3)
                         : QString()) +
                (t.echoBytes > 0 ? QStringLiteral(" (%1 echo bytes dropped)").arg(t.echoBytes)
                                 : QString());
            QTextStream err(stderr);
            err << "ppmscope-cli: ";
            if (t.late || t.extra) {
                const quint64 row = shown->value(t.ticket, 0);
                err << (t.late ? "late reply to " : "second answer to ")
                    << (row > 0 ? QStringLiteral("#%1").arg(row)
                                : QStringLiteral("an earlier request"))
                    << " (" << hexText(t.asCarried(t.request)) << "), got " << got << '\n';
                return;
            }
            err << "#" << t.sequence << " sent " << hexText(t.asCarried(t.request)) << ", got "
                << got << '\n';
            shown->insert(t.ticket, t.sequence);
            // Only the last requests can still be answered late.
            while (shown->size() > 16)
                shown->erase(shown->begin());
        });
    }

    if (o.command == CliCommand::Calibrate) {
        // The sensor, whatever its line is called: the device it reached, and its tag.
        const int status = calibrateCommand(
            o, &line, dir, portName, canonicalDevice(PortMap::resolve(map.get(), portName).path), &termination);
        serial.setPortOpen(false);
        return status;
    }

    BusScan scan(&line);
    LostLine keeper(&serial, portName, o.intervalMs, [] { return lastSerialMessage; });
    std::unique_ptr<CliRun> run;
    switch (o.command) {
    case CliCommand::Read: {
        auto read = std::make_unique<CliRead>(o, &line, portName);
        read->setLostLine(&keeper);
        run = std::move(read);
        break;
    }
    case CliCommand::ParamGet:
    case CliCommand::ParamSet:
    case CliCommand::AddressGet:
    case CliCommand::AddressSet:
        run = std::make_unique<CliGetSet>(o, &line, portName);
        break;
    default: // scan, identify; the others are answered above
        run = std::make_unique<CliScan>(o, &line, portName, &scan, setup);
        break;
    }
    int status = cliexit::Ok;
    QObject::connect(run.get(), &CliRun::finished, &app, [&](int s) {
        status = s;
        QCoreApplication::exit(s);
    });

    QObject::connect(&termination, &TerminationSignals::caught, run.get(),
                     [&] { run->interrupt(); });

    QMetaObject::invokeMethod(run.get(), &CliRun::start, Qt::QueuedConnection);
    app.exec();
    serial.setPortOpen(false);
    return status;
}
