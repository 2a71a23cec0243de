/*
 * Carries Unix signals into the Qt event loop through one pipe for the whole process: onSignal
 * writes the signal's number, and the notifier's slot drains the pipe and emits hangup or caught.
 * install must succeed before installHangup, which reuses its pipe and handler.
 */
#include "terminationsignals.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int signal) {
    // write may change errno while the interrupted code has yet to read its own value.
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

bool TerminationSignals::install() {
    if (notifier_) return true;
    // Non-blocking at both ends: a full pipe must not stall the handler, and the draining loop
    // ends when the pipe is empty.
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGINT, &action, nullptr) != 0 || sigaction(SIGTERM, &action, nullptr) != 0)
        return false;
    notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char byte;
        bool terminate = false, reload = false;
        while (::read(signalPipe[0], &byte, 1) > 0) {
            if (byte == static_cast<char>(SIGHUP)) {
                reload = true;
            } else {
                terminate = true;
                last_ = byte;
            }
        }
        if (reload) emit hangup();
        if (terminate) emit caught();
    });
    return true;
}

bool TerminationSignals::installHangup() {
    if (!notifier_) return false;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(SIGHUP, &action, nullptr) == 0;
}
