/*
 * Answers Modbus TCP masters from the Qt event loop. read() cuts a connection's bytes into
 * requests, take() either refuses one at once with an exception or submits it to the sensor's
 * line, and onCompleted() matches the line's result to its request by port and ticket. A client
 * may leave while its request is on the line, so a pending request keeps the client's serial
 * beside the pointer, and the two are checked before the pointer is followed. For a new
 * configuration the order is clearSensors(), addSensor() for each sensor, then
 * dropUnservedLines().
 */
#include "modbusserver.h"

#include "answerframe.h"
#include "judge.h"
#include "lineport.h"
#include "protocol.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QSet>
#include <QTcpSocket>

Q_LOGGING_CATEGORY(lcModbusServer, "ppmscope.modbus-server", QtInfoMsg)

namespace {

constexpr uint8_t IllegalFunction = modbus::IllegalFunction;
constexpr uint8_t ServerDeviceBusy = 0x06;
// A read or a write of one register: function code, register and count or value.
constexpr int RequestPduBytes = 5;

// The backslash is replaced first: done later, it would double the backslashes that the other two
// replacements put in. So a"b becomes a\"b, and a line break becomes the two characters \n, which
// keeps a sample on one line.
QByteArray escaped(const QString& s) {
    QByteArray out = s.toUtf8();
    out.replace('\\', "\\\\").replace('"', "\\\"").replace('\n', "\\n");
    return out;
}

// Why a sensor's request is not let through, or nothing when it may go on its line.
std::optional<QString> refusal(const QByteArray& pdu, bool allowWrites) {
    // The PDU must hold at least its function code, which is read before the length is checked.
    const uint8_t function = uint8_t(pdu.at(0));
    const bool read = function == modbus::FnReadHolding || function == modbus::FnReadInput;
    const bool write = function == modbus::FnWriteSingle;
    if (!read && !write) return QStringLiteral("refused_function");
    // This also guards the register bytes read below. A wrong length counts under the same verdict
    // as an unknown function.
    if (pdu.size() != RequestPduBytes) return QStringLiteral("refused_function");
    if (!write) return std::nullopt;
    // Modbus sends the high byte first: 0x01 0x02 is register 0x0102, 258.
    const uint16_t reg = uint16_t((uint8_t(pdu.at(1)) << 8) | uint8_t(pdu.at(2)));
    // The bus address is the gateway's configuration: changed from afar, the sensor would be
    // lost to its polls.
    if (!allowWrites || reg == modbus::RegAddress) return QStringLiteral("refused_write");
    return std::nullopt;
}

} // namespace

ModbusServer::ModbusServer(const ModbusServerConfig& config, QObject* parent)
    : QObject(parent), config_(config) {
    connect(&server_, &QTcpServer::newConnection, this, &ModbusServer::accept);
}

ModbusServer::~ModbusServer() {
    // The signals are cut before abort(), which emits disconnected(): its handler would call
    // drop(), which deletes the client and changes clients_ while this loop walks it. The sockets
    // have no parent since accept(), so they are deleted here.
    for (Client* c : std::as_const(clients_)) {
        c->socket->disconnect(this);
        c->socket->abort();
        delete c->socket;
        delete c;
    }
}

void ModbusServer::addSensor(LinePort* port, const QString& line, const SensorConfig& sensor) {
    // A unit id holds one sensor: adding another at the same id replaces the first.
    units_.insert(sensor.modbusUnit(), {port, line, sensor});
    // One connection for each port, however many sensors share the line. The lambda adds the port,
    // since a ticket is looked up together with its line.
    if (!heard_.contains(port)) {
        heard_.insert(port);
        connect(port, &LinePort::completed, this,
                [this, port](quint64 ticket, const Transaction& t, int) {
                    onCompleted(port, ticket, t);
                });
    }
}

void ModbusServer::clearSensors() {
    // heard_ and pending_ stay as they are: requests already on a line can still complete, and a
    // port added again is not connected a second time.
    units_.clear();
}

