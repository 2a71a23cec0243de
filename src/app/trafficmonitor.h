#pragma once
// The traffic monitor (视图 → 通信监视): every frame on the line as a row, with filters, pause,
// copy and save, and the traffic statistics. A window of its own, not modal.
//
// The rows live in the main window's FrameRing, which captures whether this window is open or
// not; the table catches up with it four times a second while the window is shown, so a
// fast poll costs the table one update per tick of that timer, not one per frame.
#include <QWidget>
#include <memory>

class FrameRing;
class SettingsStore;
class FrameTableModel;
class TrafficStats;
namespace Ui {
class TrafficMonitor;
}

class TrafficMonitor : public QWidget {
    Q_OBJECT
public:
    static constexpr int RefreshMs = 250; // four updates a second
    static constexpr int StatsEvery = 2;  // refreshes between updates of the statistics

    TrafficMonitor(FrameRing* ring, TrafficStats* stats, QWidget* parent = nullptr);
    ~TrafficMonitor() override;

    FrameTableModel* model() const { return model_; }
    Ui::TrafficMonitor& ui() const { return *ui_; }

    // The table and the statistics brought up to date now (the timer does it while shown).
    void refresh();
    bool following() const;
    void setFollowing(bool on);
    // The selected rows as text, one line each, fields separated by tabs; also to the clipboard.
    QString copySelection();
    // The operator's choices (follow, the filters, the ring's size, the save folder) are taken
    // from the settings now and kept there whenever the operator changes one. The ring's size
    // is also applied at start-up, before the monitor exists (capacityKey()).
    void keepChoicesIn(SettingsStore* settings);
    static QString capacityKey() { return QStringLiteral("monitor/capacity"); }
    // Saves every row the ring holds, as CSV (".csv") or plain text (anything else), on a
    // worker thread; `saved` reports the outcome.
    void saveTo(const QString& path);

    // 只监听 as it is: checked while the bus is listened to (the operator may not get the line).
    void showListening(bool on);

    // The range 保留帧数 offers.
    static constexpr int MinCapacity = 100;
    static constexpr int MaxCapacity = 1000000;

signals:
    void saved(const QString& path, bool ok, const QString& error);
    // The operator chose another ring size (保留帧数); the ring has it already.
    void capacityChosen(int frames);
    // 只监听 was switched on or off; 按地址统计… was pressed.
    void listenToggled(bool on);
    void devicesRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void applyFilter();
    void showStats();
    void showWaiting();
    void askSavePath();
    void onScrolled(int value);

    std::unique_ptr<Ui::TrafficMonitor> ui_;
    FrameRing* ring_;
    TrafficStats* stats_;
    FrameTableModel* model_;
    QTimer* timer_;
    int ticks_ = 0;
    SettingsStore* settings_ = nullptr;
    bool scrolling_ = false; // the table is being scrolled to its end by the monitor itself
};

// The statistics as the monitor shows them, one line each: requests; replies by verdict; no
// reply and loss; reply times; rate.
QStringList statsLines(const TrafficStats& stats);
