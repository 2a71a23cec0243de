#pragma once
// The tool's main window: the operator's area (FrmMain) exactly as designed in the middle,
// a menu bar above it and a status bar below it. Everything new lives around the area. The
// window keeps the menus and the wiring between the area, the line and the views; each concern
// has a room of its own: the recording (recordingmenu.h), the stability word
// (stabilitystatus.h), the language (languagemenu.h), the reply timeout (replytimeout.h), the
// work after the first paint (firstpaint.h), the 帮助 boxes (helpboxes.h), the status bar's
// texts (mainstatusbar.h) and the tool windows (toolwindows.h).
#include "firstpaint.h"
#include "framelog.h"
#include "languagemenu.h"
#include "linesetup.h"
#include "mainstatusbar.h"
#include "replytimeout.h"
#include "settingsstore.h"
#include "stability.h"
#include "trafficstats.h"

#include <QMainWindow>
#include <QMessageBox>
#include <functional>

class FrmMain;
class MultiSensorWindow;
class UsbLatencyOffer;
class Recorder;
class TrendWindow;
class Line;
class RecordingMenu;
class StabilityStatus;
class TrafficMonitor;
class Transport;
class TransactionFeed;
class BusScanWindow;
class AddressAssignWindow;
class CalibrationWindow;
class ToolWindows;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // The operator's area is taken over, with its line; the settings are owned by the caller
    // and outlive this.
    MainWindow(FrmMain* area, SettingsStore* settings, QWidget* parent = nullptr);

    FrmMain* area() const { return area_; }
    // The menus by their texts, for later additions ("视图", "工具").
    QMenu* viewMenu() const { return view_; }
    QMenu* toolsMenu() const { return tools_; }
    // Every shortcut of the menus, "name<TAB>keys" a line, as 帮助 → 键盘快捷键 lists them.
    QString keysText() const;
    QString statusText() const; // the status bar's parts, " | " between them

    // The recording (文件 → 开始记录 / 停止记录). Starting fails with a message for people.
    bool startRecording(const QString& dir, QString* error);
    void stopRecording();
    Recorder& recorder() const;
    // 视图 → 趋势图 (Ctrl+T): not modal; collects from the start, shown on demand. Made once
    // the window is first painted, or earlier when asked for or when a transaction finishes.
    TrendWindow& trend();
    void showTrend();
    // Notices shown without a modal box (a recording stopped by a write error), oldest first.
    QStringList notices() const { return notices_; }
    // A notice beside the window, not modal; a warning unless it says only how things are.
    void showNotice(const QString& text, QMessageBox::Icon icon = QMessageBox::Warning);

    // Whether the CO2 value has settled, from every ok reading; shown while polling.
    StabilityWatch& stability();
    void setStabilityLimits(const StabilityLimits& limits);
    StabilityVerdict stabilityNow();

    // The tally of the operator's own traffic (its commands and its poll): the status bar's
    // counts.
    TrafficStats& stats() { return stats_; }
    // The tally of all traffic on the line (tools included): the monitor's statistics.
    TrafficStats& lineStats() { return lineStats_; }
    // Every frame on the line, kept whether the monitor is open or not.
    FrameRing& frames() { return frames_; }
    // The traffic monitor (视图 → 通信监视), made when first asked for.
    TrafficMonitor* monitor();
    void showMonitor();
    // 视图 → 多传感器, made when first asked for. While it polls it holds the line (the
    // operator's area waits, Timer2 held) and gives it back when the poll has stopped.
    MultiSensorWindow* multiSensor();
    void showMultiSensor();

    // The word on a USB adapter's latency timer in the status bar, and its offer.
    UsbLatencyOffer& usbLatency() const { return *usbLatency_; }

    // 工具 → 总线扫描 and 地址分配: made when first asked for. They hold the line for a run
    // (the operator's poll pauses and resumes); an assignment that moved the sensor the
    // operator's area polls moves its address box along.
    BusScanWindow* busScanWindow();
    AddressAssignWindow* addressWindow();
    void showBusScan();
    void showAddressAssign();
    // 工具 → 校准向导: made when first asked for; it holds the line for a calibration run and
    // keeps every record in the calibration store (setCalibrationStorePath, before it is made).
    CalibrationWindow* calibrationWindow();
    void showCalibration();
    void setCalibrationStorePath(const QString& path);

    // Runs work once the window's first paint is done (at once when it is): what the first
    // screen does not need waits for it, so the window comes up sooner. A window that gets no
    // paint (never exposed) runs it a second after it was shown.
    void afterFirstPaint(std::function<void()> work);
    static constexpr int FirstPaintWaitMs = FirstPaint::WaitMs;

    // The reply timeout as the operator sets it: the watch uses it and the settings keep it.
    void setReplyTimeoutMs(int ms);
    // The late guard as the operator sets it (-1: one reply timeout): the line uses it and
    // the settings keep it beside the timeout.
    void setLateGuardMs(int ms);
    // 帮助 → Language (语言): kept in the settings for the next start.
    QMenu* languageMenu() const { return language_->menu(); }
    void chooseLanguage(UiLanguage language);
    static QString timeoutKey() { return ReplyTimeout::timeoutKey(); }
    static QString lateGuardKey() { return ReplyTimeout::lateGuardKey(); }
    // 工具 → 串口参数…: the framing, echo, direction control and gap of the port in use, put on
    // the line and kept for that port in the settings (linesetup.h); each port keeps its own,
    // and a port that opens gets its own at once.
    void setLineSetup(const LineSetup& setup);
    LineSetup lineSetup() const { return lineSetup_; }
    // "COM1": the key the port in use keeps its line settings under.
    QString portKey() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildMenus();
    void fitArea();
    void askReplyTimeout();
    void askLineSetup();
    // The port's own line settings, as the settings keep them, on the line that just opened.
    void applyPortLineSetup();
    void showLine();
    void askStabilityLimits();
    void listenToFeed();
    // One finished transaction, for every view that listens through the main window.
    void hear(const Transaction& t);
    void capture(const Transaction& t);
    void showCounts();
    void showLineHolder();
    void followAddressChange(int from, int to);

    FrmMain* area_;
    Line* line_;
    Transport* serial_;
    SettingsStore* settings_;
    LineSetup lineSetup_; // the port in use's
    QMenu* view_ = nullptr;
    QMenu* tools_ = nullptr;
    ReplyTimeout timeout_;
    LanguageMenu* language_ = nullptr;
    MainStatusBar* status_ = nullptr;
    StabilityStatus* stability_ = nullptr;
    RecordingMenu* recording_ = nullptr;
    TrendWindow* trend_ = nullptr;
    QStringList notices_;
    TrafficStats stats_;
    TrafficStats lineStats_;
    FrameRing frames_;
    UsbLatencyOffer* usbLatency_ = nullptr;
    ToolWindows* toolWindows_ = nullptr;
    TransactionFeed* feed_ = nullptr;
    FirstPaint* firstPaint_ = nullptr;
    bool centred_ = false;
    bool placeRestored_ = false;
};
