#pragma once
// The main window's tool windows (视图 → 通信监视 and 多传感器, 工具 → 总线扫描, 地址分配 and
// 校准向导), each made when first asked for, its place on the screen kept, and wired to the
// others: a scan's findings reach the assignment and the multi-sensor poll, an assignment that
// moved a sensor says so. The bus tools and the calibration hold the line for a run.
#include "busline.h"

#include <QObject>
#include <QString>

class AddressAssignWindow;
class BusMonitor;
class DeviceStatsModel;
class DeviceStatsWindow;
class BusScanWindow;
class CalibrationWindow;
class FrameRing;
class MultiSensorWindow;
class SettingsStore;
class TrafficMonitor;
class TrafficStats;
class QWidget;

class ToolWindows : public QObject {
    Q_OBJECT
public:
    // The windows are children of owner (they close with it); frames and lineStats are what
    // the monitor shows.
    ToolWindows(const BusLine& line, FrameRing* frames, TrafficStats* lineStats,
                SettingsStore* settings, QWidget* owner);

    TrafficMonitor* monitor();
    MultiSensorWindow* multiSensor();
    BusScanWindow* busScan();
    AddressAssignWindow* addressAssign();
    CalibrationWindow* calibration();
    DeviceStatsWindow* deviceStats();
    // 只监听: the line held for listening, what is heard published on its feed (origin Listen)
    // like its own traffic. False when the line cannot be had (a tool holds it, it is closed).
    bool listen(bool on);
    bool listening() const { return listener_ != nullptr; }
    // The multi-sensor window if it was made, else null: settings reach it only then.
    MultiSensorWindow* multiSensorIfMade() const { return multi_; }
    // Where the calibration window keeps its records; before it is made.
    void setCalibrationStorePath(const QString& path) { calibrationStorePath_ = path; }

signals:
    // An assignment moved the sensor at `from` to `to`.
    void sensorMoved(int from, int to);
    // The multi-sensor poll started or stopped.
    void multiPollChanged();

private:
    BusLine line_;
    FrameRing* frames_;
    TrafficStats* lineStats_;
    SettingsStore* settings_;
    QWidget* owner_;
    TrafficMonitor* monitor_ = nullptr;
    MultiSensorWindow* multi_ = nullptr;
    BusScanWindow* busScan_ = nullptr;
    AddressAssignWindow* addressAssign_ = nullptr;
    CalibrationWindow* calibration_ = nullptr;
    DeviceStatsModel* deviceStatsModel_;
    DeviceStatsWindow* deviceStats_ = nullptr;
    BusMonitor* listener_ = nullptr;
    QString calibrationStorePath_;
};
