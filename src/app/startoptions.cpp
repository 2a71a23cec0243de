/*
 * Reads the command line in two passes. prepareStart works on the raw argv before the window's
 * application exists: it quiets Qt's messages, answers help and version through a short-lived
 * QCoreApplication, and decides from the platform and display variables whether a window can come
 * up. parseStartOptions then runs with the real application and turns the arguments into a
 * StartOptions, ending the program on a value it cannot use. Both passes build their parser from
 * OptionSet. Recent discarded messages are held in a small shared list, which the message handler
 * prints when a critical or fatal one arrives.
 */
#include "startoptions.h"

#include "version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QGlobalStatic>
#include <QMutex>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// A new option has to be added to the list in describe() as well as declared here, or the parser
// reports it as unknown.
struct OptionSet {
    QCommandLineOption configDir{QStringLiteral("config-dir"),
                                 QStringLiteral("Keep comm.set and comm.ports in <dir>."),
                                 QStringLiteral("dir")};
    QCommandLineOption simulate{
        QStringLiteral("simulate"),
        QStringLiteral("Start the virtual sensor and map it to the saved port (COM1 if none).")};
    QCommandLineOption verbose{QStringLiteral("verbose"),
                               QStringLiteral("Diagnostics of the serial link on stderr.")};
    QCommandLineOption record{QStringLiteral("record"),
                              QStringLiteral("Record every transaction into a CSV file in <dir>."),
                              QStringLiteral("dir")};
    QCommandLineOption poll{
        QStringLiteral("poll"),
        QStringLiteral("Start the cyclic query at once, every <ms> (50-60000)."),
        QStringLiteral("ms")};
    QCommandLineOption lang{QStringLiteral("lang"),
                            QStringLiteral("Language of the windows for this run: zh (Chinese, "
                                           "the default) or en (English)."),
                            QStringLiteral("zh|en")};

    void describe(QCommandLineParser& parser) const {
        parser.setApplicationDescription(
            QStringLiteral("Service tool for a Modbus RTU infrared CO2 sensor."));
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOptions({configDir, simulate, verbose, record, poll, lang});
    }
};

// Bad usage ends the program with status 2, as it does for ppmscope-cli and ppmscope-sim
// (QCommandLineParser::process would exit with 1).
[[noreturn]] void usageError(const QString& problem) {
    std::fprintf(stderr, "ppmscope: %s (ppmscope --help lists the options)\n", qPrintable(problem));
    std::exit(2);
}

void processOrExit(QCommandLineParser& parser, const QCoreApplication& app) {
    // parse() only reports a problem, which leaves the exit status to usageError. Errors come
    // first: --help beside an unknown option ends with status 2. showVersion and showHelp do not
    // return.
    if (!parser.parse(app.arguments())) usageError(parser.errorText());
    if (parser.isSet(QStringLiteral("version"))) parser.showVersion();
    if (parser.isSet(QStringLiteral("help"))) parser.showHelp(0);
}

bool hasArgument(int argc, char** argv, std::initializer_list<const char*> names) {
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--")) return false; // what follows is no option
        for (const char* name : names)
            if (!std::strcmp(argv[i], name)) return true;
    }
    return false;
}

// The platform asked for: -platform NAME on the command line, else QT_QPA_PLATFORM.
QString requestedPlatform(int argc, char** argv) {
    // The bound keeps argv[i + 1] in range, so a trailing -platform without a name is passed over
    // and the environment variable decides.
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "-platform") || !std::strcmp(argv[i], "--platform"))
            return QString::fromLocal8Bit(argv[i + 1]);
    return qEnvironmentVariable("QT_QPA_PLATFORM");
}

// Without --verbose the tool prints nothing, Qt's own warnings included, unless Qt gives up:
// the recent warnings (why the platform failed, say) then come with its last words.
QtMessageHandler defaultHandler = nullptr;
constexpr int HeldMessages = 8;
struct HeldMessagesList {
    QMutex mutex;
    QStringList messages; // the latest ones discarded, formatted
};
// Gone (null) once static objects are destroyed; a message that late is simply dropped.
Q_GLOBAL_STATIC(HeldMessagesList, held)

void quietMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg || type == QtCriticalMsg) {
        QStringList earlier;
        if (HeldMessagesList* list = held()) {
            // The swap empties the list under the lock, so each held message is printed once, and
            // the printing and the default handler run without the lock.
            QMutexLocker lock(&list->mutex);
            earlier.swap(list->messages);
        }
        for (const QString& message : std::as_const(earlier))
            std::fprintf(stderr, "%s\n", qPrintable(message));
        defaultHandler(type, context, text);
        return;
    }
    HeldMessagesList* list = held();
    if (!list) return;
    // Formatted now, as the context is only good during this call, and before locking, so that the
    // lock is held briefly.
    const QString message = qFormatLogMessage(type, context, text);
    QMutexLocker lock(&list->mutex);
    list->messages.append(message);
    // With 8 held, a ninth is appended and the oldest dropped.
    if (list->messages.size() > HeldMessages) list->messages.removeFirst();
}

} // namespace

