#pragma once
// What ppmscope-gateway is told to do, read from a TOML file an integrator writes by hand:
//
//   [gateway]  id (in Home Assistant's ids and topics; default: from topic_prefix)
//   [broker]   url, topic_prefix, homeassistant, discovery_prefix, ca_file, cert_file,
//              key_file, username, password_file, client_id, diagnostics_s
//   [metrics]  listen = "127.0.0.1:9532"
//   [queue]    max_mb (the on-disk queue's bound)
//   [calibration]  database (a calibrations.sqlite, read only; calibrationwatch.h)
//   [modbus_server]  listen, max_connections, max_queued, idle_timeout_s (modbusserverconfig.h)
//   [[line]]   port, baud, framing, rs485, gap_ms, echo, timeout_ms, late_guard_ms, retries, name
//   [[line.sensor]]  address, id, period_ms, registers, unit, allow_writes
//
// Every mistake is reported with the file, line and column of the value or key at fault, all of
// them at once, so one run of --check-config shows everything to fix.
#include "linesetup.h"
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
    // The line's own keys as written, its sensors left out: two readings of a file whose line
    // has the same settings need not reopen it (a new configuration on SIGHUP).
    QString settings;
    QString port; // COMn, a device path, tcp://, rfc2217:// or modbus-tcp://
    QString name; // for topics and logs; defaults to line1, line2, ...
    int baud = 9600;
    int timeoutMs = 1000;
    // The silence waited for after a timeout before the next poll (Line::setLateGuardMs);
    // -1: one reply timeout.
    int lateGuardMs = -1;
    int retries = 0;
    // framing ("8E1"), rs485 ("rts-on-send,before=1,after=1"), gap_ms (-1: 3.5 characters),
    // echo ("auto": found out from the line).
    LineSetup setup;
    QList<SensorConfig> sensors;
};

struct BrokerConfig {
    QString url = QStringLiteral("mqtt://127.0.0.1:1883");
    QString host = QStringLiteral("127.0.0.1");
    int port = 1883;
    bool tls = false;
    QString caFile;
    QString certFile; // a client certificate, for brokers that ask for one (with keyFile)
    QString keyFile;
    QString username;
    QString passwordFile;
    QString clientId;
    QString topicPrefix = QStringLiteral("ppmscope");
    bool homeAssistant = false;
    QString discoveryPrefix = QStringLiteral("homeassistant");
    int diagnosticsS = 60;
};

struct GatewayConfig {
    QString path; // the file read
    BrokerConfig broker;
    // Names this gateway in Home Assistant's unique ids, device identifiers and discovery
    // topics, so that gateways sharing a broker never share an entity: [a-z0-9-]+.
    QString gatewayId;
    QString metricsHost; // empty: no metrics endpoint
    int metricsPort = 0;
    qint64 queueMaxBytes = 100LL * 1024 * 1024;
    QList<LineConfig> lines;
    ModbusServerConfig modbusServer;
    QString calibrationDatabase; // empty: no calibration figures published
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
// A gateway id: [a-z0-9-]+ (no '_', which joins it to a sensor's id in Home Assistant's ids).
bool validGatewayId(const QString& id);
// The gateway id a topic prefix gives when none is set: "site/f1" -> "site-f1".
QString gatewayIdFromPrefix(const QString& topicPrefix);
