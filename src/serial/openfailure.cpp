/*
 * Finds the cause of a failed open by testing the path again, from the cheapest check to the most
 * telling. The text of the path is judged first, then the kind of file, then access rights, and
 * last a trial open and the lock file. The first check that fits decides, so each later one relies
 * on the earlier ones having passed. The system's own text is used when none fits.
 */
#include "openfailure.h"

#include "deviceaccess.h"
#include "networkline.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

OpenFailure make(OpenFailure::Kind kind, const QString& english, const QString& shown) {
    return OpenFailure{kind, english, shown};
}

// A name under which an adapter that is plugged in shows; gone, it was most likely pulled out.
bool adapterName(const QString& path) {
    static const QRegularExpression usb(QStringLiteral("^/dev/(serial/|ttyUSB|ttyACM)"));
    return usb.match(path).hasMatch();
}

// The program holding the device according to its UUCP lock file (LCK..ttyUSB0, the pid in
// ASCII or as a binary int), when that program still runs.
QString lockHolder(const QString& device, const QString& lockDir) {
    // Only the last part of the path counts: /dev/ttyUSB0 looks for LCK..ttyUSB0 in lockDir.
    QFile lock(QDir(lockDir).filePath(QStringLiteral("LCK..") + QFileInfo(device).fileName()));
    if (!lock.open(QIODevice::ReadOnly)) return QString();
    const QByteArray text = lock.read(64);
    bool ok = false;
    qint64 pid = text.trimmed().toLongLong(&ok);
    // Text is tried first, so a four-byte file such as "123" and a newline is read as pid 123.
    // Four bytes that are no number are taken as an int in this machine's byte order.
    if (!ok && text.size() == 4) {
        int binary = 0;
        std::memcpy(&binary, text.constData(), 4);
        pid = binary;
        ok = true;
    }
    // Signal 0 sends nothing and just asks whether the process exists. A refusal for lack of
    // rights (EPERM) still means it runs, so only ESRCH marks the lock as stale. A pid of zero or
    // less is turned away first, as kill() would address process groups with it.
    if (!ok || pid <= 0 || (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)) return QString();
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    const QString name = comm.open(QIODevice::ReadOnly)
                             ? QString::fromLocal8Bit(comm.readAll()).trimmed()
                             : QString();
    // When the name cannot be read, the pid alone still tells the user which program to look for.
    return name.isEmpty() ? QStringLiteral("pid %1").arg(pid)
                          : QStringLiteral("%1, pid %2").arg(name).arg(pid);
}

} // namespace

bool looksLikeUrl(const QString& path) {
    static const QRegularExpression url(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    return url.match(path).hasMatch();
}

OpenFailure diagnoseOpenFailure(const QString& path, const QString& systemText,
                                const QString& lockDir) {
    using K = OpenFailure::Kind;
    if (looksLikeUrl(path) && !looksLikeNetworkLine(path))
        return make(K::UnknownScheme,
                    QStringLiteral("unknown kind of line; a network line is tcp://HOST:PORT, "
                                   "rfc2217://HOST:PORT or modbus-tcp://HOST[:PORT], a local "
                                   "one a device path"),
                    OpenFailure::tr("%1 不是可用的线路：网络线路写作 tcp://主机:端口、"
                                    "rfc2217://主机:端口 或 modbus-tcp://主机[:端口]")
                        .arg(path));
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    // stat() follows symbolic links, so a /dev/serial/by-id link is judged by the device it points
    // to, and a dangling link fails here like a missing name.
    if (::stat(name.constData(), &st) != 0) {
        if (adapterName(path))
            return make(
                K::Unplugged, QStringLiteral("no such device; is the adapter plugged in?"),
                OpenFailure::tr("%1 不存在：请插上 USB 转换器，或选择它现在的端口").arg(path));
        return make(K::NoSuchDevice, QStringLiteral("no such device"),
                    OpenFailure::tr("没有设备 %1：请选择存在的端口").arg(path));
    }
    if (S_ISDIR(st.st_mode))
        return make(K::Directory,
                    QStringLiteral("a folder, not a serial device; give the device itself "
                                   "(/dev/ttyUSB0, /dev/serial/by-id/...)"),
                    OpenFailure::tr("%1 是文件夹，不是串口设备").arg(path));
    if (!S_ISCHR(st.st_mode))
        return make(K::NotSerial, QStringLiteral("not a serial device but a plain file"),
                    OpenFailure::tr("%1 是普通文件，不是串口设备").arg(path));
    // Only EACCES is a matter of permissions; other refusals go on to the trial open, which gets
    // an error of its own.
    if (::access(name.constData(), R_OK | W_OK) != 0 && errno == EACCES) {
        const auto ownership = deviceOwnership(path);
        const QString advice = ownership ? permissionAdvice(*ownership, accountGroups(),
                                                            usbIdsOf(path), serialLineGroup())
                                         : QStringLiteral("permission denied");
        return make(K::Permission, advice,
                    OpenFailure::tr("没有权限打开 %1：%2").arg(path, advice));
    }
    // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the line
    // from becoming this process's controlling terminal.
    const int fd = ::open(name.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // Saved at once, since isatty(), close() and the lock file calls below may overwrite errno.
    const int openError = fd < 0 ? errno : 0;
    const bool terminal = fd >= 0 && ::isatty(fd);
    if (fd >= 0) ::close(fd);
    if (fd >= 0 && !terminal)
        return make(K::NotSerial, QStringLiteral("not a serial device (a device of another kind)"),
                    OpenFailure::tr("%1 不是串口设备").arg(path));
    const QString holder = lockHolder(path, lockDir);
    // A terminal that opens here although the caller's open failed is also reported as busy, even
    // when no lock file names a holder.
    if (!holder.isEmpty() || openError == EBUSY || terminal)
        return make(
            K::Busy,
            holder.isEmpty()
                ? QStringLiteral("busy: another program holds the device; close it "
                                 "there first")
                : QStringLiteral("busy: %1 holds the device; close it there first").arg(holder),
            holder.isEmpty() ? OpenFailure::tr("%1 已被其他程序占用，请关闭该程序").arg(path)
                             : OpenFailure::tr("%1 已被 %2 占用，请关闭该程序").arg(path, holder));
    // Left for a trial open that failed with something other than EBUSY, with no running lock
    // holder found.
    return make(K::Other, systemText, OpenFailure::tr("无法打开 %1：%2").arg(path, systemText));
}
