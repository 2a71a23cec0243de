#pragma once
// The gateway's figures in Prometheus' text format (version 0.0.4): the last clean reading
// of each sensor as gauges labelled by sensor and line, in base units (pascals, a ratio for
// humidity), and the time it was taken; transactions by verdict, a histogram of reply times
// per line, the queue, the broker and the lines. A value that is stale is better absent than
// wrong: no value gauge for a sensor offline, or whose last reading is older than
// StalePeriods of its period (the time of that reading stays).
#include "calibrationwatch.h"
#include "sensorreading.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QVector>
#include <functional>
#include <optional>

class GatewayMetrics {
public:
    // Upper bounds of the reply time histogram, in seconds.
    static const QVector<double>& replyBuckets();

    void add(const SensorReading& reading);
    // A reply after its poll timed out: ppmscope_late_replies_total, not a poll's verdict.
    void addLate(const SensorReading& reading) {
        ++late_[qMakePair(reading.sensorId, reading.line)];
    }
    void setSensorOnline(const QString& sensorId, const QString& line, bool online);
    // A sensor no longer configured: its series go.
    void forget(const QString& sensorId);

    static constexpr int StalePeriods = 3;

    struct Gauges {
        qint64 queueDepth = 0;
        QMap<QString, qint64> dropped; // by reason
        QString queueFault;            // empty while the queue stores
        bool brokerConnected = false;
        QMap<QString, bool> linesOpen;
        QMap<QString, int> periodMs;                   // per sensor; unknown: never stale
        QDateTime now;                                 // invalid: the clock's
        QMap<QString, CalibrationFigures> calibration; // per sensor, from [calibration]
    };
    QByteArray text(const Gauges& gauges) const;

private:
    struct Histogram {
        QVector<quint64> counts; // per bucket, not cumulative
        quint64 count = 0;
        double sum = 0;
    };
    QMap<QPair<QString, QString>, SensorReading> last_; // (sensor, line) -> last clean reading
    QMap<QPair<QString, QString>, QMap<QString, quint64>> verdicts_;
    QMap<QPair<QString, QString>, bool> online_;
    QMap<QPair<QString, QString>, quint64> late_;
    QMap<QString, Histogram> replies_; // per line
};
