#pragma once
// 多传感器 (视图 → 多传感器): several sensors on one RS-485 line, polled one address after
// the other by a MultiPoller, one table row per sensor. A window of its own, not modal.
//
// The table is brought up to date RefreshMs after a change at the soonest (and a value's
// age grows each refresh, while polling and after it), so a fast bus costs it a few updates a
// second, not one per transaction. Addresses and period are kept in the settings when polling
// starts. Closing the window stops the poll.
#include "busscan.h"
#include "stability.h"

#include <QWidget>
#include <memory>

class MultiPoller;
struct SensorState;
class QTimer;
class Line;
class Transport;
class SettingsStore;
class TransactionFeed;
namespace Ui {
class MultiSensorWindow;
}

// Why a sensor fails, for the table beside it: nothing while it answers cleanly; its last
// verdict; for a silent one "no reply at this rate", and where the last scan found it.
// lineBaud is BusScan::NoRate where the rate is not known or set elsewhere.
QString sensorProblem(const SensorState& sensor, qint32 lineBaud,
                      const QList<ScanFinding>& lastScan);

class MultiSensorWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int RefreshMs = 250;
    static QString addressesKey() { return QStringLiteral("multi/addresses"); }
    static QString periodKey() { return QStringLiteral("multi/periodMs"); }

    MultiSensorWindow(Line* line, SettingsStore* settings, QWidget* parent = nullptr);
    ~MultiSensorWindow() override;

    MultiPoller& poller() const { return *poller_; }
    Ui::MultiSensorWindow& ui() const { return *ui_; }

    // Set before each start: the reply timeout and stability limits the main window uses.
    void setReplyTimeoutMs(int ms) { timeoutMs_ = ms; }
    void setStabilityLimits(const StabilityLimits& limits) { limits_ = limits; }
    // The responders of the last bus scan: a silent sensor found there at another rate says so.
    void setScanFindings(const QList<ScanFinding>& findings) {
        lastScan_ = findings;
        dirty_ = true;
    }

    // 开始: parses the addresses (a message under them when they are wrong, and nothing
    // starts), keeps them and the period, and polls. False when it did not start.
    bool startPolling();
    void stopPolling();
    // The table brought up to date now (the timer does it while polling).
    void refresh();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void showRunning();
    void fillRows();
    bool holdsValues() const;

    std::unique_ptr<Ui::MultiSensorWindow> ui_;
    MultiPoller* poller_;
    Transport* serial_;
    SettingsStore* settings_;
    QList<ScanFinding> lastScan_;
    QString lostWhy_; // the line's problem when the poll lost it
    QTimer* refresh_;
    StabilityLimits limits_;
    int timeoutMs_ = 1000;
    bool dirty_ = false;
};
