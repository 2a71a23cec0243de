/*
 * Opens a serial device and a TCP listener for the network fronts, each call reporting failure
 * through its result and an optional text.
 */
#include "simendpoint.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

int openRawDevice(const QString& devicePath, QString* error) {
    const int fd = ::open(QFile::encodeName(devicePath).constData(),
                          O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tio{};
    if (fd < 0 || tcgetattr(fd, &tio) != 0) {
        // errno is read before the close below, which could overwrite it.
        if (error)
            *error =
                QStringLiteral("%1: %2").arg(devicePath, QString::fromLocal8Bit(strerror(errno)));
        if (fd >= 0) ::close(fd);
        return -1;
    }
    // Raw mode turns off echo and line editing, which would alter binary RTU bytes.
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

bool listenOnLoopback(QTcpServer& server, quint16 port, QString* error) {
    if (server.listen(QHostAddress::LocalHost, port)) return true;
    if (error)
        *error =
            QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(port).arg(server.errorString());
    return false;
}
