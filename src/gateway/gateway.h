#pragma once
// ppmscope-gateway at work: a poller per line, the on-disk queue, the MQTT link and its
// publisher, wired together; one log line per change of state (a sensor offline or back, a
// line lost or back, the broker lost or back), never one per reading.
#include "gatewayconfig.h"
#include "mqttlink.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <memory>

class CalibrationWatch;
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

    // Starts polling and publishing; a queue that cannot be opened is said in the log and tried
    // again later, not a reason to stop (the return is kept for what may one day be).
    bool start(QString* why);
    // Ends the polls, says offline on the broker and closes the queue; a second call does
    // nothing.
    void stop();

    // A new configuration (SIGHUP), applied without a reading lost or a staying sensor's
    // sequence started again: lines and sensors at once, the line kept open where its own
    // settings stay; the broker, topics and gateway id by a new connection; the queue's bound.
    // Only the metrics endpoint waits for a restart.
    void reload(const GatewayConfig& next);

    const QList<LinePoller*>& pollers() const { return pollers_; }
    ReadingQueue* queue() const { return queue_.get(); }
    MqttLink* mqtt() const { return mqtt_; }
    ReadingPublisher* publisher() const { return publisher_; }
    // The Modbus TCP server ([modbus_server]), or null; it listens once listen() is called.
    ModbusServer* modbusServer() const { return modbus_; }
    // [calibration] database's figures; read again at start, every ten minutes and at reload().
    CalibrationWatch* calibrations() const { return calibrations_; }

signals:
    void polled(const SensorReading& reading);
    void lateReply(const SensorReading& reading);
    void availabilityChanged(const QString& sensorId, const QString& line, bool online);
    void sensorRemoved(const QString& sensorId);
    void reloaded();

private:
    LinePoller* addPoller(const LineConfig& line);
    // Puts every configured sensor on the Modbus TCP server (when there is one), on its line.
    void serveModbusSensors();
    void reconnect();
    // The same broker, credentials, topics and gateway id: the connection can stay.
    static bool sameBroker(const GatewayConfig& a, const GatewayConfig& b);
    static MqttLink::Options linkOptions(const BrokerConfig& broker);

    GatewayConfig config_;
    QString queuePath_;
    std::unique_ptr<ReadingQueue> queue_;
    MqttLink* mqtt_ = nullptr;
    ReadingPublisher* publisher_ = nullptr;
    QList<LinePoller*> pollers_;
    ModbusServer* modbus_ = nullptr;
    CalibrationWatch* calibrations_ = nullptr;
    static QSet<QString> sensorIds(const GatewayConfig& config);
    bool stopped_ = false;
    QSet<QString> brokerFailures_; // reasons said for not reaching the broker since connected
    bool brokerJustLost_ = false;  // lost, and no retry has failed since
    bool switchingBroker_ = false; // a reload ends the connection on purpose
};

// The broker's password from broker.password_file (its first line), or a null string.
QString readPasswordFile(const QString& path);
