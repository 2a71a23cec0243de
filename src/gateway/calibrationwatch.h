#pragma once
// The calibration figures of the configured sensors, from a calibrations.sqlite the gateway
// shares with the calibration tools ([calibration] database): per sensor its next due day
// and the as-found error of its last calibration, as ppmscope-cli calibrations reckons them
// (summariseStore). A record belongs to a sensor when its tag is the sensor's id: the tag
// names the instrument wherever it was calibrated, while a record's line and address are
// those of the workshop's bench, not the gateway's lines.
//
// Read at start, every RefreshInterval and on SIGHUP; opened read only and closed again at
// once. A file missing, locked or damaged gives no figures and one log line per change of the
// reason, never a stop.
#include <QDate>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <optional>

struct CalibrationFigures {
    QDate nextDue; // invalid: no passed calibration
    std::optional<double> asFoundErrorPpm;
};

class CalibrationWatch : public QObject {
    Q_OBJECT
public:
    static constexpr int RefreshIntervalMs = 10 * 60 * 1000;

    explicit CalibrationWatch(QObject* parent = nullptr);

    // The database (empty: none) and the sensors asked about; read again at once.
    void configure(const QString& path, const QSet<QString>& sensorIds);
    void start();
    void stop() { timer_.stop(); }
    void refresh();

    bool enabled() const { return !path_.isEmpty(); }
    const QMap<QString, CalibrationFigures>& figures() const { return figures_; }

signals:
    void changed();

private:
    QString path_;
    QSet<QString> sensorIds_;
    QMap<QString, CalibrationFigures> figures_;
    QString lastProblem_;
    QTimer timer_;
};
