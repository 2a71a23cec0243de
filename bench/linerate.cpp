// A file of its own: the kernel's termios2 (exact speed, custom rates included) cannot share
// a translation unit with the C library's <termios.h>, which only knows the B* constants.
#include "linerate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

bool setExactLineSpeed(int fd, int baud) {
    if (fd < 0 || baud <= 0) return false;
    termios2 tio{};
    if (::ioctl(fd, TCGETS2, &tio) != 0) return false;
    tio.c_cflag &= ~CBAUD;
    tio.c_cflag |= BOTHER;
    tio.c_ispeed = speed_t(baud);
    tio.c_ospeed = speed_t(baud);
    return ::ioctl(fd, TCSETS2, &tio) == 0;
}
