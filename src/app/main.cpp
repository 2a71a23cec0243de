#include "commsetfile.h"
#include "configlocation.h"
#include "fontfallbacks.h"
#include "frmmain.h"
#include "heaptuning.h"
#include "language.h"
#include "mainwindow.h"
#include "polling.h"
#include "portmap.h"
#include "portsetup.h"
#include "porttips.h"
#include "routedserialcontrol.h"
#include "seriallog.h"
#include "settingsstore.h"
#include "simthread.h"
#include "startoptions.h"
#include "ui_frmmain.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QTextStream>
#include <memory>

int main(int argc, char** argv) {
    // Before the application object exists: Qt warns during its own start-up, and --help,
    // --version and a missing display need no window.
    if (const auto status = prepareStart(argc, argv)) return *status;
    keepHeapWarm();
    QApplication app(argc, argv);
    QApplication::setApplicationName("ppmscope");
    const StartOptions options = parseStartOptions(app);
    if (options.verbose) QLoggingCategory::setFilterRules("ppmscope.*=true");
    installFontFallbacks();

    const QString dir = resolveConfigDir(options.configDir, QCoreApplication::applicationDirPath());
    const QString commSetPath = QDir(dir).filePath("comm.set");
    // Before any window exists: the language decides every text the windows make.
    FileSettings settings(QDir(dir).filePath(FileSettings::fileName()));
    if (!applyLanguage(chosenLanguage(options.language, &settings)))
        qWarning("ppmscope: the English translation is missing; the windows stay Chinese");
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

    // Local devices and network lines alike, chosen at each open from what the port maps to.
    RoutedSerialControl serial(map);
    auto* area = new FrmMain(&serial);
    MainWindow window(area, &serial, &area->watch(), &area->feed(), &settings);
    new PortTips(area->widgets().Combo1, map);
    area->connectHandlers(commSetPath);
    Form_Load(area->form(), saved, unsaved);
    window.show();
    if (!options.recordDir.isEmpty()) {
        QString error;
        // The tool goes on without it, as when the operator picks such a folder.
        if (!window.startRecording(options.recordDir, &error)) {
            QTextStream(stderr) << "ppmscope: " << error << '\n';
            window.showNotice(error);
        }
    }
    if (options.pollMs > 0) {
        // As the operator would: the period in its box, then the "循环" button.
        area->widgets().txtTimerSet->setText(QString::number(options.pollMs));
        cmdOneM_Click(area->form());
    }
    return app.exec();
}
