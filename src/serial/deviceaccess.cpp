/*
 * Turns a device's ownership and the account's groups into one sentence of advice. deviceOwnership
 * and accountGroups query the system, while groupKind and permissionAdvice work only on the values
 * handed to them. The two sides meet in group names compared as strings, so both readers go
 * through groupName, and a gid without a name becomes the same number in each. The advice then
 * takes one of two courses: join the group, or change the device's permissions.
 */
#include "deviceaccess.h"

#include <QFile>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

const QString UdevExample =
    QStringLiteral(R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="0403", GROUP="dialout", MODE="0660")");

// Recognises the fallback groupName gives for a nameless gid: "1001" is a number, "dialout" and
// the empty string are not.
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

// For root:dialout 0660 the answer is to join dialout; for root:root 0600 it is a udev rule, since
// membership would change nothing.
QString permissionAdvice(const DeviceOwnership& device, const QStringList& userGroups) {
    // The mode is printed in octal, padded to four digits, so 0660 reads "0660" and not 432.
    const QString owned = QStringLiteral("owner %1, group %2, mode %3")
                              .arg(device.owner, device.group)
                              .arg(device.mode & 07777, 4, 8, QLatin1Char('0'));
    // Both bits must be set: 0640 & 060 is 040, so a group that may only read does not count.
    const bool groupMayUse = (device.mode & 060) == 060;
    const GroupKind kind = groupKind(device.group);
    // A group named after the owning user is that user's own (Debian's user private groups).
    const bool usersOwn = device.group == device.owner && device.owner != QLatin1String("root");

    if (groupMayUse && kind != GroupKind::Privileged && !usersOwn) {
        // The group database already lists the user here, yet the open was refused, so the running
        // session must lack the membership.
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
                              "permissions with a udev rule such as %4")
            .arg(owned, device.group, join, UdevExample);
    }

    // The first reason that applies is given. root:root 0600 stops at the mode, alice:alice 0660
    // at the user's own group, and root:disk 0660 reaches the last text. Root is kept out of
    // usersOwn so that root:root 0660 also gets that last text.
    const QString why = !groupMayUse ? QStringLiteral("the mode gives the group no read and write")
                        : usersOwn
                            ? QStringLiteral("'%1' is the group of one user").arg(device.group)
                            : QStringLiteral("joining '%1' would grant far more than serial access")
                                  .arg(device.group);
    return QStringLiteral("permission denied (%1); %2, so the device's permissions must change, "
                          "not the user's groups: a udev rule in /etc/udev/rules.d/ such as %3 "
                          "(with the adapter's vendor id from lsusb), then join the group it "
                          "names")
        .arg(owned, why, UdevExample);
}

std::optional<DeviceOwnership> deviceOwnership(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    DeviceOwnership ownership;
    const passwd* user = ::getpwuid(st.st_uid);
    ownership.owner = user ? QString::fromLocal8Bit(user->pw_name) : QString::number(st.st_uid);
    ownership.group = groupName(st.st_gid);
    // Drops the file type bits: a character device's 020660 becomes 0660.
    ownership.mode = st.st_mode & 07777;
    return ownership;
}

// Reads the group database and not the process's own credentials, which is what lets
// permissionAdvice notice a session older than the membership. An empty list means the account
// could not be looked up, and the advice then treats the user as in no group.
QStringList accountGroups() {
    QStringList names;
    const passwd* user = ::getpwuid(::geteuid());
    if (!user) return names;
    int n = 64;
    std::vector<gid_t> gids(std::size_t(n), 0);
    // When the array is too small, getgrouplist returns -1 and sets n to the size needed, so the
    // second call has room. On success n is the number of groups stored, which is why the loop
    // below runs to n and not to gids.size().
    if (::getgrouplist(user->pw_name, user->pw_gid, gids.data(), &n) < 0) {
        gids.resize(std::size_t(n));
        if (::getgrouplist(user->pw_name, user->pw_gid, gids.data(), &n) < 0) return names;
    }
    for (int i = 0; i < n; ++i)
        names << groupName(gids[std::size_t(i)]);
    return names;
}
