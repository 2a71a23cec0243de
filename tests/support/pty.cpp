/*
 * Opens a pseudo-terminal and plays the far end of the cable on its master side. Reads and writes
 * there do not block: when the terminal is full or empty, the loops turn the Qt event loop and
 * then poll for up to 5 ms, so a serial port in the same thread can make progress. A master_ of -1
 * marks a failed or closed pair and ends those loops.
 */
#include "pty.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// In ptyspeed.cpp: the kernel's termios2 cannot share a unit with <termios.h>.
qint32 ptySlaveSpeed(int fd);

namespace {
// Without raw mode the terminal would echo, edit lines and translate carriage returns in binary
// data.
void makeRaw(int fd) {
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
}
} // namespace

PtyPair::PtyPair() {
    // posix_openpt rather than openpty: this directory's pty.h hides the C
    // library's <pty.h> from everything that has tests/support on its path.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return;
    char name[256] = {};
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
        ::close(master);
        return;
    }
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        ::close(master);
        return;
    }
    makeRaw(master);
    makeRaw(slave);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    // Set last, so an earlier failure leaves both descriptors at -1 and isValid() false.
    master_ = master;
    slave_ = slave;
    slavePath_ = QString::fromLocal8Bit(name);
}

PtyPair::~PtyPair() {
    closeMaster();
    if (slave_ >= 0) ::close(slave_);
}

bool PtyPair::write(const QByteArray& bytes) {
    qsizetype done = 0;
    const QDeadlineTimer deadline(5000);
    while (master_ >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.constData() + done, bytes.size() - done);
        if (n > 0) {
            done += n;
            continue;
        }
        // EAGAIN means the terminal's buffer is full; it is retried until the five seconds are
        // over.
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pollfd p{master_, POLLOUT, 0};
        ::poll(&p, 1, 5);
    }
    return done == bytes.size();
}

bool PtyPair::writePaced(const QByteArray& bytes, int baud) {
    if (baud <= 0) return write(bytes);
    // Ten bits a character: 9600 baud gives 1041666 ns.
    const qint64 characterNs = 10 * 1000000000LL / baud;
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer due;
    due.setSingleShot(true);
    due.setTimerType(Qt::PreciseTimer);
    QObject::connect(&due, &QTimer::timeout, &loop, &QEventLoop::quit);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Due times count from the start, so a late byte does not delay those after it.
        const qint64 waitNs = (i + 1) * characterNs - clock.nsecsElapsed();
        if (waitNs > 0) {
            // Rounded up to whole milliseconds so that no byte goes early: 1041666 ns waits 2 ms.
            due.start(int((waitNs + 999999) / 1000000));
            loop.exec();
        }
        if (!write(bytes.mid(i, 1))) return false;
    }
    return true;
}

QByteArray PtyPair::readNow() {
    QByteArray out;
    char buf[4096];
    while (master_ >= 0) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, n);
    }
    return out;
}

QByteArray PtyPair::readAvailable(int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (master_ >= 0) {
        // Read before the deadline is checked, so a timeout of 0 still takes what is there.
        const QByteArray got = readNow();
        if (!got.isEmpty()) return got;
        if (deadline.hasExpired()) break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pollfd p{master_, POLLIN, 0};
        ::poll(&p, 1, 5);
    }
    return {};
}

// Can return more than count, since a read takes everything waiting.
QByteArray PtyPair::readCount(int count, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    QByteArray out;
    while (out.size() < count && !deadline.hasExpired())
        out += readAvailable(int(qMax<qint64>(0, deadline.remainingTime())));
    return out;
}

void PtyPair::closeMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

qint32 PtyPair::slaveBaudRate() const {
    return slave_ >= 0 ? ptySlaveSpeed(slave_) : -1;
}

QString PtyPair::slaveFraming() const {
    termios tio{};
    if (slave_ < 0 || ::tcgetattr(slave_, &tio) != 0) return QString();
    // CSIZE is a field of two bits, so its values are compared whole, not tested as flags.
    const int bits = (tio.c_cflag & CSIZE) == CS8   ? 8
                     : (tio.c_cflag & CSIZE) == CS7 ? 7
                     : (tio.c_cflag & CSIZE) == CS6 ? 6
                                                    : 5;
    const char parity = !(tio.c_cflag & PARENB) ? 'N' : (tio.c_cflag & PARODD) ? 'O' : 'E';
    return QStringLiteral("%1%2%3")
        .arg(bits)
        .arg(QChar(parity))
        .arg((tio.c_cflag & CSTOPB) ? 2 : 1);
}
