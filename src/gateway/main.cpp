// ppmscope-gateway: every sensor of a building polled on its lines and published to an MQTT
// broker. No GUI library: Qt Core, Network and SerialPort, libmosquitto, SQLite, toml++.
#include "gateway.h"
#include "gatewaycheck.h"
#include "gatewayconfig.h"
#include "linepoller.h"
#include "metricsserver.h"
#include "modbusserver.h"
#include "sensorreading.h"
#include "terminationsignals.h"
#include "version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

namespace {

namespace exitcode {
constexpr int Ok = 0;
constexpr int Failed = 1;    // the metrics endpoint or the signals cannot be set up
constexpr int BadConfig = 2; // the configuration or the command line is wrong
constexpr int NoPort = 3;    // --once: a line could not be opened
constexpr int NoAnswer = 4;  // --once: a sensor did not answer
} // namespace exitcode

// Read by messageHandler(), a plain function that can carry no state of its own. It stays false
// until the options are parsed, so debug messages before that are dropped.
bool verboseOutput = false;

// Everything goes to stderr, which leaves stdout to the JSON lines of --once. Warnings and worse
// pass whatever their category.
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    // The serial layer and Qt explain themselves in debug messages: with --verbose only.
    const bool ours =
        !context.category || QLatin1String(context.category) == QLatin1String("default");
    if (type == QtDebugMsg && !verboseOutput) return;
    // Information from a named category is held back, while a plain qInfo() has the category
    // "default" and is shown: that is how "stopping" reaches the log without --verbose.
    if (!ours && type == QtInfoMsg && !verboseOutput) return;
    QTextStream(stderr) << "ppmscope-gateway: " << text << '\n';
}

