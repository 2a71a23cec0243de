/*
 * Joins three pseudo-terminal ends into one bus by copying what arrives on one side to the other
 * two. start opens the descriptors and launches relay in its own thread as the last step; relay
 * then runs until the destructor writes a byte into the wake_ pipe.
 */
#include "busfixture.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

BusFixture::BusFixture(const SimConfig& sensors) : sim_(sensors) {}

BusFixture::~BusFixture() {
    if (thread_.joinable()) {
        // relay waits in poll without a timeout, so only this byte gets it to return. The join
        // must come before the closes, or relay could use closed descriptors.
        const char stop = 'x';
        (void)!::write(wake_[1], &stop, 1);
        thread_.join();
    }
    for (int fd : {sensorFd_, wake_[0], wake_[1]})
        if (fd >= 0) ::close(fd);
}

bool BusFixture::start(QString* why) {
    auto fail = [&](const QString& text) {
        if (why) *why = text;
        return false;
    };
    if (!master_.isValid() || !listener_.isValid()) return fail(QStringLiteral("no pty pair"));
    if (!sim_.start(why)) return false;
    sensorFd_ = ::open(sim_.devicePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (sensorFd_ < 0) return fail(QStringLiteral("cannot open %1").arg(sim_.devicePath()));
    // Raw mode keeps the terminal layer from echoing the sensors' bytes or translating line ends
    // and control characters.
    termios tio{};
    if (::tcgetattr(sensorFd_, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::cfsetspeed(&tio, B9600);
        ::tcsetattr(sensorFd_, TCSANOW, &tio);
    }
    if (::pipe(wake_) != 0) return fail(QStringLiteral("no pipe"));
    for (int fd : {master_.masterFd(), listener_.masterFd()})
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] { relay(); });
    return true;
}

namespace {

// Writes all of it, waiting for room; gives up on a side that has none for a second.
void writeAll(int fd, const char* data, ssize_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n > 0) {
            data += n;
            size -= n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 1000) <= 0) return;
    }
}

} // namespace

void BusFixture::relay() {
    const int fds[3] = {sensorFd_, master_.masterFd(), listener_.masterFd()};
    char buffer[4096];
    for (;;) {
        pollfd p[4];
        for (int i = 0; i < 3; ++i)
            p[i] = {fds[i], POLLIN, 0};
        p[3] = {wake_[0], POLLIN, 0};
        if (::poll(p, 4, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[3].revents) return;
        bool hungUp = false;
        for (int i = 0; i < 3; ++i) {
            if (!(p[i].revents & POLLIN)) {
                hungUp = hungUp || (p[i].revents & (POLLHUP | POLLERR));
                continue;
            }
            const ssize_t n = ::read(fds[i], buffer, sizeof buffer);
            if (n <= 0) continue;
            // Counted before it is passed on, so whoever receives the bytes finds them already in
            // written().
            written_[i] += quint64(n);
            for (int j = 0; j < 3; ++j)
                if (j != i) writeAll(fds[j], buffer, n);
        }
        // poll reports a hang-up at once and again on each call, even with nothing to read, so the
        // loop would otherwise spin.
        if (hungUp) ::usleep(1000); // a side without its far end: no busy wait
    }
}
