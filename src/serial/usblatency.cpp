/*
 * Finds the latency timer of a USB serial adapter in sysfs, sets it, and builds the udev texts
 * that make the setting last. Reading resolves a device path to a tty name and returns a snapshot
 * that holds the attribute's path; writing takes that snapshot, so a read comes first. Both use
 * the same number parser, the write to confirm which value the kernel kept. The functions share no
 * state, and a write leaves the ms in the caller's snapshot as it was.
 */
#include "usblatency.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::optional<int> readNumber(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    bool ok = false;
    // The attribute's text ends in a newline, so "16\n" is trimmed and gives 16. An empty file
    // leaves ok false and so gives no value rather than 0.
    const int value = QString::fromLatin1(file.read(32)).trimmed().toInt(&ok);
    if (!ok || value < 0) return std::nullopt;
    return value;
}

} // namespace

std::optional<UsbLatency> readUsbLatency(const QString& devicePath, const QString& sysfsRoot) {
    if (devicePath.isEmpty()) return std::nullopt;
    // /dev/serial/by-id/usb-FTDI_...-port0 -> /dev/ttyUSB0: sysfs knows the tty by its name.
    QString device = QFileInfo(devicePath).canonicalFilePath();
    // canonicalFilePath() is empty when the path does not exist, as with a tty found only in a
    // test's sysfs tree. The last part of the given path then serves as the tty name.
    if (device.isEmpty()) device = devicePath;
    const QString tty = QFileInfo(device).fileName();
    if (tty.isEmpty()) return std::nullopt;
    const QDir deviceDir(sysfsRoot + QStringLiteral("/class/tty/") + tty +
                         QStringLiteral("/device"));
    const QString attribute = deviceDir.filePath(QStringLiteral("latency_timer"));
    const auto ms = readNumber(attribute);
    if (!ms) return std::nullopt;
    UsbLatency latency;
    latency.tty = tty;
    latency.attribute = attribute;
    latency.ms = *ms;
    // driver -> .../bus/usb-serial/drivers/ftdi_sio
    const QString driver =
        QFileInfo(deviceDir.filePath(QStringLiteral("driver"))).canonicalFilePath();
    if (!driver.isEmpty()) latency.driver = QFileInfo(driver).fileName();
    return latency;
}

LatencyWrite writeUsbLatency(const UsbLatency& latency, int ms, QString* error) {
    // A sysfs attribute takes one write of the whole value; no creating, no truncating.
    const QByteArray path = QFile::encodeName(latency.attribute);
    const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        // Copied at once, since building the message can change errno before the result is chosen
        // from it.
        const int why = errno;
        if (error) *error = QString::fromLocal8Bit(std::strerror(why));
        return why == EACCES || why == EPERM || why == EROFS ? LatencyWrite::Refused
                                                             : LatencyWrite::Failed;
    }
    const QByteArray text = QByteArray::number(ms) + '\n';
    const ssize_t written = ::write(fd, text.constData(), size_t(text.size()));
    // Saved before close(), which may overwrite it.
    const int writeErrno = errno;
    ::close(fd);
    if (written != text.size()) {
        if (error) *error = QString::fromLocal8Bit(std::strerror(writeErrno));
        return writeErrno == EACCES || writeErrno == EPERM ? LatencyWrite::Refused
                                                           : LatencyWrite::Failed;
    }
    const auto now = readNumber(latency.attribute);
    // An empty optional also differs from ms, so this catches both an attribute that cannot be
    // read and a driver that took the write but kept another value.
    if (now != ms) {
        if (error)
            *error = now ? QStringLiteral("it reads %1 ms afterwards").arg(*now)
                         : QStringLiteral("it cannot be read back");
        return LatencyWrite::Failed;
    }
    if (error) error->clear();
    return LatencyWrite::Done;
}

QString latencyUdevRule(const QString& driver) {
    return QStringLiteral("ACTION==\"add\", SUBSYSTEM==\"usb-serial\", DRIVER==\"%1\", "
                          "ATTR{latency_timer}=\"1\"")
        .arg(driver.isEmpty() ? QStringLiteral("ftdi_sio") : driver);
}

QString latencyUdevRulePath() {
    return QStringLiteral("/etc/udev/rules.d/99-ppmscope-ftdi.rules");
}

QString latencyUdevReload() {
    return QStringLiteral("sudo udevadm control --reload-rules && "
                          "sudo udevadm trigger --action=add --subsystem-match=usb-serial");
}