// Flushed at every line, because stdout into a pipe is block-buffered and a reader would otherwise
// get the lines late and in lumps.
void printLine(const QByteArray& line) {
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Runs one round on all lines at once, with a poller for each, and turns the outcome into an exit
// code. The lambdas hold references to this function's locals, so the event loop must not run
// again with these pollers once it has returned.
int runOnce(const GatewayConfig& config, QCoreApplication& app) {
    QList<LinePoller*> pollers;
    // Counts lines, not sensors: with two lines it goes 2, 1, 0, and the second onceDone() ends
    // the loop. This relies on a poller emitting onceDone() a single time, which its onceFinished_
    // flag ensures.
    int waiting = int(config.lines.size());
    bool allAnswered = true;
    bool allOpened = true;
    for (const LineConfig& line : config.lines) {
        auto* poller = new LinePoller(line, &app);
        pollers.append(poller);
        QObject::connect(poller, &LinePoller::lineOpenChanged,
                         [&, port = line.port](const QString& name, bool open, const QString& why) {
                             if (open) return;
                             allOpened = false;
                             QTextStream(stderr) << "ppmscope-gateway: line " << name
                                                 << ": cannot be opened: " << why << '\n';
                         });
        QObject::connect(poller, &LinePoller::polled, [&](const SensorReading& r) {
            SensorReading shown = r;
            // A sensor has a single poll in this mode, so its number is fixed at 1, on a copy
            // because the signal hands over a const reference. A failed poll has the field taken
            // out again below.
            shown.seq = 1;
            QJsonObject o = statePayload(shown, false);
            o.insert(QStringLiteral("sensor"), r.sensorId);
            o.insert(QStringLiteral("line"), r.line);
            if (!r.ok()) o.remove(QStringLiteral("seq"));
            // Once false it stays false: a later answer does not make up for an earlier failure.
            allAnswered = allAnswered && r.ok();
            printLine(QJsonDocument(o).toJson(QJsonDocument::Compact));
        });
        QObject::connect(poller, &LinePoller::onceDone, [&] {
            if (--waiting == 0) app.quit();
        });
        // From the event loop: a line that cannot be opened is done before exec() would start.
        QTimer::singleShot(0, poller, &LinePoller::startOnce);
    }
    app.exec();
    // stop() first hands on polls that were finished but not yet announced. Those still print
    // their line and can clear allAnswered, so the exit code is worked out only afterwards.
    for (LinePoller* p : pollers)
        p->stop();
    // A line that fails to open also reports its unpolled sensors as NoReply, which clears both
    // flags. Testing the line first gives 3 rather than 4 in that case.
    if (!allOpened) return exitcode::NoPort;
    return allAnswered ? exitcode::Ok : exitcode::NoAnswer;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ppmscope-gateway"));
    QCoreApplication::setApplicationVersion(ppmscopeVersion());
    qInstallMessageHandler(messageHandler);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Polls the CO2 sensors on the configured lines and publishes their "
                       "readings to an MQTT broker."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption configOption(QStringLiteral("config"),
                                          QStringLiteral("The TOML configuration file."),
                                          QStringLiteral("FILE"));
    const QCommandLineOption checkOption(QStringLiteral("check-config"),
                                         QStringLiteral("Print what would be done, and exit."));
    const QCommandLineOption onceOption(
        QStringLiteral("once"), QStringLiteral("Poll every sensor once, print JSON lines, exit."));
    const QCommandLineOption stateOption(
        QStringLiteral("state-dir"),
        QStringLiteral("Where the queue of unsent readings is kept (default: beside the "
                       "configuration)."),
        QStringLiteral("DIR"));
    const QCommandLineOption verboseOption(QStringLiteral("verbose"),
                                           QStringLiteral("Log every poll and the serial layer."));
    parser.addOptions({configOption, checkOption, onceOption, stateOption, verboseOption});
    // parse() only reports, where process() would exit by itself with Qt's own code. A wrong
    // command line therefore ends with BadConfig, and help and version have to be answered by hand
    // below.
    if (!parser.parse(app.arguments())) {
        QTextStream(stderr) << "ppmscope-gateway: " << parser.errorText() << '\n';
        return exitcode::BadConfig;
    }
    // Answered before --config is asked for, so that --help and --version work alone.
    if (parser.isSet(QStringLiteral("help"))) {
        printLine(parser.helpText().toUtf8());
        return exitcode::Ok;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        printLine(QStringLiteral("ppmscope-gateway %1").arg(ppmscopeVersion()).toUtf8());
        return exitcode::Ok;
    }
    if (!parser.isSet(configOption)) {
        QTextStream(stderr) << "ppmscope-gateway: give --config FILE (see --help)\n";
        return exitcode::BadConfig;
    }
    verboseOutput = parser.isSet(verboseOption);
    // The rules switch debug messages off at their category, before any text is built;
    // messageHandler() then filters what other categories still send.
    QLoggingCategory::setFilterRules(verboseOutput ? QStringLiteral("ppmscope.*=true")
                                                   : QStringLiteral("ppmscope.*.debug=false"));

    const QString configPath = parser.value(configOption);
    const ConfigResult loaded = loadGatewayConfig(configPath);
    if (!loaded.config) {
        for (const ConfigError& e : loaded.errors)
            QTextStream(stderr) << e.text() << '\n';
        return exitcode::BadConfig;
    }
    // Refers into loaded, which lives until main() returns. A reload hands its new configuration
    // to the gateway and leaves this one as it was at the start.
    const GatewayConfig& config = *loaded.config;
    // Made absolute from the working directory: conf/gw.toml started in /srv puts the queue in
    // /srv/conf. A directory given with --state-dir is used as written.
    const QString stateDir = parser.isSet(stateOption) ? parser.value(stateOption)
                                                       : QFileInfo(configPath).absoluteDir().path();
    const QString queuePath = QDir(stateDir).filePath(QStringLiteral("ppmscope-gateway.sqlite"));

    // Tested before --once and before the gateway exists, so with both options given nothing is
    // polled.
    if (parser.isSet(checkOption)) {
        printLine(configSummary(config, queuePath).toUtf8());
        return exitcode::Ok;
    }
    if (parser.isSet(onceOption)) return runOnce(config, app);

    // Must be declared before metrics, which keeps a bare pointer to it: locals are destroyed in
    // reverse order, so the metrics go first.
    Gateway gateway(config, queuePath);
    // Connected only when wanted, as the JSON would otherwise be built at every poll for a message
    // the handler drops.
    if (verboseOutput)
        QObject::connect(&gateway, &Gateway::polled, [](const SensorReading& r) {
            qDebug(
                "%s %s", qPrintable(r.sensorId),
                QJsonDocument(statePayload(r, false)).toJson(QJsonDocument::Compact).constData());
        });
    QString why;
    // Listening first: a port already taken ends the run before anything is polled, and the
    // metrics see every change of state from the start.
    MetricsServer metrics(&gateway);
    // An empty host means no metrics endpoint: listen() is then not called, and the run goes on
    // without it.
    if (!config.metricsHost.isEmpty() &&
        !metrics.listen(config.metricsHost, config.metricsPort, &why)) {
        QTextStream(stderr) << "ppmscope-gateway: " << why << '\n';
        return exitcode::Failed;
    }
    if (gateway.modbusServer() && !gateway.modbusServer()->listen(&why)) {
        QTextStream(stderr) << "ppmscope-gateway: " << why << '\n';
        return exitcode::Failed;
    }
    if (!gateway.start(&why)) {
        QTextStream(stderr) << "ppmscope-gateway: cannot keep the queue: " << why << '\n';
        return exitcode::Failed;
    }

    TerminationSignals termination;
    if (!termination.install()) {
        QTextStream(stderr) << "ppmscope-gateway: cannot catch SIGINT and SIGTERM\n";
        return exitcode::Failed;
    }
    // quit() takes effect once control is back in the event loop, so gateway.stop() has run to its
    // end before exec() returns.
    QObject::connect(&termination, &TerminationSignals::caught, &app, [&] {
        qInfo("stopping");
        gateway.stop();
        app.quit();
    });
    // SIGHUP (systemctl reload): the file read again; one that does not check changes nothing.
    if (!termination.installHangup()) {
        QTextStream(stderr) << "ppmscope-gateway: cannot catch SIGHUP\n";
        return exitcode::Failed;
    }
    // The configuration read here dies with this handler, so reload() must not keep a reference to
    // it.
    QObject::connect(&termination, &TerminationSignals::hangup, &app, [&] {
        const ConfigResult again = loadGatewayConfig(configPath);
        if (!again.config) {
            // Passed through "%s" because the text may quote the file, and a percent sign in it
            // would be taken for a format.
            for (const ConfigError& e : again.errors)
                qWarning("%s", qPrintable(e.text()));
            qWarning("configuration %s refused: the running configuration is kept",
                     qPrintable(configPath));
            return;
        }
        gateway.reload(*again.config);
    });
    // quit() makes exec() return 0, so a stop by signal counts as success.
    return app.exec() == 0 ? exitcode::Ok : exitcode::Failed;
}
