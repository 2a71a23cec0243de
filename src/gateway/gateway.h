#pragma once
// ppmscope-gateway at work: a poller per line, the on-disk queue, the MQTT link and its
// publisher, wired together; one log line per change of state (a sensor offline or back, a
// line lost or back, the broker lost or back), never one per reading.
#include "gatewayconfig.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <memory>

class LinePoller;
class ModbusServer;
class MqttLink;
class ReadingPublisher;
class ReadingQueue;
struct SensorReading;

class Gateway : public QObject {
    Q_OBJECT
public:
    Gateway(const GatewayConfig& config, const QString& queuePath, QObject* parent = nullptr);
    ~Gateway() override;

    // False and why when the queue cannot be opened.
    bool start(QString* why);
    // Ends the polls, says offline on the broker and closes the queue; a second call does
    // nothing.
    void stop();

    const QList<LinePoller*>& pollers() const { return pollers_; }
    ReadingQueue* queue() const { return queue_.get(); }
    MqttLink* mqtt() const { return mqtt_; }
    // The Modbus TCP server ([modbus_server]), or null; it listens once listen() is called.
    ModbusServer* modbusServer() const { return modbus_; }

signals:
    void polled(const SensorReading& reading);
    void lateReply(const SensorReading& reading);

private:
    GatewayConfig config_;
    QString queuePath_;
    std::unique_ptr<ReadingQueue> queue_;
    MqttLink* mqtt_ = nullptr;
    ReadingPublisher* publisher_ = nullptr;
    QList<LinePoller*> pollers_;
    ModbusServer* modbus_ = nullptr;
    bool stopped_ = false;
    QSet<QString> brokerFailures_; // reasons said for not reaching the broker since connected
    bool brokerJustLost_ = false;  // lost, and no retry has failed since
};

// The broker's password from broker.password_file (its first line), or a null string.
QString readPasswordFile(const QString& path);