void ModbusServer::dropUnservedLines() {
    QSet<LinePort*> served;
    for (const Sensor& s : std::as_const(units_))
        served.insert(s.port);
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (served.contains(it.key().first)) {
            ++it;
            continue;
        }
        // Copied before the erase, which destroys the entry.
        const Pending p = it.value();
        it = pending_.erase(it);
        Client* client = p.client;
        // Serials start at 1, so 0 means the client has gone. Until this check has passed, the
        // pointer serves as a key and is not followed.
        if (serials_.value(client, 0) != p.clientSerial || p.clientSerial == 0) continue;
        --client->waiting;
        refuse(client, p.request, mbap::GatewayTargetFailed, QStringLiteral("line_closed"));
    }
    // The ports in heard_ must still exist here, as disconnect() works on the sender itself.
    for (LinePort* port : std::as_const(heard_))
        if (!served.contains(port)) disconnect(port, nullptr, this, nullptr);
    heard_ = served;
}

bool ModbusServer::listen(QString* why) {
    QHostAddress address;
    // setAddress() takes numeric addresses and looks up no names, so localhost is mapped by hand
    // and another host name is an error.
    if (config_.host == QLatin1String("localhost"))
        address = QHostAddress::LocalHost;
    else if (!address.setAddress(config_.host)) {
        *why = QStringLiteral("modbus_server.listen: %1 is not an IP address").arg(config_.host);
        return false;
    }
    if (!server_.listen(address, quint16(config_.port))) {
        *why = QStringLiteral("modbus_server: cannot listen on %1:%2: %3")
                   .arg(config_.host)
                   .arg(config_.port)
                   .arg(server_.errorString());
        return false;
    }
    // The port is asked of the socket, not the configuration: with port 0 the system has chosen
    // it.
    qInfo("modbus server: listening on %s:%u, %lld unit(s)", qPrintable(config_.host),
          unsigned(server_.serverPort()), qlonglong(units_.size()));
    return true;
}

void ModbusServer::accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        // Checked before the new client is added: with a limit of 8, the ninth is closed.
        if (clients_.size() >= config_.maxConnections) {
            ++refusedConnections_;
            qCDebug(lcModbusServer).noquote()
                << "a client from" << socket->peerAddress().toString() << "refused: already"
                << clients_.size() << "connections (max_connections)";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* client = new Client;
        client->socket = socket;
        // Qt makes the socket a child of the server; without that parent, its deletion lies with
        // drop() and the destructor alone.
        socket->setParent(nullptr);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // The kernel holds what this side has not read yet: a flood waits there, not here.
        socket->setReadBufferSize(4 * mbap::MaxAduBytes);
        clients_.insert(socket, client);
        // The address of a deleted Client can be given to a later one, but its serial is not used
        // again.
        serials_.insert(client, nextSerial_++);
        client->idle.setSingleShot(true);
        client->idle.setInterval(config_.idleTimeoutS * 1000);
        connect(&client->idle, &QTimer::timeout, this, [this, client] {
            ++idleClosed_;
            drop(client);
        });
        // Started before any byte has come, so a client that connects and stays silent is timed
        // too.
        client->idle.start();
        connect(socket, &QTcpSocket::readyRead, this, [this, client] { read(client); });
        connect(socket, &QTcpSocket::disconnected, this, [this, client] { drop(client); });
    }
}