QString missingDisplay(const QString& platform, const QString& display,
                       const QString& waylandDisplay) {
    if (!display.isEmpty() || !waylandDisplay.isEmpty()) return QString();
    // A single choice that needs no display server is enough: "xcb;offscreen" passes because of
    // offscreen, "wayland;xcb" does not. An empty platform gives no choices, skips the loop and
    // counts as needing a display.
    const QStringList choices = platform.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& choice : choices) {
        // Drops the plugin's parameters: "vnc:size=800x600" is compared as "vnc".
        const QString name = choice.section(QLatin1Char(':'), 0, 0).trimmed();
        if (name != QLatin1String("xcb") && !name.startsWith(QLatin1String("wayland")))
            return QString();
    }
    return QStringLiteral("no X11 or Wayland display to show the window on (DISPLAY and "
                          "WAYLAND_DISPLAY are not set); use a virtual one (xvfb-run -a ppmscope) "
                          "or the sensor from the command line (ppmscope-cli --help)");
}

std::optional<int> prepareStart(int argc, char** argv) {
    // The handler goes in first, so that the steps below are already quiet. The previous handler
    // is kept because quietMessage passes critical and fatal messages on to it.
    if (!hasArgument(argc, argv, {"--verbose"}))
        defaultHandler = qInstallMessageHandler(quietMessage);

    if (hasArgument(argc, argv, {"-h", "-?", "--help", "--help-all", "-v", "--version"})) {
        // No window, so no display: the plain application answers and ends the program.
        int count = argc;
        // QCoreApplication takes its count by reference and may change it, so it gets a copy and
        // argc stays good for the display check below.
        QCoreApplication app(count, argv);
        QCoreApplication::setApplicationName(QStringLiteral("ppmscope"));
        QCoreApplication::setApplicationVersion(ppmscopeVersion());
        QCommandLineParser parser;
        const OptionSet options;
        options.describe(parser);
        processOrExit(parser, app);
    }

    const QString why =
        missingDisplay(requestedPlatform(argc, argv), qEnvironmentVariable("DISPLAY"),
                       qEnvironmentVariable("WAYLAND_DISPLAY"));
    if (why.isEmpty()) return std::nullopt;
    std::fprintf(stderr, "ppmscope: %s\n", qPrintable(why));
    return 2;
}

StartOptions parseStartOptions(const QCoreApplication& app) {
    QCoreApplication::setApplicationVersion(ppmscopeVersion());
    QCommandLineParser parser;
    const OptionSet options;
    options.describe(parser);
    processOrExit(parser, app);
    // Filled by position, in the order of the fields in StartOptions; the period and the language
    // are set further down, once checked. value() is also empty for an option that was not given,
    // so the folder checks ask isSet first.
    StartOptions result{parser.value(options.configDir),
                        parser.isSet(options.simulate),
                        parser.isSet(options.verbose),
                        parser.value(options.record),
                        0,
                        std::nullopt};
    // An empty folder would silently mean the program's own folder, or no recording at all.
    if (parser.isSet(options.configDir) && result.configDir.trimmed().isEmpty()) {
        std::fprintf(stderr, "ppmscope: --config-dir takes a folder, not an empty name\n");
        std::exit(1);
    }
    if (parser.isSet(options.record) && result.recordDir.trimmed().isEmpty()) {
        std::fprintf(stderr, "ppmscope: --record takes a folder, not an empty name\n");
        std::exit(1);
    }
    if (parser.isSet(options.poll)) {
        bool number = false;
        // Text that is no whole number gives 0 and leaves number false; 49 is refused, 50 and
        // 60000 pass.
        result.pollMs = parser.value(options.poll).toInt(&number);
        if (!number || result.pollMs < 50 || result.pollMs > 60000)
            usageError(QStringLiteral("--poll takes a period of 50 to 60000 ms"));
    }
    if (parser.isSet(options.lang)) {
        // An unknown code gives no language, which ends the program rather than falling back to
        // the default.
        result.language = languageFromCode(parser.value(options.lang));
        if (!result.language)
            usageError(QStringLiteral("--lang takes zh (Chinese) or en (English)"));
    }
    return result;
}
