/*
 * Classifies a settings path by what lies there, words the reason when it will not be read or
 * written, and reads a bounded amount from it. settingsFileKind looks at the name without opening
 * it; readSettingsFile starts from that answer and then checks the opened descriptor as well,
 * since the name can come to mean something else in between.
 */
#include "settingsfile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

SettingsFileKind settingsFileKind(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat entry {};
    // lstat describes a link itself; stat would follow it, and a link could then pass for a
    // regular file.
    if (::lstat(name.constData(), &entry) != 0) return SettingsFileKind::Missing;
    if (S_ISLNK(entry.st_mode)) {
        struct stat target {};
        // stat follows the link to its end and fails when it dangles.
        if (::stat(name.constData(), &target) != 0 || !S_ISREG(target.st_mode))
            return SettingsFileKind::Special;
        return SettingsFileKind::Link;
    }
    if (!S_ISREG(entry.st_mode)) return SettingsFileKind::Special;
    return entry.st_uid == ::geteuid() ? SettingsFileKind::Ours : SettingsFileKind::NotOurs;
}

QString settingsFileRefusal(const QString& path, SettingsFileKind kind) {
    switch (kind) {
    case SettingsFileKind::Missing:
    case SettingsFileKind::Ours:
        return QString();
    case SettingsFileKind::NotOurs:
        return QStringLiteral("%1 belongs to another user: it is read but never written; "
                              "settings changed now last until the program ends")
            .arg(path);
    case SettingsFileKind::Link:
        return QStringLiteral("%1 is a symbolic link: it is read but nothing is written "
                              "through it; settings changed now last until the program ends")
            .arg(path);
    case SettingsFileKind::Special:
        return QStringLiteral("%1 is not a regular file (a FIFO, a device, a folder or a "
                              "dangling link): it is neither read nor written; the defaults "
                              "apply")
            .arg(path);
    }
    return QString();
}

std::optional<QByteArray> readSettingsFile(const QString& path, qint64 maxBytes) {
    if (!mayRead(settingsFileKind(path))) return std::nullopt;
    // O_NONBLOCK: should the name have become a FIFO since the look, the open does not wait
    // for a writer; fstat then refuses it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    QFile file;
    // Once open succeeds, file owns the descriptor and closes it on return; until then it must be
    // closed here.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    // An empty file gives an empty array, which callers can tell from no value.
    return file.read(maxBytes);
}
