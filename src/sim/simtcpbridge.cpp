#include "simtcpbridge.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTcpSocket>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

SimTcpBridge::SimTcpBridge(QObject* parent) : QObject(parent) {
    connect(&server_, &QTcpServer::newConnection, this, &SimTcpBridge::accept);
}

SimTcpBridge::~SimTcpBridge() {
    // The client first, while everything it was wired to still stands: left to the members'
    // and children's order, its socket was torn down after its notifiers (a bus error at exit).
    if (client_) {
        client_->disconnect(this);
        client_->abort();
        delete client_;
        client_ = nullptr;
    }
    server_.close();
    delete notifier_;
    delete writable_;
    if (fd_ >= 0) ::close(fd_);
}

bool SimTcpBridge::start(quint16 port, const QString& devicePath, QString* error) {
    fd_ = ::open(QFile::encodeName(devicePath).constData(),
                 O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tio{};
    if (fd_ < 0 || tcgetattr(fd_, &tio) != 0) {
        if (error)
            *error =
                QStringLiteral("%1: %2").arg(devicePath, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    cfmakeraw(&tio);
    tcsetattr(fd_, TCSANOW, &tio);
    // Loopback only: the simulator is for tests and demonstrations on this machine.
    if (!server_.listen(QHostAddress::LocalHost, port)) {
        if (error)
            *error = QStringLiteral("cannot listen on 127.0.0.1:%1: %2")
                         .arg(port)
                         .arg(server_.errorString());
        return false;
    }
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SimTcpBridge::fromLine);
    writable_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
    writable_->setEnabled(false);
    connect(writable_, &QSocketNotifier::activated, this, &SimTcpBridge::toLine);
    return true;
}

QString SimTcpBridge::url() const {
    return QStringLiteral("tcp://127.0.0.1:%1").arg(port());
}

void SimTcpBridge::accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        if (client_) {
            // The line is taken, as on a device server's port in use.
            socket->abort();
            socket->deleteLater();
            continue;
        }
        client_ = socket;
        client_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        client_->setReadBufferSize(MaxPending);
        pending_.clear();
        tcflush(fd_, TCIFLUSH); // nothing of an earlier client's exchange reaches this one
        connect(client_, &QTcpSocket::readyRead, this, &SimTcpBridge::fromClient);
        connect(client_, &QTcpSocket::disconnected, this, &SimTcpBridge::dropClient);
    }
}

void SimTcpBridge::dropClient() {
    if (!client_) return;
    client_->deleteLater();
    client_ = nullptr;
    pending_.clear();
    writable_->setEnabled(false);
}

void SimTcpBridge::fromClient() {
    if (!client_) return;
    if (pending_.size() < MaxPending) pending_ += client_->read(MaxPending - pending_.size());
    toLine();
}

void SimTcpBridge::toLine() {
    while (!pending_.isEmpty()) {
        const ssize_t n = ::write(fd_, pending_.constData(), size_t(pending_.size()));
        if (n > 0) {
            pending_.remove(0, n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            writable_->setEnabled(true); // on again when the sensor has read some
            return;
        } else {
            pending_.clear(); // the line is gone; the sensor's own end reports that
            break;
        }
    }
    writable_->setEnabled(false);
    // What the client sent meanwhile waits in its socket: no readyRead comes for it again.
    if (client_ && client_->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &SimTcpBridge::fromClient, Qt::QueuedConnection);
}

void SimTcpBridge::fromLine() {
    char buffer[4096];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) {
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) notifier_->setEnabled(false);
        return;
    }
    // Without a client the bytes go nowhere, as on a line nobody listens to.
    if (client_) {
        client_->write(buffer, n);
        client_->flush();
    }
}
