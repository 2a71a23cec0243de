// A file of its own: the kernel's termios2 (exact speed, custom rates included) cannot share
// a translation unit with the C library's <termios.h>, which only knows the B* constants.
#include "linespeed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

int ptyLineSpeed(int fd) {
    if (fd < 0) return -1;
    termios2 tio{};
    if (::ioctl(fd, TCGETS2, &tio) != 0) return -1;
    return static_cast<int>(tio.c_ospeed);
}

PtyFraming ptyLineFraming(int fd) {
    PtyFraming out;
    if (fd < 0) return out;
    termios2 tio{};
    if (::ioctl(fd, TCGETS2, &tio) != 0) return out;
    out.parity = !(tio.c_cflag & PARENB) ? 'N' : (tio.c_cflag & PARODD) ? 'O' : 'E';
    out.stopBits = (tio.c_cflag & CSTOPB) ? 2 : 1;
    return out;
}

bool ptyKeepsParity(int fd) {
    termios2 was{};
    if (fd < 0 || ::ioctl(fd, TCGETS2, &was) != 0) return false;
    termios2 probe = was;
    probe.c_cflag |= PARENB;
    termios2 back{};
    const bool kept = ::ioctl(fd, TCSETS2, &probe) == 0 && ::ioctl(fd, TCGETS2, &back) == 0 &&
                      (back.c_cflag & PARENB) != 0;
    ::ioctl(fd, TCSETS2, &was);
    return kept;
}
