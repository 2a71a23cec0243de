/*
 * Carries bytes both ways between one TCP client on the loopback address and a serial device,
 * either raw or wrapped in telnet with RFC 2217 serial port commands. Client bytes pass through
 * fromClient, in RFC 2217 mode also takeTelnet, into pending_, which toLine writes to the device;
 * fromLine sends the device's bytes back. Two socket notifiers on the device drive reading and
 * delayed writing, so neither direction waits for the other. The rate and framing a client asks
 * for are only remembered and compared with the configured ones, never set on the device.
 */
#include "simtcpbridge.h"

#include "simendpoint.h"

#include <QSocketNotifier>
#include <QTcpSocket>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <termios.h>
#include <unistd.h>

SimTcpBridge::SimTcpBridge(QObject* parent) : QObject(parent) {
    connect(&server_, &QTcpServer::newConnection, this, &SimTcpBridge::accept);
}

SimTcpBridge::~SimTcpBridge() {
    // The client first, while everything it was wired to still stands: left to the members'
    // and children's order, its socket was torn down after its notifiers (a bus error at exit).
    if (client_) {
        // abort() can emit disconnected, and dropClient would then clear client_ in the middle of
        // this teardown.
        client_->disconnect(this);
        client_->abort();
        delete client_;
        client_ = nullptr;
    }
    server_.close();
    // The notifiers go before the descriptor they watch is closed.
    delete notifier_;
    delete writable_;
    if (fd_ >= 0) ::close(fd_);
}

bool SimTcpBridge::start(quint16 port, const QString& devicePath, QString* error) {
    fd_ = openRawDevice(devicePath, error);
    if (fd_ < 0 || !listenOnLoopback(server_, port, error)) return false;
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SimTcpBridge::fromLine);
    writable_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
    // An idle line is nearly always writable, so this notifier would fire without end; toLine
    // enables it only while a write is held up.
    writable_->setEnabled(false);
    connect(writable_, &QSocketNotifier::activated, this, &SimTcpBridge::toLine);
    return true;
}

QString SimTcpBridge::url() const {
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(rfc2217_ ? QStringLiteral("rfc2217") : QStringLiteral("tcp"))
        .arg(port());
}

// accept() copies these values as a new client's starting settings, so call this before a client
// connects.
void SimTcpBridge::setRfc2217(int baud, char parity, int stopBits, bool gate) {
    rfc2217_ = true;
    gate_ = gate;
    baud_ = baud;
    parity_ = parity;
    stopBits_ = stopBits;
}

namespace {
constexpr char Iac = char(255), Dont = char(254), Do = char(253), Wont = char(252),
               Will = char(251), Sb = char(250), Se = char(240);
constexpr char ComPort = char(44);

QByteArray bytes(std::initializer_list<char> list) {
    return QByteArray(list.begin(), qsizetype(list.size()));
}
} // namespace

// With the gate on, a configured baud of 0 or less matches every rate, but parity and stop bits
// must still agree. At 9600 8N1, a client asking for 19200 is cut off until it asks for 9600
// again.
bool SimTcpBridge::clientAtSensorsLine() const {
    if (!gate_) return true;
    return (baud_ <= 0 || askedBaud_ == baud_) && askedParity_ == parity_ &&
           askedStopBits_ == stopBits_;
}

// Separates line data from telnet commands. A sequence cut off by the end of a read stays in
// telnet_ and is parsed again from its first byte when more arrives: FF FF 41 yields the data FF
// 41, while a lone FF waits.
void SimTcpBridge::takeTelnet(const QByteArray& in) {
    telnet_ += in;
    QByteArray data;
    qsizetype i = 0;
    while (i < telnet_.size()) {
        if (telnet_.at(i) != Iac) {
            data += telnet_.at(i++);
            continue;
        }
        if (i + 1 >= telnet_.size()) break;
        const char verb = telnet_.at(i + 1);
        if (verb == Iac) {
            data += Iac;
            i += 2;
        } else if (verb == Will || verb == Wont || verb == Do || verb == Dont) {
            if (i + 2 >= telnet_.size()) break;
            const char option = telnet_.at(i + 2);
            // Every option offered or requested is agreed to; Wont and Dont get no reply.
            if (verb == Will) client_->write(bytes({Iac, Do, option}));
            if (verb == Do) client_->write(bytes({Iac, Will, option}));
            i += 3;
        } else if (verb == Sb) {
            qsizetype end = i + 2;
            QByteArray sub;
            bool whole = false;
            while (end + 1 < telnet_.size()) {
                if (telnet_.at(end) == Iac && telnet_.at(end + 1) == Se) {
                    whole = true;
                    break;
                }
                // A doubled Iac is one value byte, not the start of the closing pair.
                if (telnet_.at(end) == Iac && telnet_.at(end + 1) == Iac) {
                    sub += Iac;
                    end += 2;
                    continue;
                }
                sub += telnet_.at(end++);
            }
            if (!whole) break;
            takeCommand(sub);
            i = end + 2;
        } else {
            i += 2;
        }
    }
    telnet_.remove(0, i);
    // At another rate or framing the sensors hear noise: nothing of it reaches them.
    if (clientAtSensorsLine()) pending_ += data;
}

