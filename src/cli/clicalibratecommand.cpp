/*
 * Runs one calibrate command from opening the store to the exit status. What earlier calibrations
 * left written for this device, address and tag decides the path: put parameters back, ask on
 * standard input, refuse, or calibrate straight away. The calibration then runs inside the
 * application's event loop and hands versions of its record to a sink here, which saves them and
 * returns the error text, empty when saved. The restore or caveat, the sink and the signals must
 * all be set before exec().
 */
#include "clicalibratecommand.h"

#include "calibrationstore.h"
#include "clicalibrate.h"
#include "clioutput.h"
#include "terminationsignals.h"

#include <QCoreApplication>
#include <QDir>
#include <QTextStream>
#include <csignal>

namespace {

// What an earlier calibration left written and not put back, and the parameters to put back.
QString unrestoredText(const CalibrationRecord& r) {
    // Writes marked as restore are skipped, so the list holds only what the calibration itself
    // set, for example "row 2 = 1010 (read back 1010)".
    QStringList written;
    for (const ParameterWrite& w : r.writes)
        if (!w.restore)
            written << QStringLiteral("row %1 = %2 (%3)")
                           .arg(w.row)
                           .arg(w.value)
                           .arg(w.readBack ? QStringLiteral("read back %1").arg(*w.readBack)
                                           : QStringLiteral("not read back"));
    const QString asFound = r.before ? QStringLiteral("scale factor %1, offset %2, alarm value %3")
                                           .arg(r.before->scale)
                                           .arg(r.before->offset)
                                           .arg(r.before->alarm)
                                     : QStringLiteral("not read");
    // The last four texts go in with one arg() call, so a percent sign and digit inside the note
    // is not taken for another place to fill.
    return QStringLiteral("the calibration of %1 started %2 (record %3, %4) wrote parameters "
                          "that were not put back and verified: %5; as found: %6%7. "
                          "ppmscope-cli calibrate --restore puts them back")
        .arg(r.sensorTag, r.started.toString(Qt::ISODate))
        .arg(r.id)
        .arg(outcomeKey(r.outcome),
             written.isEmpty() ? QStringLiteral("writes not recorded") : written.join(", "),
             asFound, r.note.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(r.note));
}

} // namespace

int calibrateCommand(const CliOptions& o, Line* line, const QString& dir, const QString& portName,
                     const QString& device, TerminationSignals* termination) {
    // Every calibration is kept; a store that cannot be written stops it before the
    // sensor is touched.
    CalibrationStore store;
    if (!store.open(QDir(dir).filePath(CalibrationStore::fileName())))
        return cliError(cliexit::Usage, store.error());
    QList<CalibrationRecord> left = store.unrestored(device, o.address, o.tag);
    // Status Ok makes this a notice: its return value is dropped and the run goes on.
    for (const CalibrationRecord& earlier : left)
        cliError(cliexit::Ok, unrestoredText(earlier));
    CliCalibrate calibrate(o, line, portName, device);
    calibrate.setStation(store.station());
    // The issuer and customer as given, or as last given here or in the window.
    CertificateParties parties = store.parties();
    if (o.issuer) parties.issuer = *o.issuer;
    if (o.customer) parties.customer = *o.customer;
    // Saved only when an option changed something, and before the sensor is touched, so a failure
    // here ends the command with nothing written to it.
    if ((o.issuer || o.customer) && !store.rememberParties(parties))
        return cliError(cliexit::Usage, store.error());
    calibrate.setParties(parties);
    if (o.restore) {
        // Nothing left to put back counts as success: start() is never reached and the sensor is
        // not spoken to.
        if (left.isEmpty()) {
            cliError(cliexit::Ok, QStringLiteral("nothing to put back: no calibration of the "
                                                 "sensor at address %1 on %2 left parameters "
                                                 "written")
                                      .arg(o.address)
                                      .arg(portName));
            return cliexit::Ok;
        }
        calibrate.restoreFirst(left.last(), false);
    } else if (!left.isEmpty()) {
        const CalibrationRecord& earlier = left.last();
        const QString caveat =
            QStringLiteral("as found read over the parameters the calibration of %1 (record "
                           "%2) wrote and did not put back: not the sensor's own")
                .arg(earlier.started.toString(Qt::ISODate))
                .arg(earlier.id);
        // With --yes there is nobody to answer the question below, so the run stops rather than
        // choose for the user.
        if (o.yes)
            return cliError(cliexit::Usage,
                            QStringLiteral("put them back first (ppmscope-cli calibrate "
                                           "--restore), or calibrate without --yes to be asked"));
        QTextStream(stderr) << "ppmscope-cli: put back the parameters as found by that "
                               "calibration before this one? [y/n] "
                            << Qt::flush;
        // An empty line or the end of input gives an empty answer, which counts as no.
        const QString answer = QTextStream(stdin).readLine().trimmed().toLower();
        if (answer == QLatin1String("y") || answer == QLatin1String("yes")) {
            calibrate.restoreFirst(earlier, true);
        } else {
            cliError(cliexit::Ok, QStringLiteral("not put back: ") + caveat);
            calibrate.setAsFoundCaveat(caveat);
        }
    }
    qint64 storedId = 0;
    QString lastStoreError; // said once, not at every step
    calibrate.setRecordSink([&](const CalibrationRecord& r) {
        // A copy, because save() may fill in the id. A new calibration's first record comes with
        // id 0; if it is stored as 12, storedId becomes 12 and later versions with id 0 are saved
        // under 12 too.
        CalibrationRecord kept = r;
        // A restore carries on the earlier calibration's record.
        kept.id = r.id != 0 ? r.id : storedId;
        if (store.save(kept)) {
            if (r.id == 0) storedId = kept.id;
            lastStoreError.clear();
            return QString();
        }
        // A repeated error is printed once but still returned each time, as the caller must not
        // write without a kept record.
        if (store.error() != lastStoreError) cliError(cliexit::Ok, store.error());
        lastStoreError = store.error();
        return store.error();
    });
    int status = cliexit::Ok;
    QObject::connect(&calibrate, &CliCalibrate::finished, QCoreApplication::instance(), [&](int s) {
        status = s;
        QCoreApplication::exit(s);
    });
    QObject::connect(termination, &TerminationSignals::caught, &calibrate, [&] {
        calibrate.interrupt(termination->lastSignal() == SIGTERM ? QStringLiteral("SIGTERM")
                                                                 : QStringLiteral("SIGINT"));
    });
    // Queued so that start() runs inside exec(): exit() called before the loop runs would have no
    // effect, and a calibration finishing at once would leave the command waiting.
    QMetaObject::invokeMethod(&calibrate, &CliCalibrate::start, Qt::QueuedConnection);
    QCoreApplication::exec();
    return status;
}
