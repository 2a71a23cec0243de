#pragma once
// Why a serial device refused to open for lack of permission, and what the user can do.
//
// Joining the device's group is the remedy only where that group is how the system hands
// out serial lines (dialout on Debian, uucp on Arch, tty, ...). A device whose group grants
// far more (root, sudo, disk, ...) or is some user's own needs its permissions changed, not
// the user's groups; so does one whose mode gives its group no read and write.
#include <QString>
#include <QStringList>
#include <optional>

struct DeviceOwnership {
    QString owner;     // user name; the number when the user has none
    QString group;     // group name; the number when the group has none
    unsigned mode = 0; // permission bits, e.g. 0660
};

enum class GroupKind {
    SerialAccess, // joining it is the usual way to reach serial lines
    Privileged,   // joining it grants far more than serial access
    Other,        // some other group (plugdev, one made for the sensor, ...)
};

GroupKind groupKind(const QString& group);

// A USB adapter's vendor and product id, four hex digits each ("0403", "6001").
struct UsbIds {
    QString vendor;
    QString product;
};

// The text after "cannot open: " for a device the user may not open read-write, from the
// device's ownership and the groups the user's account is in (a session started before the
// user joined one does not have it yet). A udev rule is shown only for a USB adapter whose
// ids are known, and then with those ids; it gives the device to serialGroup, this system's
// group for serial lines.
QString permissionAdvice(const DeviceOwnership& device, const QStringList& userGroups,
                         const std::optional<UsbIds>& usb = std::nullopt,
                         const QString& serialGroup = QStringLiteral("dialout"));

// The ids of the USB device behind a tty device (/dev/ttyUSB0, a /dev/serial/by-id link), read
// from sysfs under sysRoot; none for a device that is no USB adapter.
std::optional<UsbIds> usbIdsOf(const QString& devicePath,
                               const QString& sysRoot = QStringLiteral("/sys"));

// The group this system hands serial lines out with: the first of dialout, uucp and tty that
// the group database has (dialout when none is).
QString serialLineGroup();

// The owner, group and mode of a device (symbolic links followed); none when it cannot be read.
std::optional<DeviceOwnership> deviceOwnership(const QString& path);

// The groups the account running the program is in, as the group database lists them now.
QStringList accountGroups();
