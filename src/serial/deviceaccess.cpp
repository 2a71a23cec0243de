/*
 * Explains why opening a serial device was refused and what the user can do about it. Some
 * functions collect facts from the system: who owns the device node, which groups the account has,
 * which USB ids the adapter carries and which group serial lines use here. permissionAdvice()
 * takes such facts as arguments and builds the message from them without asking the system
 * anything itself. Its choice rests on groupKind(), which sorts a group by name alone.
 */
#include "deviceaccess.h"

#include <QFile>
#include <QFileInfo>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

// A rule for this one adapter, or where its ids are unknown, where such a rule goes.
QString udevAdvice(const std::optional<UsbIds>& usb, const QString& group) {
    if (!usb)
        return QStringLiteral("with a udev rule in /etc/udev/rules.d/ that matches this device");
    // The three values go in with one arg() call, so a '%' inside one of them is not taken for a
    // further placeholder. Mode 0660 gives the group both bits that permissionAdvice() tests for.
    return QStringLiteral(
               R"(with a udev rule in /etc/udev/rules.d/ such as SUBSYSTEM=="tty", )"
               R"(ATTRS{idVendor}=="%1", ATTRS{idProduct}=="%2", GROUP="%3", MODE="0660")")
        .arg(usb->vendor, usb->product, group);
}

// Recognises the decimal fallback of groupName(), so a gid with no name, such as "1234", is not
// mistaken for a group one can join.
bool isNumber(const QString& text) {
    bool ok = false;
    text.toUInt(&ok);
    return ok;
}

QString groupName(gid_t gid) {
    const group* g = ::getgrgid(gid);
    return g ? QString::fromLocal8Bit(g->gr_name) : QString::number(gid);
}

} // namespace

// Matches exact names. One on neither list, such as "plugdev", becomes Other, for which
// permissionAdvice() words joining as a condition, not a recommendation.
GroupKind groupKind(const QString& group) {
    static const QStringList serial{QStringLiteral("dialout"), QStringLiteral("uucp"),
                                    QStringLiteral("tty")};
    // Members of these read disks, logs or kernel memory, become root, or run containers.
    static const QStringList privileged{QStringLiteral("root"),
                                        QStringLiteral("wheel"),
                                        QStringLiteral("sudo"),
                                        QStringLiteral("admin"),
                                        QStringLiteral("adm"),
                                        QStringLiteral("disk"),
                                        QStringLiteral("shadow"),
                                        QStringLiteral("staff"),
                                        QStringLiteral("kmem"),
                                        QStringLiteral("mem"),
                                        QStringLiteral("sys"),
                                        QStringLiteral("bin"),
                                        QStringLiteral("daemon"),
                                        QStringLiteral("docker"),
                                        QStringLiteral("lxd"),
                                        QStringLiteral("libvirt"),
                                        QStringLiteral("systemd-journal"),
                                        QStringLiteral("operator")};
    if (serial.contains(group)) return GroupKind::SerialAccess;
    // A group without a name is no remedy either: nobody can be told to join it.
    if (group.isEmpty() || isNumber(group) || privileged.contains(group))
        return GroupKind::Privileged;
    return GroupKind::Other;
}

QString permissionAdvice(const DeviceOwnership& device, const QStringList& userGroups,
                         const std::optional<UsbIds>& usb, const QString& serialGroup) {
    // The mode is printed as four octal digits, so 0660 shows as "0660" and not as decimal 432.
    const QString owned = QStringLiteral("owner %1, group %2, mode %3")
                              .arg(device.owner, device.group)
                              .arg(device.mode & 07777, 4, 8, QLatin1Char('0'));
    // 060 is group read (040) plus group write (020), and both are needed: 0640 & 060 leaves 040,
    // which fails.
    const bool groupMayUse = (device.mode & 060) == 060;
    const GroupKind kind = groupKind(device.group);
    // A group named after the owning user is that user's own (Debian's user private groups).
    const bool usersOwn = device.group == device.owner && device.owner != QLatin1String("root");

    if (groupMayUse && kind != GroupKind::Privileged && !usersOwn) {
        // Membership alone does not explain the refusal if userGroups comes from the account
        // database, as accountGroups() reads it: a running session keeps the groups it got at
        // login.
        if (userGroups.contains(device.group))
            return QStringLiteral("permission denied (%1); the user is in the '%2' group, but "
                                  "this session started before joining it: log in again")
                .arg(owned, device.group);
        const QString join =
            QStringLiteral("sudo usermod -aG %1 $USER, then log in again").arg(device.group);
        if (kind == GroupKind::SerialAccess)
            return QStringLiteral("permission denied (%1); the user may need to be in the '%2' "
                                  "group (%3)")
                .arg(owned, device.group, join);
        return QStringLiteral("permission denied (%1); if the '%2' group is meant for access to "
                              "this device, join it (%3), otherwise change the device's "
                              "permissions %4")
            .arg(owned, device.group, join, udevAdvice(usb, serialGroup));
    }

    // The mode is named first because joining the group would gain nothing without those bits. A
    // root:root device is kept out of usersOwn and so gets the last reason.
    const QString why = !groupMayUse ? QStringLiteral("the mode gives the group no read and write")
                        : usersOwn
                            ? QStringLiteral("'%1' is the group of one user").arg(device.group)
                            : QStringLiteral("joining '%1' would grant far more than serial access")
                                  .arg(device.group);
    return QStringLiteral("permission denied (%1); %2, so the device's permissions must change, "
                          "not the user's groups: %3, then be in the '%4' group it gives the "
                          "device to")
        .arg(owned, why, udevAdvice(usb, serialGroup), serialGroup);
}

