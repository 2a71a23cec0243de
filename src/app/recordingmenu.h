#pragma once
// 文件 → 开始记录… / 停止记录: the recording of every finished transaction to a CSV file in a
// folder the operator picks (the last one is offered next time), shown in the status bar; a
// write that fails stops it with a notice. Only the entry that can be used is enabled.
#include <QObject>
#include <QString>
#include <functional>

class MainStatusBar;
class QAction;
class QMenu;
class QWidget;
class Recorder;
class SettingsStore;

class RecordingMenu : public QObject {
    Q_OBJECT
public:
    // notice: how a message for people is shown (the main window's notices). settings may be
    // null (no folder kept).
    RecordingMenu(QWidget* window, MainStatusBar* status, SettingsStore* settings,
                  std::function<void(const QString&)> notice);

    // The two entries, at the end of `file`.
    void addTo(QMenu* file);
    // Starting fails with a message for people.
    bool start(const QString& dir, QString* error);
    void stop();
    Recorder& recorder() const { return *recorder_; }

private:
    void chooseFolder();
    void show();

    QWidget* window_;
    MainStatusBar* status_;
    SettingsStore* settings_;
    std::function<void(const QString&)> notice_;
    Recorder* recorder_;
    QAction* start_ = nullptr;
    QAction* stop_ = nullptr;
};