void ModbusServer::read(Client* client) {
    if (!clients_.contains(client->socket)) return;
    const QByteArray bytes = client->socket->read(4 * mbap::MaxAduBytes);
    if (bytes.isEmpty()) return;
    // Any bytes restart the idle time, even part of a request.
    client->idle.start();
    client->reader.append(bytes);
    // One read can hold several requests, or the end of one and the start of the next, so the
    // reader is asked until it needs more.
    for (;;) {
        mbap::Adu adu;
        QString why;
        const auto result = client->reader.next(&adu, nullptr, &why);
        if (result == mbap::Reader::Result::NeedMore) break;
        if (result == mbap::Reader::Result::Adu) {
            take(client, adu);
            if (!clients_.contains(client->socket)) return; // closed meanwhile
            continue;
        }
        ++malformed_;
        qCDebug(lcModbusServer).noquote()
            << "client" << client->socket->peerAddress().toString() << ":" << why;
        // Both kinds of bad header are counted. Only a broken one ends the connection; after the
        // other the loop goes on with the next bytes.
        if (result == mbap::Reader::Result::Broken) {
            drop(client);
            return;
        }
    }
    // More may wait than one read took: from the event loop, so others get their turn.
    if (client->socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(
            this,
            [this, socket = client->socket] {
                // Looked up again by socket, since the client may be dropped before this runs.
                if (Client* c = clients_.value(socket)) read(c);
            },
            Qt::QueuedConnection);
}

void ModbusServer::take(Client* client, const mbap::Adu& adu) {
    // The order of the checks decides the verdict that is counted: a write to a unit nobody has is
    // unknown_unit, not refused_write. A request refused here takes no time on the line.
    const auto it = units_.constFind(adu.unit);
    if (it == units_.cend()) {
        refuse(client, adu, mbap::GatewayTargetFailed, QStringLiteral("unknown_unit"));
        return;
    }
    const Sensor& sensor = it.value();
    if (const auto why = refusal(adu.pdu, sensor.config.allowWrites)) {
        refuse(client, adu, IllegalFunction, *why);
        return;
    }
    if (!sensor.port->isOpen()) {
        refuse(client, adu, mbap::GatewayPathUnavailable, QStringLiteral("line_down"));
        return;
    }
    // waiting is the client's count over all lines together. With max_queued 16, a seventeenth
    // request is refused while sixteen are unanswered.
    if (client->waiting >= config_.maxQueued) {
        refuse(client, adu, ServerDeviceBusy, QStringLiteral("busy"));
        return;
    }
    // The line gets the sensor's bus address, not the unit id: unit 12 may be address 1 on its
    // line. The request is kept whole in pending_, so the answer goes back under unit 12.
    const QByteArray rtu = mbap::rtuFrame(uint8_t(sensor.config.address), adu.pdu);
    // The ticket is known only once submit() returns, so completed() must not come for it before
    // the entry below is in: onCompleted() would take it for a poll and the client would get no
    // answer.
    const quint64 ticket = sensor.port->submit(rtu, Origin::ModbusTcp);
    ++client->waiting;
    pending_.insert(qMakePair(sensor.port, ticket), {client, serials_.value(client), adu});
}

void ModbusServer::onCompleted(LinePort* port, quint64 ticket, const Transaction& t) {
    const auto it = pending_.find(qMakePair(port, ticket));
    if (it == pending_.end()) return; // the gateway's own poll
    const Pending p = it.value();
    pending_.erase(it);
    const int unit = p.request.unit;
    const QString verdict = verdictKey(t.reading.verdict);
    // Counted whether or not its client is still there to hear it.
    Client* client = p.client;
    // If client 3 has gone and client 7 now lives at the same address, the serials differ and the
    // old answer is not sent to the new client.
    const bool there = serials_.value(client, 0) == p.clientSerial && p.clientSerial != 0;
    if (there) --client->waiting;
    QByteArray pdu;
    const QByteArray frame = answerFrame(t.request, t.reply, t.reading);
    if (!frame.isEmpty()) {
        count(unit, verdict);
        // Takes off the address in front and the two CRC bytes behind. A reply of 7 bytes, 01 03
        // 02 00 10 and the CRC, leaves the 4 bytes 03 02 00 10.
        pdu = frame.mid(1, frame.size() - 3);
    } else if (!port->isOpen()) {
        // With the line closed, the verdict is the one take() gives for a closed line, not the
        // transaction's own.
        count(unit, QStringLiteral("line_down"));
        pdu = mbap::exceptionPdu(uint8_t(p.request.pdu.at(0)), mbap::GatewayPathUnavailable);
    } else {
        count(unit, verdict);
        pdu = mbap::exceptionPdu(uint8_t(p.request.pdu.at(0)), mbap::GatewayTargetFailed);
    }
    if (there) answer(client, p.request, pdu);
}

// Leaves waiting alone: take() refuses before raising it, and dropUnservedLines() lowers it
// itself.
void ModbusServer::refuse(Client* client, const mbap::Adu& request, uint8_t code,
                          const QString& verdict) {
    count(request.unit, verdict);
    answer(client, request, mbap::exceptionPdu(uint8_t(request.pdu.at(0)), code));
}

void ModbusServer::answer(Client* client, const mbap::Adu& request, const QByteArray& pdu) {
    QTcpSocket* socket = client->socket;
    // Tested before the answer is added, so what waits can pass the limit by one answer. The
    // answer that finds it passed is not sent.
    if (socket->bytesToWrite() > MaxUnsentBytes) {
        // A client that reads none of its answers: its connection goes, not this memory.
        qCDebug(lcModbusServer).noquote()
            << "client" << socket->peerAddress().toString() << "reads no answers: closed";
        // Queued because the callers still use the client after this returns.
        QMetaObject::invokeMethod(
            this,
            [this, socket] {
                if (Client* c = clients_.value(socket)) drop(c);
            },
            Qt::QueuedConnection);
        return;
    }
    socket->write(mbap::encode(request.transaction, request.unit, pdu));
    socket->flush();
}

void ModbusServer::drop(Client* client) {
    QTcpSocket* socket = client->socket;
    // Out of clients_ first: queued calls that look the client up by its socket then find nothing.
    if (!clients_.remove(socket)) return;
    // This is what makes the client's pending requests stale: their serial no longer matches.
    serials_.remove(client);
    // Its requests already on a line's queue still go out (the line cannot take them back
    // without disturbing its order); their answers are counted and go nowhere.
    socket->disconnect(this);
    client->idle.stop();
    // abort() emits disconnected(), which would lead back here if the signals were still
    // connected.
    socket->abort();
    // Not deleted at once, since this may run inside one of the socket's own signals.
    socket->deleteLater();
    delete client;
}

QMap<QString, quint64> ModbusServer::requestsByVerdict() const {
    QMap<QString, quint64> all;
    for (const auto& byVerdict : requests_)
        for (auto it = byVerdict.cbegin(); it != byVerdict.cend(); ++it)
            all[it.key()] += it.value();
    return all;
}

QByteArray ModbusServer::metricsText() const {
    QByteArray out;
    auto header = [&out](const char* name, const char* type, const char* help) {
        out += QByteArray("# HELP ") + name + ' ' + help + '\n';
        out += QByteArray("# TYPE ") + name + ' ' + type + '\n';
    };
    header("ppmscope_origin_requests_total", "counter",
           "Requests of remote masters through the Modbus TCP server, by unit and verdict "
           "(the line's verdict, or why the gateway answered itself).");
    // Walks the counts, not the sensors, so a unit that no sensor has, or has any longer, is still
    // reported, without sensor and line labels. Three requests to an unknown unit 12 give
    // {origin="modbus-tcp",unit="12",verdict="unknown_unit"} 3.
    for (auto u = requests_.cbegin(); u != requests_.cend(); ++u) {
        const auto sensor = units_.constFind(u.key());
        QByteArray labels = "origin=\"modbus-tcp\",unit=\"" + QByteArray::number(u.key()) + '"';
        if (sensor != units_.cend())
            labels += ",sensor=\"" + escaped(sensor->config.id) + "\",line=\"" +
                      escaped(sensor->line) + '"';
        for (auto v = u.value().cbegin(); v != u.value().cend(); ++v)
            out += "ppmscope_origin_requests_total{" + labels + ",verdict=\"" + escaped(v.key()) +
                   "\"} " + QByteArray::number(v.value()) + '\n';
    }
    header("ppmscope_modbus_tcp_connections", "gauge", "Modbus TCP clients connected now.");
    out += "ppmscope_modbus_tcp_connections " + QByteArray::number(clients_.size()) + '\n';
    header("ppmscope_modbus_tcp_connections_refused_total", "counter",
           "Clients closed at connection: max_connections were connected.");
    out += "ppmscope_modbus_tcp_connections_refused_total " +
           QByteArray::number(refusedConnections_) + '\n';
    header("ppmscope_modbus_tcp_idle_closed_total", "counter",
           "Clients closed after idle_timeout_s without a request.");
    out += "ppmscope_modbus_tcp_idle_closed_total " + QByteArray::number(idleClosed_) + '\n';
    header("ppmscope_modbus_tcp_malformed_total", "counter",
           "MBAP headers of another protocol id or an impossible length.");
    out += "ppmscope_modbus_tcp_malformed_total " + QByteArray::number(malformed_) + '\n';
    return out;
}
