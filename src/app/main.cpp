#include "heaptuning.h"
#include "startoptions.h"
#include "toolstart.h"

#include <QApplication>
#include <QLoggingCategory>

int main(int argc, char** argv) {
    // Before the application object exists: Qt warns during its own start-up, and --help,
    // --version and a missing display need no window.
    if (const auto status = prepareStart(argc, argv)) return *status;
    keepHeapWarm();
    QApplication app(argc, argv);
    QApplication::setApplicationName("ppmscope");
    const StartOptions options = parseStartOptions(app);
    if (options.verbose) QLoggingCategory::setFilterRules("ppmscope.*=true");
    const auto tool = startTool(options);
    if (!tool) return 1;
    return app.exec();
}
