#pragma once
// Everything the gateway says on MQTT, under PREFIX (broker.topic_prefix):
//
//   PREFIX/SENSOR/state         each clean reading, QoS 1, not retained; kept on disk until
//                               the broker acknowledges it, sent again in order after a lost
//                               connection or a restart, then marked "historical": true
//   PREFIX/SENSOR/availability  online / offline, retained
//   PREFIX/SENSOR/diagnostics   every diagnostics_s: the polls of that window
//   PREFIX/gateway/status       online, retained; offline as the last will and at a clean end
//   PREFIX/gateway/diagnostics  the queue and the lines
//   homeassistant/...           discovery, when configured, again on homeassistant/status online
#include "gatewayconfig.h"
#include "pollstats.h"
#include "sensorreading.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QTimer>

class MqttLink;
class ReadingQueue;

class ReadingPublisher : public QObject {
    Q_OBJECT
public:
    // At most this many readings wait for their PUBACK at once.
    static constexpr int MaxInFlight = 100;

    ReadingPublisher(const GatewayConfig& config, ReadingQueue* queue, MqttLink* mqtt,
                     QObject* parent = nullptr);

    void start();
    // A clean end: the gateway's status goes offline (retained) before the link is closed.
    void finish();

    void onPolled(const SensorReading& reading);
    // A reply after its poll timed out: counted in the sensor's diagnostics, never published
    // as a reading.
    void onLateReply(const SensorReading& reading);
    void onAvailability(const QString& sensorId, bool online);
    void onLineOpen(const QString& line, bool open);

    int inFlight() const { return int(inFlight_.size()); }
    static QString willTopic(const QString& prefix);

private:
    void onConnected(bool connected);
    void onAcknowledged(int mid);
    void onMessage(const QString& topic, const QByteArray& payload);
    void pump();
    void publishAvailability(const QString& sensorId);
    void publishDiscovery();
    void publishDiagnostics();
    QString topic(const QString& sensorId, const char* leaf) const;

    GatewayConfig config_;
    ReadingQueue* queue_;
    MqttLink* mqtt_;
    QHash<int, qint64> inFlight_; // message id -> queue entry
    qint64 lastSentId_ = 0;       // entries up to here are in flight on this connection
    bool hasUnsent_ = true;       // entries wait that are not in flight
    QHash<qint64, bool> live_;    // entries taken while nothing else waited: not historical
    QMap<QString, bool> availability_;
    QMap<QString, QString> lineOf_;
    QMap<QString, bool> lineOpen_;
    QMap<QString, PollStats> stats_;
    QTimer diagnostics_;
};
