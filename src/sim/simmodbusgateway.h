#pragma once
// The virtual sensor behind a Modbus TCP gateway of its own (ppmscope-sim --modbus-tcp PORT),
// on 127.0.0.1 only: clients send MBAP requests, the gateway puts each on the sensor's
// pseudo-terminal as an RTU frame (the unit id is the bus address), one at a time in the
// order they came whichever client sent them, and answers with the sensor's reply as a PDU
// under the request's transaction id. A sensor that does not answer within the gateway's
// timeout gets exception 0x0B (target failed to respond) for it; a request to address 0 is a
// broadcast and gets no answer. The sensor's pacing and faults apply on its line unchanged.
// Bounded: at most MaxClients connections, MaxQueued requests waiting; a malformed MBAP
// header closes that one connection.
#include "mbap.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTimer>

class QSocketNotifier;
class QTcpSocket;

class SimModbusGateway : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxClients = 64;
    static constexpr int MaxQueued = 256;
    static constexpr int DefaultTimeoutMs = 1000;

    explicit SimModbusGateway(QObject* parent = nullptr);
    ~SimModbusGateway() override;

    // Listens on 127.0.0.1:port (0: any free port) and opens the serial device.
    bool start(quint16 port, const QString& devicePath, QString* error = nullptr);
    quint16 port() const { return server_.serverPort(); }
    // "modbus-tcp://127.0.0.1:PORT", what a master names the line by.
    QString url() const;
    void setTimeoutMs(int ms) { timeoutMs_ = qMax(1, ms); }

private:
    struct Request {
        QPointer<QTcpSocket> client;
        mbap::Adu adu;
        QByteArray rtu;
    };

    void accept();
    void fromClient(QTcpSocket* client);
    void next();
    void fromLine();
    void finish(const QByteArray& pdu);

    QTcpServer server_;
    QList<QTcpSocket*> clients_;
    QHash<QTcpSocket*, mbap::Reader*> readers_;
    QList<Request> queue_;
    bool busy_ = false;
    Request current_;
    QByteArray collected_;
    QTimer timeout_;
    int timeoutMs_ = DefaultTimeoutMs;
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};
