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
