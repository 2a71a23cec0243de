#include "recordfile.h"

#include <QFile>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString reason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

RecordFile::~RecordFile() {
    close();
}

bool RecordFile::create(const QString& path, QString* error) {
    close();
    // A write past a file-size limit would otherwise end the program with SIGXFSZ; ignored,
    // it fails with EFBIG and the recording stops instead.
    std::signal(SIGXFSZ, SIG_IGN);
    const QByteArray name = QFile::encodeName(path);
    fd_ = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        lastOpenError_ = errno;
        if (error) *error = reason(lastOpenError_);
        return false;
    }
    size_ = 0;
    return true;
}

bool RecordFile::createUnique(const QString& path, QString* created, QString* error) {
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype cut = dot > slash ? dot : path.size();
    // A bound, so a folder whose every name is taken ends in an error rather than a long loop.
    constexpr int MaxSuffix = 1000;
    for (int n = 1; n <= MaxSuffix; ++n) {
        const QString candidate =
            n == 1 ? path : path.left(cut) + QStringLiteral("-%1").arg(n) + path.mid(cut);
        QString why;
        if (create(candidate, &why)) {
            if (created) *created = candidate;
            return true;
        }
        if (lastOpenError_ != EEXIST) {
            if (error) *error = why;
            return false;
        }
    }
    if (error) *error = reason(EEXIST);
    return false;
}

bool RecordFile::append(const QByteArray& lines, QString* error) {
    if (fd_ < 0) {
        if (error) *error = QStringLiteral("file not open");
        return false;
    }
    qsizetype done = 0;
    while (done < lines.size()) {
        const ssize_t n = ::pwrite(fd_, lines.constData() + done, size_t(lines.size() - done),
                                   off_t(size_ + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int why = n < 0 ? errno : ENOSPC;
            // Part of the batch may be in the file: cut it back to whole lines.
            if (done > 0) (void)::ftruncate(fd_, off_t(size_));
            if (error) *error = reason(why);
            return false;
        }
        done += n;
    }
    size_ += done;
    return true;
}

bool RecordFile::sync(QString* error) {
    if (fd_ < 0) return true;
    if (::fdatasync(fd_) != 0) {
        if (error) *error = reason(errno);
        return false;
    }
    return true;
}

void RecordFile::close() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
}
