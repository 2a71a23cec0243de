#pragma once
// The port list's tooltips ("COM3 → /dev/ttyUSB0"). Finding the devices asks the system
// (QSerialPortInfo, a udev scan: ~20 ms), so it is not done at start-up: each time the list
// is opened, the first tooltip asked for describes every entry, so a device plugged in while
// the tool runs shows up too.
#include "portmap.h"

#include <QObject>
#include <memory>

class QComboBox;

class PortTips : public QObject {
    Q_OBJECT
public:
    // Owned by the combo box; the map is shared with the serial control.
    PortTips(QComboBox* combo, std::shared_ptr<const PortMap> map);
    // Describes every entry now; the next tooltip after the list reopens asks again.
    void fill();
    int scans() const { return scans_; }
    // The map's words in the window's language ("无设备" where the command line says "no device").
    static PortMap::Words words();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QComboBox* combo_;
    std::shared_ptr<const PortMap> map_;
    bool fresh_ = false; // filled since the list was last opened
    int scans_ = 0;
};
