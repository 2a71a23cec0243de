/*
 * Reads the calibration store, reduces it to one summary per sensor and prints these as a table in
 * the chosen format, optionally only those due before a given date.
 */
#include "clicalibrations.h"

#include "calibrationfleet.h"
#include "calibrationstore.h"
#include "clioutput.h"

#include <QDir>
#include <QFileInfo>

namespace {

// One decimal, so -3.04 gives "-3.0"; no value gives an empty cell, which keeps it apart from a
// measured 0.0.
QString signedPpm(const std::optional<double>& v) {
    return v ? QString::number(*v, 'f', 1) : QString();
}

} // namespace

int calibrationsCommand(const CliOptions& o, const QString& dir) {
    const QString path = QDir(dir).filePath(CalibrationStore::fileName());
    QList<QStringList> rows;
    // With no store file yet, the table is printed without rows and the status is still Ok.
    if (QFileInfo::exists(path)) {
        CalibrationStore store;
        if (!store.open(path)) return cliError(cliexit::Usage, store.error());
        for (const SensorCalibrationSummary& s : summariseStore(store)) {
            // Without a valid date in the options no row is dropped.
            if (o.dueBefore.isValid() && !s.dueBefore(o.dueBefore)) continue;
            const CalibrationRecord& r = s.last;
            rows << QStringList{
                s.sensorTag,
                (r.ended.isValid() ? r.ended : r.started).toUTC().toString(Qt::ISODate),
                procedureKey(r.procedure),
                outcomeKey(r.outcome),
                QString::number(s.referencePpm, 'g', 10),
                signedPpm(s.asFoundErrorPpm),
                signedPpm(s.driftPpm),
                s.nextDue.isValid() ? s.nextDue.toString(Qt::ISODate) : QString(),
                r.line,
                QString::number(r.address)};
        }
    }
    printOut(tableText(o.format,
                       {"tag", "last_calibration", "procedure", "outcome", "reference_ppm",
                        "as_found_error_ppm", "drift_ppm", "next_due", "line", "address"},
                       rows));
    return cliexit::Ok;
}
