#pragma once
// 按地址统计: the traffic statistics per bus address, the tool's own traffic and what the
// monitor heard, as a table (DeviceStatsModel) with a reset. A window of its own, opened from
// the traffic monitor.
#include <QWidget>
#include <memory>

class DeviceStatsModel;
namespace Ui {
class DeviceStatsWindow;
}

class DeviceStatsWindow : public QWidget {
    Q_OBJECT
public:
    DeviceStatsWindow(DeviceStatsModel* model, QWidget* parent = nullptr);
    ~DeviceStatsWindow() override;

    Ui::DeviceStatsWindow& ui() const { return *ui_; }

private:
    std::unique_ptr<Ui::DeviceStatsWindow> ui_;
};
