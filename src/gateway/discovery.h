#pragma once
// Home Assistant's MQTT discovery, under the configured discovery prefix:
//
// - the gateway itself, a device with one entity (its status, a connectivity sensor on
//   PREFIX/gateway/status), so that the sensors' via_device names a device that exists;
// - each sensor, a device of four entities (CO2, temperature, humidity, pressure), reading the
//   sensor's state topic and available while both the sensor and the gateway are; with a
//   calibration database, two more (calibration due, a date, and the last as-found error) on
//   PREFIX/SENSOR/calibration, available while the gateway is.
//
// The gateway's id is part of every unique id, device identifier and discovery topic: two
// gateways on one broker whose sensors share an id still make two devices. Ids are joined with
// '_', which a gateway id never holds, so no two (gateway, sensor) pairs give one id. Every
// config carries an origin block (this program and its version) and default_entity_id
// (Home Assistant's replacement of object_id since 2025.10).
#include <QByteArray>
#include <QList>
#include <QString>

struct DiscoveryMessage {
    QString topic;
    QByteArray payload;
};

struct DiscoveryNames {
    QString discoveryPrefix = QStringLiteral("homeassistant");
    QString topicPrefix = QStringLiteral("ppmscope");
    QString gatewayId = QStringLiteral("ppmscope");
    bool calibration = false; // the calibration entities too

    QString sensorNode(const QString& sensorId) const;
    QString gatewayNode() const;
    QString statusTopic() const { return discoveryPrefix + QStringLiteral("/status"); }
    // Where the configs of sensor entities are, to find those of sensors no longer configured.
    QString sensorConfigFilter() const;
};

QList<DiscoveryMessage> discoveryMessages(const DiscoveryNames& names, const QString& sensorId);
DiscoveryMessage gatewayDiscovery(const DiscoveryNames& names);

// Whether a retained config, found under sensorConfigFilter(), is one of this gateway's
// sensors: its device is connected via this gateway's own device.
bool announcedByGateway(const DiscoveryNames& names, const QByteArray& payload);
