/*
 * Builds the Modbus request for one measurement, turns the judged reply into values in their
 * units, and writes those as the JSON that is published.
 */
#include "sensorreading.h"

#include "judge.h"
#include "protocol.h"

#include <QTimeZone>
#include <cmath>

QByteArray measurementRequest(int address) {
    return requestFrame(uint8_t(address), modbus::FnReadHolding, modbus::RegCo2,
                        MeasurementRegisters);
}

SensorReading sensorReadingFrom(const QString& sensorId, const QString& line,
                                const Reading& reading, const QDateTime& time) {
    SensorReading r;
    r.sensorId = sensorId;
    r.line = line;
    r.time = time.toUTC();
    r.verdict = reading.verdict;
    const qint64 us = reading.replyMicros();
    // Rounds to hundredths of a millisecond: 12345 us gives round(1234.5) = 1235, so 12.35 ms. A
    // negative time becomes -1.
    r.replyMs = us >= 0 ? std::round(double(us) / 10.0) / 100.0 : -1;
    // As the window shows them: register 0 as is, 2 and 6 in hundredths, 4 in thousandths.
    const auto& regs = reading.registers;
    // The size is checked before regs[6] is touched. Registers 0, 2, 4 and 6 holding 412, 2154,
    // 45300 and 10132 give 412 ppm, 21.54 C, 45.3 % and 101.32 kPa.
    if (reading.ok() && regs.size() >= MeasurementRegisters) {
        r.co2Ppm = regs[0];
        r.temperatureC = regs[2] / 100.0;
        r.humidityPct = regs[4] / 1000.0;
        r.pressureKpa = regs[6] / 100.0;
    } else if (reading.ok()) {
        r.verdict = Verdict::WrongLength; // fewer registers than asked: nothing to publish
    }
    return r;
}

QString isoTimeMs(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// A measurement or reply time that is absent leaves its key out rather than writing null, so
// readers must not expect every key.
QJsonObject statePayload(const SensorReading& r, bool historical) {
    QJsonObject o;
    o.insert(QStringLiteral("time"), isoTimeMs(r.time));
    o.insert(QStringLiteral("seq"), qint64(r.seq));
    if (r.co2Ppm) o.insert(QStringLiteral("co2_ppm"), *r.co2Ppm);
    if (r.temperatureC) o.insert(QStringLiteral("temperature_c"), *r.temperatureC);
    if (r.humidityPct) o.insert(QStringLiteral("humidity_pct"), *r.humidityPct);
    if (r.pressureKpa) o.insert(QStringLiteral("pressure_kpa"), *r.pressureKpa);
    o.insert(QStringLiteral("verdict"), verdictKey(r.verdict));
    if (r.replyMs >= 0) o.insert(QStringLiteral("reply_ms"), r.replyMs);
    o.insert(QStringLiteral("historical"), historical);
    return o;
}
