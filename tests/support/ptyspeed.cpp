// The kernel's own termios2 carries the exact speed, custom rates included,
// where the C library only knows the B* constants.
#include <QtGlobal>

#include <asm/termbits.h>
#include <sys/ioctl.h>

qint32 ptySlaveSpeed(int fd) {
    termios2 tio{};
    if (::ioctl(fd, TCGETS2, &tio) != 0) return -1;
    return static_cast<qint32>(tio.c_ospeed);
}
