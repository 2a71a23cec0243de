/*
 * Connects two menu entries and the status bar to a Recorder. The recorder's started and stopped
 * signals lead to show(), which reads the recorder afresh, so the entries and the status bar
 * follow it however the recording began or ended.
 */
#include "recordingmenu.h"

#include "mainstatusbar.h"
#include "recorder.h"
#include "settingsdialogs.h"
#include "settingsstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QMenu>
#include <QWidget>

// The menu's texts are the main window's (its translation context).

Q_LOGGING_CATEGORY(lcRecord, "ppmscope.record", QtWarningMsg)

namespace {
const QString FolderKey = QStringLiteral("record/folder");
} // namespace

// The status bar and the notice function are used without a check, so both must be valid.
RecordingMenu::RecordingMenu(QWidget* window, MainStatusBar* status, SettingsStore* settings,
                             std::function<void(const QString&)> notice)
    : QObject(window), window_(window), status_(status), settings_(settings),
      notice_(std::move(notice)), recorder_(new Recorder(this)) {
    // One failure is told twice: in English in the log, and as the recorder's own message to the
    // operator.
    connect(recorder_, &Recorder::failed, this, [this](const QString& message) {
        qCWarning(lcRecord).noquote() << recorder_->lastProblemInEnglish();
        notice_(message);
    });
    connect(recorder_, &Recorder::started, this, &RecordingMenu::show);
    connect(recorder_, &Recorder::stopped, this, &RecordingMenu::show);
}

void RecordingMenu::addTo(QMenu* file) {
    start_ = file->addAction(QCoreApplication::translate("MainWindow", "开始记录…"), this,
                             &RecordingMenu::chooseFolder);
    stop_ = file->addAction(QCoreApplication::translate("MainWindow", "停止记录"), this,
                            &RecordingMenu::stop);
    show();
}

// A failure shows no notice itself: the reason goes to the log and, if error is not null, to the
// caller. The folder is kept only after a start that worked, so a folder that failed is not
// offered next time.
bool RecordingMenu::start(const QString& dir, QString* error) {
    QString why;
    if (!recorder_->start(dir, &why)) {
        qCWarning(lcRecord).noquote() << recorder_->lastProblemInEnglish();
        if (error) *error = why;
        return false;
    }
    if (settings_) settings_->setValue(FolderKey, dir);
    qCInfo(lcRecord).noquote() << "recording to" << recorder_->path();
    return true;
}

void RecordingMenu::stop() {
    recorder_->stop();
}

void RecordingMenu::chooseFolder() {
    const QString start =
        settings_ ? settings_->value(FolderKey, QDir::homePath()).toString() : QDir::homePath();
    ::chooseFolder(window_, QCoreApplication::translate("MainWindow", "记录文件夹"), start,
                   [this](const QString& dir) {
                       // The explicit this-> is needed because the local text named start hides
                       // the method.
                       QString error;
                       if (!this->start(dir, &error)) notice_(error);
                   });
}

void RecordingMenu::show() {
    const bool on = recorder_->recording();
    status_->showRecording(on ? recorder_->path() : QString());
    // Both entries are null until addTo has run, while a recording can already be started without
    // the menu.
    if (start_) start_->setEnabled(!on);
    if (stop_) stop_->setEnabled(on);
}
