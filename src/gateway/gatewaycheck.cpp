/*
 * Renders a parsed GatewayConfig as text and does nothing else: no port, broker or database is
 * opened here. configSummary() goes through the broker, the lines, the Modbus TCP server, metrics,
 * calibration and the queue in that order, taking the server's part from modbusServerSummary().
 * For each line it adds up the share of time its sensors' polls take, from pollWireMs(), and warns
 * when the sum passes the whole.
 */
#include "gatewaycheck.h"

#include "calibrationwatch.h"

#include "sensorreading.h"

namespace {
constexpr int RequestBytes = 8;
// Around its registers a Modbus RTU reply has address, function code and byte count, then a
// two-byte CRC: 5 bytes. Seven registers of two bytes bring it to 19.
constexpr int ReplyBytes = 5 + 2 * MeasurementRegisters;
} // namespace

// At 9600 baud and 10 bits a character, 27 bytes are 270 bits, or 28.125 ms. Only the bytes count,
// not gaps, the sensor's own delay or retries. A baud of zero or less gives 0, which keeps the
// division defined.
double pollWireMs(int baud, const LineFraming& framing) {
    return baud > 0 ? 1000.0 * (RequestBytes + ReplyBytes) * framing.bitsPerCharacter() / baud : 0;
}

QString modbusServerSummary(const GatewayConfig& c) {
    const ModbusServerConfig& m = c.modbusServer;
    if (!m.enabled) return QStringLiteral("modbus server: off\n");
    QString out = QStringLiteral("modbus server: %1:%2, at most %3 connections, %4 requests "
                                 "waiting each, idle clients closed after %5 s\n")
                      .arg(m.host)
                      .arg(m.port)
                      .arg(m.maxConnections)
                      .arg(m.maxQueued)
                      .arg(m.idleTimeoutS);
    for (const LineConfig& line : c.lines)
        for (const SensorConfig& s : line.sensors)
            out += QStringLiteral("  unit %1: sensor %2 on line %3%4\n")
                       .arg(s.modbusUnit())
                       .arg(s.id, line.name,
                            s.allowWrites ? QStringLiteral(", writes allowed") : QString());
    return out;
}

QString configSummary(const GatewayConfig& c, const QString& queuePath) {
    QString out;
    const BrokerConfig& b = c.broker;
    out += QStringLiteral("broker %1, topics under %2/, Home Assistant discovery %3, diagnostics "
                          "every %4 s\n")
               .arg(b.url, b.topicPrefix,
                    b.homeAssistant ? QStringLiteral("on under %1/").arg(b.discoveryPrefix)
                                    : QStringLiteral("off"))
               .arg(b.diagnosticsS);
    out += QStringLiteral("  gateway id %1\n").arg(c.gatewayId);
    // One test covers both files, since readBroker() refuses a certificate without its key.
    if (!b.certFile.isEmpty())
        out += QStringLiteral("  client certificate %1, key %2\n").arg(b.certFile, b.keyFile);
    if (!b.username.isEmpty()) out += QStringLiteral("  user %1\n").arg(b.username);
    for (const LineConfig& line : c.lines) {
        const double wire = pollWireMs(line.baud, line.setup.framing);
        // A sum of fractions, 1.0 being a line busy without a pause: four sensors polled every 100
        // ms at 28.125 ms each give 1.125, shown as 112.5 % and followed by the warning.
        double load = 0;
        for (const SensorConfig& s : line.sensors)
            load += wire / s.periodMs;
        out += QStringLiteral("line %1: %2 at %3, reply timeout %4 ms, %5 retries, %6 "
                              "sensors, %7 % of the line's time on the wire\n")
                   .arg(line.name, line.port)
                   .arg(settingsLabel(lineSettings(line.baud, line.setup.framing)))
                   .arg(line.timeoutMs)
                   .arg(line.retries)
                   .arg(line.sensors.size())
                   .arg(100.0 * load, 0, 'f', 1);
        if (load > 1.0)
            out += QStringLiteral("  warning: the periods ask for more than the line can carry; "
                                  "polls will come later than their periods\n");
        for (const SensorConfig& s : line.sensors)
            out += QStringLiteral("  sensor %1: address %2, every %3 ms\n")
                       .arg(s.id)
                       .arg(s.address)
                       .arg(s.periodMs);
    }
    out += modbusServerSummary(c);
    out += c.metricsHost.isEmpty() ? QStringLiteral("metrics: off\n")
                                   : QStringLiteral("metrics: http://%1:%2/metrics\n")
                                         .arg(c.metricsHost)
                                         .arg(c.metricsPort);
    out += c.calibrationDatabase.isEmpty()
               ? QStringLiteral("calibration: off\n")
               : QStringLiteral("calibration: %1, read only, every %2 minutes and at SIGHUP\n")
                     .arg(c.calibrationDatabase)
                     .arg(CalibrationWatch::RefreshIntervalMs / 60000);
    // The last line carries no newline, unlike those before it.
    out += QStringLiteral("queue: %1, at most %2 MB")
               .arg(queuePath)
               .arg(c.queueMaxBytes / (1024 * 1024));
    return out;
}
