#pragma once
// The gateway's Modbus TCP server ([modbus_server]): a building management system or SCADA
// reads the gateway's sensors as Modbus TCP units while the gateway polls them and publishes
// to MQTT. Nobody gets a line of their own: each remote request goes into its sensor's line's
// one queue (origin modbus-tcp) beside the gateway's polls, so the two never collide on the
// wire, and its answer goes back under the request's transaction id and unit id.
//
// - Unit id: the sensor's `unit` key, by default its bus address; the request goes on the line
//   to the sensor's address.
// - Answers the gateway gives itself: a unit no sensor has, or a sensor that gives no answer
//   (nothing, or nothing whole, within its line's timeout): 0x0B, gateway target failed to
//   respond; a line that is down: 0x0A, gateway path unavailable; a function the sensor does not
//   have (it has 03 and 04, and 06 to its parameters), a read or write of the wrong length, a
//   write (06) to a sensor without allow_writes, or to the bus address: 01, illegal function;
//   a client with max_queued requests already waiting: 06, server device busy.
// - Bounded: at most max_connections clients (more are closed at once), max_queued requests
//   each, a client silent for idle_timeout_s is closed, and one that reads none of its answers
//   (MaxUnsentBytes waiting) too. An MBAP header of another protocol id is dropped; one whose
//   length no request can have leaves no way to find the next header: that client is closed.
//   None of it holds up the gateway's polling or another client.
#include "gatewayconfig.h"
#include "mbap.h"
#include "modbusserverconfig.h"
#include "transaction.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QTcpServer>
#include <QTimer>

class LinePort;
class QTcpSocket;

class ModbusServer : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 MaxUnsentBytes = 64 * 1024;

    explicit ModbusServer(const ModbusServerConfig& config, QObject* parent = nullptr);
    ~ModbusServer() override;

    // A sensor served at its unit id, on the line port reaches.
    void addSensor(LinePort* port, const QString& line, const SensorConfig& sensor);
    // Serves no sensor any more (a new configuration adds its own again). Requests still on
    // a line that does not come back are answered with exception 0x0B then.
    void clearSensors();
    // After the sensors are added again: requests waiting on a line no sensor is served on any
    // more get exception 0x0B (their line was closed), and that line is heard no more.
    void dropUnservedLines();
    // False and why when the address cannot be listened on.
    bool listen(QString* why);
    quint16 port() const { return server_.serverPort(); }
    int connections() const { return int(clients_.size()); }
    quint64 refusedConnections() const { return refusedConnections_; }

    // Prometheus text: requests by unit and verdict, connections, refusals, malformed headers.
    QByteArray metricsText() const;
    // Requests by verdict key over every unit ("ok", "no_reply", "unknown_unit", ...).
    QMap<QString, quint64> requestsByVerdict() const;

private:
    struct Sensor {
        LinePort* port = nullptr;
        QString line;
        SensorConfig config;
    };
    struct Client {
        QTcpSocket* socket = nullptr;
        mbap::Reader reader;
        int waiting = 0; // requests on their line's queue, not yet answered
        QTimer idle;
    };
    struct Pending {
        Client* client = nullptr;
        quint64 clientSerial = 0;
        mbap::Adu request;
    };

    void accept();
    void read(Client* client);
    void take(Client* client, const mbap::Adu& adu);
    void answer(Client* client, const mbap::Adu& request, const QByteArray& pdu);
    void refuse(Client* client, const mbap::Adu& request, uint8_t code, const QString& verdict);
    void onCompleted(LinePort* port, quint64 ticket, const Transaction& t);
    void drop(Client* client);
    void count(int unit, const QString& verdict) { ++requests_[unit][verdict]; }

    ModbusServerConfig config_;
    QTcpServer server_;
    QHash<int, Sensor> units_;
    QSet<LinePort*> heard_; // the lines whose transactions are listened to
    QHash<QTcpSocket*, Client*> clients_;
    QHash<Client*, quint64> serials_; // a client's number, so a reused address is not taken for it
    quint64 nextSerial_ = 1;
    QHash<QPair<LinePort*, quint64>, Pending> pending_; // by line and ticket
    QMap<int, QMap<QString, quint64>> requests_;        // unit -> verdict -> count
    quint64 refusedConnections_ = 0;
    quint64 malformed_ = 0;
    quint64 idleClosed_ = 0;
};
