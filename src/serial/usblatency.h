#pragma once
// The latency timer of a USB serial adapter. Drivers such as ftdi_sio hold received bytes
// for up to `latency_timer` ms (16 by default) before passing them on, so every reply
// arrives up to that much later than it left the sensor. The kernel shows it as
//   <sysfs>/class/tty/ttyUSB0/device/latency_timer
// (device is a link to /sys/bus/usb-serial/devices/ttyUSB0). A device without it (a
// built-in port, a pseudo-terminal, a CDC-ACM adapter) has nothing to tune: no value.
//
// The sysfs root is a parameter so tests can use a tree of their own. No widgets.
#include <QString>
#include <optional>

struct UsbLatency {
    QString tty;       // "ttyUSB0"
    QString attribute; // the latency_timer file
    QString driver;    // "ftdi_sio"; empty when sysfs does not tell
    int ms = 0;
    // Above 1 ms replies come later than they need to.
    bool worthLowering() const { return ms > 1; }
};

// For the device a port opened (links such as /dev/serial/by-id/... followed).
std::optional<UsbLatency> readUsbLatency(const QString& devicePath,
                                         const QString& sysfsRoot = QStringLiteral("/sys"));

enum class LatencyWrite {
    Done,    // written and read back
    Refused, // no permission (the usual case for a user): the udev rule is the way
    Failed,  // written but something else went wrong (gone, not taken)
};
// Writes ms to the attribute and reads it back; `error` says why when it did not work.
LatencyWrite writeUsbLatency(const UsbLatency& latency, int ms, QString* error = nullptr);

// What makes 1 ms stick for every such adapter plugged in, as root.
QString latencyUdevRule(const QString& driver);
QString latencyUdevRulePath(); // /etc/udev/rules.d/99-ppmscope-ftdi.rules
QString latencyUdevReload();   // the commands that apply it without replugging
