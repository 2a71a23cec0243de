/*
 * Keeps a snapshot of the configured sensors' calibration figures and emits changed only when it
 * differs from the one before. configure, start and the timer all lead to refresh, which builds a
 * new map from the database, logs a change of problem and then replaces figures_.
 */
#include "calibrationwatch.h"

#include "calibrationfleet.h"
#include "calibrationstore.h"

#include <QFileInfo>

CalibrationWatch::CalibrationWatch(QObject* parent) : QObject(parent) {
    timer_.setInterval(RefreshIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &CalibrationWatch::refresh);
}

void CalibrationWatch::configure(const QString& path, const QSet<QString>& sensorIds) {
    // Another file starts with no known problem, so its first failure is logged even if the reason
    // reads the same.
    if (path != path_) lastProblem_.clear();
    path_ = path;
    sensorIds_ = sensorIds;
    refresh();
}

void CalibrationWatch::start() {
    refresh();
    timer_.start();
}

void CalibrationWatch::refresh() {
    QMap<QString, CalibrationFigures> next;
    QString problem;
    if (!path_.isEmpty()) {
        CalibrationStore store;
        if (!QFileInfo::exists(path_))
            problem = QStringLiteral("%1: no such file").arg(path_);
        else if (!store.openReadOnly(path_))
            problem = store.error();
        else
            for (const SensorCalibrationSummary& s : summariseStore(store))
                if (sensorIds_.contains(s.sensorTag))
                    next.insert(s.sensorTag, {s.nextDue, s.asFoundErrorPpm});
    }
    if (problem != lastProblem_) {
        if (!problem.isEmpty())
            qWarning("calibration database %s; no calibration figures are published until it "
                     "can be read",
                     qPrintable(problem));
        else if (!lastProblem_.isEmpty())
            qInfo("calibration database %s: read again", qPrintable(path_));
        lastProblem_ = problem;
    }
    // The keys are compared first: std::equal takes its length from next alone, so figures_ must
    // be known to be as long.
    const bool same =
        next.keys() == figures_.keys() &&
        std::equal(next.cbegin(), next.cend(), figures_.cbegin(),
                   [](const CalibrationFigures& a, const CalibrationFigures& b) {
                       return a.nextDue == b.nextDue && a.asFoundErrorPpm == b.asFoundErrorPpm;
                   });
    // Replaced before the signal, so that a slot calling figures() sees the new values; after a
    // failed read they are empty.
    figures_ = next;
    if (!same) emit changed();
}
