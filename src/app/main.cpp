#include "heaptuning.h"
#include "readablestyle.h"
#include "startoptions.h"
#include "terminationsignals.h"
#include "toolstart.h"

#include <QApplication>
#include <QLoggingCategory>

int main(int argc, char** argv) {
    // Before the application object exists: Qt warns during its own start-up, and --help,
    // --version and a missing display need no window.
    if (const auto status = prepareStart(argc, argv)) return *status;
    beginStartupHeap();
    QApplication app(argc, argv);
    QApplication::setApplicationName("ppmscope");
    useReadableStyle();
    const StartOptions options = parseStartOptions(app);
    if (options.verbose) QLoggingCategory::setFilterRules("ppmscope.*=true");
    const auto tool = startTool(options);
    if (!tool) return 1;
    // SIGTERM or SIGINT end the event loop, so that the tool is taken down in order on the way
    // out: the recording writes its last rows and closes, the serial port gives up its lock
    // file. Left to the default action, both would stay behind.
    TerminationSignals termination;
    if (termination.install())
        QObject::connect(&termination, &TerminationSignals::caught, &app,
                         [] { QCoreApplication::quit(); });
    return app.exec();
}
