#pragma once
// The tool's main window: the operator's area (FrmMain) exactly as designed in the middle,
// a menu bar above it and a status bar below it. Everything new lives around the area.
#include "framelog.h"
#include "settingsstore.h"
#include "trafficstats.h"

#include <QMainWindow>

class FrmMain;
class LineWatch;
class QLabel;
class TrafficMonitor;
class SerialControl;
class TransactionFeed;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // The operator's area is taken over; the rest is owned by the caller and outlives this.
    MainWindow(FrmMain* area, SerialControl* serial, LineWatch* watch, TransactionFeed* feed,
               SettingsStore* settings, QWidget* parent = nullptr);

    FrmMain* area() const { return area_; }
    // The menus by their texts, for later additions ("视图", "工具").
    QMenu* viewMenu() const { return view_; }
    QMenu* toolsMenu() const { return tools_; }
    QString statusText() const; // the status bar's three parts, " | " between them

    // The one tally of the traffic: the status bar's counts and the monitor's statistics.
    TrafficStats& stats() { return stats_; }
    // Every frame on the line, kept whether the monitor is open or not.
    FrameRing& frames() { return frames_; }
    // The traffic monitor (视图 → 通信监视), made when first asked for.
    TrafficMonitor* monitor();
    void showMonitor();

    // The reply timeout as the watch uses it and the settings keep it.
    void setReplyTimeoutMs(int ms);
    static QString timeoutKey() { return QStringLiteral("link/replyTimeoutMs"); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildMenus();
    void askReplyTimeout();
    void showAbout();
    void showLine();
    void capture(const Transaction& t);
    void showCounts();

    FrmMain* area_;
    SerialControl* serial_;
    LineWatch* watch_;
    SettingsStore* settings_;
    QMenu* view_ = nullptr;
    QMenu* tools_ = nullptr;
    QLabel* line_ = nullptr;
    QLabel* last_ = nullptr;
    QLabel* counts_ = nullptr;
    TrafficStats stats_;
    FrameRing frames_;
    TrafficMonitor* monitor_ = nullptr;
    bool centred_ = false;
};

// The status bar's short form of the statistics: "成功 12 / 错误 1 / 超时 2 / 丢失 13.3%".
QString countsSummary(const TrafficStats& stats);
// How the status bar names one transaction: "成功 35.2 ms", "异常应答 02 非法数据地址".
QString transactionSummary(const Transaction& t);
