#pragma once
// Everything the gateway says on MQTT, under PREFIX (broker.topic_prefix):
//
//   PREFIX/SENSOR/state         each clean reading, QoS 1, not retained, sent at once while
//                               the broker is reached, stored or not; kept on disk until the
//                               broker acknowledges it, sent again in order after a lost
//                               connection or a restart, then marked "historical": true
//   PREFIX/SENSOR/availability  online / offline, retained
//   PREFIX/SENSOR/diagnostics   every diagnostics_s: the polls of that window
//   PREFIX/SENSOR/calibration   {"calibration_due": "YYYY-MM-DD", "calibration_as_found_error_ppm":
//                               x}, retained, with [calibration] database; cleared (empty)
//                               while the database gives none for the sensor
//   PREFIX/gateway/status       online, retained; offline as the last will and at a clean end
//   PREFIX/gateway/diagnostics  the queue and the lines
//   DISCOVERY/...               Home Assistant's discovery (discovery.h), when configured,
//                               again on DISCOVERY/status online; the configs of this
//                               gateway's sensors no longer configured cleared (empty, retained)
#include "calibrationwatch.h"
#include "discovery.h"
#include "gatewayconfig.h"
#include "pollstats.h"
#include "sensorreading.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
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
    // The calibration figures of now: each sensor's retained calibration topic set or cleared.
    void setCalibrations(const QMap<QString, CalibrationFigures>& figures);
    // New lines and sensors (a configuration read again): a removed sensor's retained
    // availability and discovery are cleared, new ones announced.
    void reconfigure(const GatewayConfig& next);
    // Whether the retained topics or the broker change between the two: the old ones are then
    // cleared before the connection is made anew.
    static bool namesMove(const GatewayConfig& a, const GatewayConfig& b);

    int inFlight() const { return int(inFlight_.size()); }
    static QString willTopic(const QString& prefix);

    // Readings that never reached the broker, by reason: "queue_full" (the queue's bound or
    // the disk's room took the oldest), or the disk's fault while the broker was not reached
    // either ("disk_full", "read_only", "io_error", "unavailable").
    QMap<QString, qint64> dropped() const;

signals:
    // The queue stopped storing (reason as ReadingQueue::fault(), with words) or stores
    // again (reason empty): once per change, never per reading.
    void storeFaultChanged(const QString& reason, const QString& text);
    // After reconfigure() with another broker or other names: the old names are cleared (or
    // the broker did not say so in time); the connection may now be made anew. Readings wait
    // in the queue meanwhile.
    void movedAway();

private:
    void onConnected(bool connected);
    void onAcknowledged(int mid);
    void moved();
    void onMessage(const QString& topic, const QByteArray& payload);
    void pump();
    void noteStore();
    void countDropped(const QString& reason) { ++dropped_[reason]; }
    void publishAvailability(const QString& sensorId);
    void publishDiscovery();
    void publishDiagnostics();
    void publishCalibration(const QString& sensorId);
    void clearCalibrations();
    QString topic(const QString& sensorId, const char* leaf) const;

    GatewayConfig config_;
    DiscoveryNames names_;
    QSet<QString> announced_; // discovery topics of the configured sensors
    ReadingQueue* queue_;
    MqttLink* mqtt_;
    struct Flight {
        qint64 id = 0;  // the queue entry; 0: sent live without being stored
        QString reason; // why it was not stored
    };
    QHash<int, Flight> inFlight_; // message id -> what it carries
    qint64 lastSentId_ = 0;       // entries up to here are in flight on this connection
    bool hasUnsent_ = true;       // entries wait that are not in flight
    // Acknowledged, but the disk would not let them go: never sent again by this process.
    QSet<qint64> acknowledged_;
    QHash<QString, quint64> lastSeq_; // per sensor, in memory: goes on when the disk does not
    QMap<QString, qint64> dropped_;
    QString storeFault_;
    bool moving_ = false;
    QSet<int> clearing_; // message ids of the old names' clearing
    QTimer movingTimeout_;
    QMap<QString, bool> availability_;
    QMap<QString, CalibrationFigures> calibrations_;
    QSet<QString> calibrationsToClear_; // gone while the broker was away: cleared once back
    QMap<QString, QString> lineOf_;
    QMap<QString, bool> lineOpen_;
    QMap<QString, PollStats> stats_;
    QTimer diagnostics_;
};
