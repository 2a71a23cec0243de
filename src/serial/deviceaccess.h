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

// The text after "cannot open: " for a device the user may not open read-write, from the
// device's ownership and the groups the user's account is in (a session started before the
// user joined one does not have it yet).
QString permissionAdvice(const DeviceOwnership& device, const QStringList& userGroups);

// The owner, group and mode of a device (symbolic links followed); none when it cannot be read.
std::optional<DeviceOwnership> deviceOwnership(const QString& path);

// The groups the account running the program is in, as the group database lists them now.
QStringList accountGroups();
