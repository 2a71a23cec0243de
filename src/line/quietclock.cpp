/*
 * Times one silence at a time on a monotonic timerfd, or on a QTimer when none could be created.
 * Both paths check active_ before they emit, so an expiry already on its way is dropped after
 * stop().
 */
#include "quietclock.h"

#include <QTimer>

#include <cerrno>
#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>

QuietClock::QuietClock(QObject* parent) : QObject(parent) {
    fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd_ < 0) return; // start() falls back to a QTimer, in whole milliseconds
    notifier_ = new QSocketNotifier(qintptr(fd_), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuietClock::onReadable);
}

QuietClock::~QuietClock() {
    if (fd_ >= 0) ::close(fd_);
}

void QuietClock::arm(qint64 us) {
    itimerspec setting{};
    setting.it_value.tv_sec = time_t(us / 1000000);
    setting.it_value.tv_nsec = long(us % 1000000) * 1000;
    ::timerfd_settime(fd_, 0, &setting, nullptr); // all zero: disarmed
}

void QuietClock::start(qint64 us) {
    // Zero would disarm the timerfd, and timeout() would then not come.
    us = qMax<qint64>(1, us);
    active_ = true;
    if (fd_ >= 0) {
        arm(us);
        return;
    }
    // Rounds up so the silence is not cut short: 1820 us becomes 2 ms.
    const int ms = int((us + 999) / 1000);
    QTimer::singleShot(ms, this, [this, generation = ++fallbackGeneration_] {
        // A newer start() or stop() has moved the counter on, which voids this shot.
        if (generation == fallbackGeneration_ && active_) {
            active_ = false;
            emit timeout();
        }
    });
}

void QuietClock::stop() {
    active_ = false;
    ++fallbackGeneration_;
    if (fd_ >= 0) arm(0);
}

void QuietClock::onReadable() {
    std::uint64_t expirations = 0;
    // Nothing to read: disarmed or restarted after the notifier saw it fire.
    if (::read(fd_, &expirations, sizeof expirations) != ssize_t(sizeof expirations)) return;
    if (!active_) return;
    // Cleared before the signal, so a slot may call start() again.
    active_ = false;
    emit timeout();
}
