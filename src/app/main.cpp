#include "commsetfile.h"
#include "configlocation.h"
#include "fontfallbacks.h"
#include "frmmain.h"
#include "mainwindow.h"
#include "portmap.h"
#include "portsetup.h"
#include "qtserialcontrol.h"
#include "seriallog.h"
#include "settingsstore.h"
#include "simthread.h"

#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDir>
#include <QLoggingCategory>
#include <QTextStream>
#include <algorithm>
#include <memory>

namespace {

struct Options {
    QString configDir;
    bool simulate = false;
    bool verbose = false;
};

Options parseOptions(const QApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription("Service tool for a Modbus RTU infrared CO2 sensor.");
    parser.addHelpOption();
    const QCommandLineOption configDir("config-dir", "Keep comm.set and comm.ports in <dir>.",
                                       "dir");
    const QCommandLineOption simulate(
        "simulate", "Start the virtual sensor and map it to the saved port (COM1 if none).");
    const QCommandLineOption verbose("verbose", "Diagnostics of the serial link on stderr.");
    parser.addOptions({configDir, simulate, verbose});
    parser.process(app);
    return {parser.value(configDir), parser.isSet(simulate), parser.isSet(verbose)};
}

void showPortDevices(QComboBox* combo, const PortMap& map) {
    const QStringList tips = map.describeAll(combo->count());
    for (int i = 0; i < combo->count(); ++i)
        combo->setItemData(i, tips.value(i), Qt::ToolTipRole);
}

// Without --verbose the tool prints nothing, Qt's own warnings included.
void discardMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

int main(int argc, char** argv) {
    // Silenced before the application object exists: Qt warns during its own start-up.
    if (!std::any_of(argv + 1, argv + argc, [](const char* a) { return !qstrcmp(a, "--verbose"); }))
        qInstallMessageHandler(discardMessage);
    QApplication app(argc, argv);
    QApplication::setApplicationName("ppmscope");
    const Options options = parseOptions(app);
    if (options.verbose) QLoggingCategory::setFilterRules("ppmscope.*=true");

    const QString dir = resolveConfigDir(options.configDir, QCoreApplication::applicationDirPath());
    const QString commSetPath = QDir(dir).filePath("comm.set");
    auto map = std::make_shared<PortMap>();
    map->loadPortsFile(QDir(dir).filePath(PortMap::portsFileName()));

    std::unique_ptr<SimThread> sim;
    CommSetting unsaved; // no port chosen when comm.set gives none
    const auto saved = readCommSet(commSetPath);
    if (options.simulate) {
        sim = std::make_unique<SimThread>();
        QString error;
        if (!sim->start(&error)) {
            QTextStream(stderr) << "ppmscope: cannot start the virtual sensor: " << error << '\n';
            return 1;
        }
        const int port = saved ? saved->port : 1;
        if (!saved) unsaved = {1, 9600};
        map->setOverride(port, sim->devicePath());
        qCInfo(lcSerial).noquote()
            << QStringLiteral("virtual sensor on %1 as COM%2").arg(sim->devicePath()).arg(port);
    }

    installFontFallbacks();
    QtSerialControl serial(map);
    FileSettings settings(QDir(dir).filePath(FileSettings::fileName()));
    auto* area = new FrmMain(&serial);
    MainWindow window(area, &serial, &area->watch(), &area->feed(), &settings);
    showPortDevices(area->widgets().Combo1, *map);
    area->connectHandlers(commSetPath);
    Form_Load(area->form(), saved, unsaved);
    window.show();
    return app.exec();
}
