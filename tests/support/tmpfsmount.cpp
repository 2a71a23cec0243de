/*
 * Mounts a small tmpfs over a folder so that a test can meet a full or read-only file system.
 * start() keeps the folder and options, which setReadOnly() and fill() need later; the destructor
 * unmounts.
 */
#include "tmpfsmount.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

TmpfsMount::~TmpfsMount() {
    stop();
}

bool TmpfsMount::start(const QString& folder, int sizeKb, QString* why) {
    stop();
    folder_ = folder;
    options_ = QStringLiteral("size=%1k,mode=0700").arg(sizeKb);
    const QByteArray at = QFile::encodeName(folder);
    if (::mount("tmpfs", at.constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options_.toLatin1().constData()) != 0) {
        if (why)
            *why = QStringLiteral("cannot mount a tmpfs on %1 (%2): run the test as root or in "
                                  "a container allowed to mount")
                       .arg(folder, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    mounted_ = true;
    return true;
}

bool TmpfsMount::setReadOnly(bool readOnly, QString* why) {
    const QByteArray at = QFile::encodeName(folder_);
    // A remount replaces the mount's flags, so nosuid and nodev are given again.
    const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0UL);
    if (::mount("tmpfs", at.constData(), "tmpfs", flags, options_.toLatin1().constData()) == 0)
        return true;
    if (why) *why = QString::fromLocal8Bit(strerror(errno));
    return false;
}

// Appends until a write fails, as when the size limit is reached; the path is returned even when
// the file cannot be opened.
QString TmpfsMount::fill(const QString& name) {
    const QString path = QDir(folder_).filePath(name);
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return path;
    static const QByteArray block(4096, 'f');
    while (::write(fd, block.constData(), std::size_t(block.size())) > 0) {
    }
    // The last partial page too.
    while (::write(fd, block.constData(), 1) > 0) {
    }
    ::close(fd);
    return path;
}

void TmpfsMount::stop() {
    // mounted_ is true only after a successful mount, so a second stop() or one after a failed
    // start() unmounts nothing.
    if (!mounted_) return;
    // Lazily: a program of the test may still hold a file open there.
    ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
    mounted_ = false;
}
