#pragma once
// What ppmscope-gateway is told to do, read from a TOML file an integrator writes by hand:
//
//   [broker]   url, topic_prefix, homeassistant, ca_file, username, password_file, client_id,
//              diagnostics_s
//   [metrics]  listen = "127.0.0.1:9532"
//   [queue]    max_mb (the on-disk queue's bound)
//   [modbus_server]  listen, max_connections, max_queued, idle_timeout_s (modbusserverconfig.h)
//   [[line]]   port, baud, timeout_ms, late_guard_ms, retries, name
//   [[line.sensor]]  address, id, period_ms, registers, unit, allow_writes
//
// Every mistake is reported with the file, line and column of the value or key at fault, all of
// them at once, so one run of --check-config shows everything to fix.
#include "modbusserverconfig.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

struct SensorConfig {
    int address = 1;
    QString id;
    int periodMs = 10000;
    // For the Modbus TCP server: the unit id (0: the address) and whether writes are let through.
    int unit = 0;
    bool allowWrites = false;
    int modbusUnit() const { return unit > 0 ? unit : address; }
};

struct LineConfig {
    QString port; // COMn, a device path, tcp://, rfc2217:// or modbus-tcp://
    QString name; // for topics and logs; defaults to line1, line2, ...
    int baud = 9600;
    int timeoutMs = 1000;
    // The silence waited for after a timeout before the next poll (Line::setLateGuardMs);
    // -1: one reply timeout.
    int lateGuardMs = -1;
    int retries = 0;
    QList<SensorConfig> sensors;
};

struct BrokerConfig {
    QString url = QStringLiteral("mqtt://127.0.0.1:1883");
    QString host = QStringLiteral("127.0.0.1");
    int port = 1883;
    bool tls = false;
    QString caFile;
    QString username;
    QString passwordFile;
    QString clientId;
    QString topicPrefix = QStringLiteral("ppmscope");
    bool homeAssistant = false;
    int diagnosticsS = 60;
};

struct GatewayConfig {
    QString path; // the file read
    BrokerConfig broker;
    QString metricsHost; // empty: no metrics endpoint
    int metricsPort = 0;
    qint64 queueMaxBytes = 100LL * 1024 * 1024;
    QList<LineConfig> lines;
    ModbusServerConfig modbusServer;
};

// One mistake: "FILE:LINE:COLUMN: message".
struct ConfigError {
    QString file;
    int line = 0;
    int column = 0;
    QString message;
    QString text() const;
};

// The configuration, or every error found in it.
struct ConfigResult {
    std::optional<GatewayConfig> config;
    QList<ConfigError> errors;
};

ConfigResult loadGatewayConfig(const QString& path);
ConfigResult parseGatewayConfig(const QByteArray& text, const QString& path);

// Whether an id may name a sensor in topics: [a-z0-9_-]+.
bool validSensorId(const QString& id);
