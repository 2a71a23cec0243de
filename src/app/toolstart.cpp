#include "toolstart.h"

#include "calibrationstore.h"
#include "commsetfile.h"
#include "configlocation.h"
#include "fontfallbacks.h"
#include "frmmain.h"
#include "heaptuning.h"
#include "language.h"
#include "line.h"
#include "mainwindow.h"
#include "polling.h"
#include "portmap.h"
#include "portreturn.h"
#include "portsetup.h"
#include "porttips.h"
#include "recorder.h"
#include "routedserialcontrol.h"
#include "seriallog.h"
#include "settingsfile.h"
#include "settingsstore.h"
#include "simthread.h"
#include "ui_frmmain.h"

#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QStatusBar>
#include <QTextStream>

namespace {

class Tool : public RunningTool {
public:
    MainWindow& window() override { return *window_; }
    Transport& serial() override { return *serial_; }

    bool start(const StartOptions& options, const StartStep& step) {
        installFontFallbacks();
        step("fonts");

        const QString dir =
            resolveConfigDir(options.configDir, QCoreApplication::applicationDirPath());
        const QString commSetPath = QDir(dir).filePath("comm.set");
        // Before any window exists: the language decides every text the windows make.
        settings_ = std::make_unique<FileSettings>(QDir(dir).filePath(FileSettings::fileName()));
        if (!applyLanguage(chosenLanguage(options.language, settings_.get())))
            qWarning("ppmscope: the English translation is missing; the windows stay Chinese");
        if (!qtTextsTranslated())
            qWarning("ppmscope: Qt's own Chinese texts are missing (qt6-translations-l10n); "
                     "its dialogs' buttons stay English");
        auto map = std::make_shared<PortMap>();
        map->loadPortsFile(QDir(dir).filePath(PortMap::portsFileName()));
        // Said once, at start; the tool runs on defaults for what it could not use.
        QStringList fileProblems;
        if (!settings_->problem().isEmpty()) fileProblems << settings_->problem();
        for (const QString& name : {commSetPath, QDir(dir).filePath(PortMap::portsFileName())})
            if (settingsFileKind(name) == SettingsFileKind::Special)
                fileProblems << settingsFileRefusal(name, SettingsFileKind::Special);
        for (const QString& problem : fileProblems)
            QTextStream(stderr) << "ppmscope: " << problem << '\n';
        step("settings");

        CommSetting unsaved; // no port chosen when comm.set gives none
        const auto saved = readCommSet(commSetPath);
        if (options.simulate) {
            SimConfig config;
            // As a real sensor, and as ppmscope-cli --simulate: it answers at its own rate
            // only (the saved one, else 9600), so a bus scan finds it once.
            config.baud = saved && saved->rate > 0 ? saved->rate : 9600;
            config.baudGate = true;
            sim_ = std::make_unique<SimThread>(config);
            QString error;
            if (!sim_->start(&error)) {
                QTextStream(stderr)
                    << "ppmscope: cannot start the virtual sensor: " << error << '\n';
                return false;
            }
            const int port = saved ? saved->port : 1;
            if (!saved) unsaved = {1, 9600};
            map->setOverride(port, sim_->devicePath());
            qCInfo(lcSerial).noquote() << QStringLiteral("virtual sensor on %1 as COM%2")
                                              .arg(sim_->devicePath())
                                              .arg(port);
        }
        step("sensor");

        // Local devices and network lines alike, chosen at each open from what the port maps
        // to.
        serial_ = std::make_unique<RoutedSerialControl>(map);
        // The one owner of the line: every request of the window and its tools goes through it.
        line_ = std::make_unique<Line>(serial_.get());
        auto* area = new FrmMain(line_.get());
        window_ = std::make_unique<MainWindow>(area, settings_.get());
        window_->setCalibrationStorePath(QDir(dir).filePath(CalibrationStore::fileName()));
        new PortTips(area->widgets().Combo1, map);
        step("window");
        area->connectHandlers(commSetPath);
        // A pulled-out adapter that comes back is opened again, as the operator would.
        new PortReturn(
            serial_.get(), [area] { area->lineBack(); },
            [this](const QString& text) { window_->statusBar()->showMessage(text, 10000); },
            window_.get());
        step("handlers");
        Form_Load(area->form(), saved, unsaved);
        step("form-load");
        window_->show();
        if (!fileProblems.isEmpty()) window_->showNotice(fileProblems.join(QLatin1Char('\n')));
        step("shown");

        // What the first screen does not need waits for its paint: the recording's file and
        // the first request of the poll.
        window_->afterFirstPaint([this, options, area] {
            // The start-up's heap gives way to the running tool's settings.
            endStartupHeap();
            if (!options.recordDir.isEmpty()) {
                QString error;
                // The tool goes on without it, as when the operator picks such a folder.
                if (!window_->startRecording(options.recordDir, &error)) {
                    QTextStream(stderr)
                        << "ppmscope: " << window_->recorder().lastProblemInEnglish() << '\n';
                    window_->showNotice(error);
                }
            }
            if (options.pollMs > 0) {
                // As the operator would: the period in its box, then the "循环" button.
                area->widgets().txtTimerSet->setText(QString::number(options.pollMs));
                cmdOneM_Click(area->form());
            }
        });
        return true;
    }

private:
    // Declared in the order they are made; destroyed the other way round (the window before
    // the serial control it uses, the sensor last).
    std::unique_ptr<SimThread> sim_;
    std::unique_ptr<FileSettings> settings_;
    std::unique_ptr<RoutedSerialControl> serial_;
    std::unique_ptr<Line> line_;
    std::unique_ptr<MainWindow> window_;
};

} // namespace

std::unique_ptr<RunningTool> startTool(const StartOptions& options, const StartStep& step) {
    auto tool = std::make_unique<Tool>();
    const StartStep none = [](const char*) {};
    if (!tool->start(options, step ? step : none)) return nullptr;
    return tool;
}