void SimTcpBridge::takeCommand(const QByteArray& sub) {
    // At least one value byte is required, which keeps value.at(0) below in range.
    if (sub.size() < 3 || sub.at(0) != ComPort) return;
    const int code = quint8(sub.at(1));
    const QByteArray value = sub.mid(2);
    const int first = quint8(value.at(0));
    switch (code) {
    case 1: // SET-BAUDRATE, 4 bytes; 0 asks for the present one
        if (value.size() >= 4) {
            quint32 rate = 0;
            // The most significant byte comes first: 00 00 25 80 gives 0x2580, which is 9600.
            for (int k = 0; k < 4; ++k)
                rate = (rate << 8) | quint8(value.at(k));
            if (rate > 0) askedBaud_ = int(rate);
        }
        break;
    case 3: // SET-PARITY: 1 none, 2 odd, 3 even; 0 asks
        // The value indexes the string directly, so 1 gives N, 2 gives O and 3 gives E; the
        // question mark only fills index 0.
        if (first >= 1 && first <= 5) askedParity_ = "?NOEMS"[first];
        break;
    case 4: // SET-STOPSIZE: 1, 2 (3: 1.5); 0 asks
        if (first >= 1 && first <= 3) askedStopBits_ = first;
        break;
    default:
        break;
    }
    // The answer carries the command's code plus 100, so 1 is answered with 101. Commands the
    // switch passes over are answered too.
    QByteArray answer = bytes({Iac, Sb, ComPort, char(code + 100)});
    for (char c : value) {
        answer += c;
        if (c == Iac) answer += Iac;
    }
    answer += bytes({Iac, Se});
    client_->write(answer);
    client_->flush();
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
        telnet_.clear();
        // A client that never sends a serial command counts as being at the sensors' settings and
        // passes the gate.
        askedBaud_ = baud_;
        askedParity_ = parity_;
        askedStopBits_ = stopBits_;
        tcflush(fd_, TCIFLUSH); // nothing of an earlier client's exchange reaches this one
        connect(client_, &QTcpSocket::readyRead, this, &SimTcpBridge::fromClient);
        connect(client_, &QTcpSocket::disconnected, this, &SimTcpBridge::dropClient);
    }
}

void SimTcpBridge::dropClient() {
    if (!client_) return;
    // This runs from the socket's own disconnected signal, so the deletion must wait for the event
    // loop.
    client_->deleteLater();
    client_ = nullptr;
    pending_.clear();
    writable_->setEnabled(false);
}

void SimTcpBridge::fromClient() {
    if (!client_) return;
    if (pending_.size() < MaxPending) {
        // Reading no more than the free room leaves the rest in the socket, whose own buffer is
        // limited too, so a fast client is slowed down instead of filling memory.
        const QByteArray in = client_->read(MaxPending - pending_.size());
        if (rfc2217_)
            takeTelnet(in);
        else
            pending_ += in;
    }
    toLine();
}

// Runs after each client read and again when the device becomes writable. A partial write removes
// only the bytes taken and the loop goes on with the rest.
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
        // At end of file or on a lasting error the descriptor would stay readable and fire again
        // and again; EAGAIN and EINTR are passing, so the notifier stays on.
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) notifier_->setEnabled(false);
        return;
    }
    // Without a client the bytes go nowhere, as on a line nobody listens to.
    if (client_) {
        QByteArray out(buffer, int(n));
        // A data byte FF must be doubled or the client would take it for a telnet command: 01 FF
        // 03 goes out as 01 FF FF 03.
        if (rfc2217_) out.replace(QByteArray(1, Iac), QByteArray(2, Iac));
        client_->write(out);
        client_->flush();
    }
}
