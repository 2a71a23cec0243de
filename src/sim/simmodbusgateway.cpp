/*
 * Carries Modbus TCP requests over one serial line, one at a time. Bytes from a client pass
 * through that client's reader into queue_, next() writes the head of the queue as an RTU frame,
 * and fromLine() gathers the answer until it is whole. finish() sends that answer, or an exception
 * after a timeout or a failed write, and asks for the next request. While busy_ is set the line
 * belongs to current_ and next() writes nothing.
 */
#include "simmodbusgateway.h"

#include "simendpoint.h"

#include "answerframe.h"
#include "judge.h"

#include <QSocketNotifier>
#include <QTcpSocket>

#include <cerrno>
#include <cstring>
#include <termios.h>
#include <unistd.h>

SimModbusGateway::SimModbusGateway(QObject* parent) : QObject(parent) {
    connect(&server_, &QTcpServer::newConnection, this, &SimModbusGateway::accept);
    timeout_.setSingleShot(true);
    timeout_.setTimerType(Qt::PreciseTimer); // never sooner than the time it names
    // The PDU has its function code at the least (mbap::Reader checks the length).
    connect(&timeout_, &QTimer::timeout, this, [this] {
        finish(mbap::exceptionPdu(uint8_t(current_.adu.pdu.at(0)), mbap::GatewayTargetFailed));
    });
}

SimModbusGateway::~SimModbusGateway() {
    // disconnect(this) comes first: abort() emits disconnected, and its handler would change
    // clients_ under this loop.
    for (QTcpSocket* client : std::as_const(clients_)) {
        client->disconnect(this);
        client->abort();
        delete client;
    }
    qDeleteAll(readers_);
    server_.close();
    delete notifier_;
    if (fd_ >= 0) ::close(fd_);
}

bool SimModbusGateway::start(quint16 port, const QString& devicePath, QString* error) {
    fd_ = openRawDevice(devicePath, error);
    if (fd_ < 0 || !listenOnLoopback(server_, port, error)) return false;
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SimModbusGateway::fromLine);
    return true;
}

QString SimModbusGateway::url() const {
    return QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(port());
}

void SimModbusGateway::accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        if (clients_.size() >= MaxClients) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        clients_ << socket;
        readers_.insert(socket, new mbap::Reader);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { fromClient(socket); });
        // Only waiting requests go with the client. One already on the line keeps it until the
        // answer or the timeout, so a late answer is not taken for the next request's; finish()
        // then finds no client to send to.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            clients_.removeOne(socket);
            delete readers_.take(socket);
            queue_.removeIf([socket](const Request& r) { return r.client == socket; });
            socket->deleteLater();
        });
    }
}

void SimModbusGateway::fromClient(QTcpSocket* client) {
    // A repeat queued below can run after the client has gone; the pointer then serves only as a
    // key that is not found.
    mbap::Reader* reader = readers_.value(client);
    if (!reader) return;
    reader->append(client->read(mbap::MaxAduBytes * 4));
    for (;;) {
        Request r;
        const auto result = reader->next(&r.adu, nullptr);
        if (result == mbap::Reader::Result::NeedMore) break;
        if (result == mbap::Reader::Result::Skipped) continue;
        if (result == mbap::Reader::Result::Broken) {
            client->abort(); // no way to find the next header on this stream
            return;
        }
        if (queue_.size() >= MaxQueued) continue; // a busy gateway drops what it cannot hold
        r.client = client;
        r.rtu = mbap::rtuFrame(r.adu.unit, r.adu.pdu);
        queue_ << r;
    }
    // Each call reads a bounded piece, so one client cannot hold the event loop. readyRead need
    // not come again for bytes already buffered, hence the queued repeat.
    if (client->bytesAvailable() > 0)
        QMetaObject::invokeMethod(
            this, [this, client] { fromClient(client); }, Qt::QueuedConnection);
    next();
}

void SimModbusGateway::next() {
    while (!busy_ && !queue_.isEmpty()) {
        current_ = queue_.takeFirst();
        if (!current_.client) continue;
        collected_.clear();
        tcflush(fd_, TCIFLUSH); // what came after the last answer belongs to nobody
        const ssize_t n = ::write(fd_, current_.rtu.constData(), size_t(current_.rtu.size()));
        // The line is non-blocking; a short write counts as a failure.
        if (n != current_.rtu.size()) {
            finish(
                mbap::exceptionPdu(uint8_t(current_.adu.pdu.at(0)), mbap::GatewayPathUnavailable));
            continue;
        }
        if (current_.adu.unit == 0) continue; // a broadcast: nobody answers it
        busy_ = true;
        timeout_.start(timeoutMs_);
    }
}

void SimModbusGateway::fromLine() {
    char buffer[512];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) {
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) notifier_->setEnabled(false);
        return;
    }
    if (!busy_) return; // no request waits: line noise
    collected_.append(buffer, n);
    if (collected_.size() > 4 * mbap::MaxAduBytes) collected_.remove(0, mbap::MaxAduBytes);
    const Reading reading = judgeReply(current_.rtu, collected_);
    const QByteArray frame = answerFrame(current_.rtu, collected_, reading);
    if (frame.isEmpty()) return; // not whole yet; the timeout ends it otherwise
    // Takes off the address in front and the two CRC bytes behind: from 01 04 02 01 90 and its
    // CRC, 7 bytes, mid(1, 4) leaves 04 02 01 90.
    finish(frame.mid(1, frame.size() - 3));
}

void SimModbusGateway::finish(const QByteArray& pdu) {
    timeout_.stop();
    busy_ = false;
    if (current_.client && current_.client->state() == QAbstractSocket::ConnectedState) {
        current_.client->write(mbap::encode(current_.adu.transaction, current_.adu.unit, pdu));
        current_.client->flush();
    }
    current_ = Request{};
    // Queued because next() calls finish() from inside its own loop; a direct call would nest.
    QMetaObject::invokeMethod(this, &SimModbusGateway::next, Qt::QueuedConnection);
}
