#pragma once
// One poll of one sensor as the gateway passes it on: who, when, the judged verdict and, for
// a clean reply, the four measurements decoded as the window shows them.
#include "reading.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

struct SensorReading {
    QString sensorId;
    QString line;
    QDateTime time;  // UTC, when the reply (or the timeout) ended the poll
    quint64 seq = 0; // per sensor from 1; 0 until the reading is kept for publishing
    Verdict verdict = Verdict::NoReply;
    double replyMs = -1; // -1: no reply
    std::optional<int> co2Ppm;
    std::optional<double> temperatureC;
    std::optional<double> humidityPct;
    std::optional<double> pressureKpa;

    bool ok() const { return verdict == Verdict::Ok; }
};

// The request every poll sends: seven holding registers from 0, which carry CO2 (0),
// temperature (2), humidity (4) and pressure (6); the odd ones are not used.
QByteArray measurementRequest(int address);
constexpr int MeasurementRegisters = 7;

// The reading a judged reply makes, with its values when it is ok.
SensorReading sensorReadingFrom(const QString& sensorId, const QString& line,
                                const Reading& reading, const QDateTime& time);

// The state topic's JSON: time, seq, the values, verdict, reply_ms, historical.
QJsonObject statePayload(const SensorReading& reading, bool historical);
// "2026-12-14T10:39:32.123Z"
QString isoTimeMs(const QDateTime& time);