std::optional<DeviceOwnership> deviceOwnership(const QString& path) {
    struct stat st {};
    // stat() follows symbolic links, so a link to the device reports the owner, group and mode of
    // the device itself.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    DeviceOwnership ownership;
    const passwd* user = ::getpwuid(st.st_uid);
    ownership.owner = user ? QString::fromLocal8Bit(user->pw_name) : QString::number(st.st_uid);
    ownership.group = groupName(st.st_gid);
    ownership.mode = st.st_mode & 07777;
    return ownership;
}

// Looks up the effective user, the one file access is checked against. The list includes the
// primary group, and is empty when the user has no account entry.
QStringList accountGroups() {
    QStringList names;
    const passwd* user = ::getpwuid(::geteuid());
    if (!user) return names;
    int n = 64;
    std::vector<gid_t> gids(std::size_t(n), 0);
    // When the array is too small, getgrouplist() returns -1 and puts the needed count in n: with
    // 70 groups, n goes from 64 to 70 and the second call fits. On success n is the number filled
    // in, so the loop below must stop at n, not at gids.size().
    if (::getgrouplist(user->pw_name, user->pw_gid, gids.data(), &n) < 0) {
        gids.resize(std::size_t(n));
        if (::getgrouplist(user->pw_name, user->pw_gid, gids.data(), &n) < 0) return names;
    }
    for (int i = 0; i < n; ++i)
        names << groupName(gids[std::size_t(i)]);
    return names;
}

std::optional<UsbIds> usbIdsOf(const QString& devicePath, const QString& sysRoot) {
    // Resolves links such as those in /dev/serial/by-id to the real node, whose name is the one
    // sysfs uses. A path that does not exist gives an empty name.
    const QString name = QFileInfo(QFileInfo(devicePath).canonicalFilePath()).fileName();
    if (name.isEmpty()) return std::nullopt;
    // /sys/class/tty/ttyUSB0/device is the USB interface (or the usb-serial port below it);
    // the device with the ids lies a few folders up.
    QString at =
        QFileInfo(sysRoot + QStringLiteral("/class/tty/") + name + QStringLiteral("/device"))
            .canonicalFilePath();
    // Looks at the starting folder and up to three parents. If the device link does not resolve,
    // the path is empty and the loop never runs.
    for (int up = 0; up < 4 && !at.isEmpty() && at != sysRoot; ++up) {
        QFile vendor(at + QStringLiteral("/idVendor"));
        QFile product(at + QStringLiteral("/idProduct"));
        if (vendor.open(QIODevice::ReadOnly) && product.open(QIODevice::ReadOnly)) {
            // sysfs ends these values with a newline, which trimmed() removes before they go into
            // a udev rule.
            UsbIds ids{QString::fromLatin1(vendor.readAll()).trimmed(),
                       QString::fromLatin1(product.readAll()).trimmed()};
            if (!ids.vendor.isEmpty() && !ids.product.isEmpty()) return ids;
        }
        at = QFileInfo(at).path();
    }
    return std::nullopt;
}

// The first of these groups that exists wins, and "dialout" is returned even when none does.
// groupKind() counts all three names as SerialAccess.
QString serialLineGroup() {
    for (const char* name : {"dialout", "uucp", "tty"})
        if (::getgrnam(name)) return QString::fromLatin1(name);
    return QStringLiteral("dialout");
}
