#pragma once
// Home Assistant's MQTT discovery for one sensor: four entities (CO2, temperature, humidity,
// pressure) of one device, each a retained config message under homeassistant/, reading the
// sensor's state topic and available while both the sensor and the gateway are.
#include <QByteArray>
#include <QList>
#include <QString>

struct DiscoveryMessage {
    QString topic;
    QByteArray payload;
};

QList<DiscoveryMessage> discoveryMessages(const QString& topicPrefix, const QString& sensorId);
