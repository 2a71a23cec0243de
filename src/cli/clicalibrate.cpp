/*
 * Drives a calibration from the terminal: it turns the options into a plan, hands that to a
 * CalibrationProcedure and reacts to its signals. start() creates the procedure; a prompt asks for
 * a gas, Enter on standard input confirms it, and a stable reading is captured while the procedure
 * settles. When it finishes, the report is printed, the JSON is written before the PDF that is
 * made from it, and the exit status is emitted. If an earlier calibration has to be put back
 * first, one procedure does that and a second may follow for the planned calibration, so
 * restoring_, thenCalibrate_ and interrupted_ decide what the end of a procedure means.
 */
#include "clicalibrate.h"

#include "clioutput.h"
#include "line.h"
#include "parametervalue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <cstdio>
#include <unistd.h>

namespace {

// Whole values lose the decimal, others keep one: 400 gives "400" and 400.5 gives "400.5".
QString ppmText(double ppm) {
    return QString::number(ppm, 'f', ppm == std::floor(ppm) ? 0 : 1);
}

// The numbers 0, 1 and 2 are the parameter rows, the same numbering that ParameterWrite::row uses
// in the report.
QString parametersText(const std::optional<SensorParameters>& p) {
    if (!p) return QStringLiteral("not read");
    return QStringLiteral("scale factor %1, offset %2, alarm value %3")
        .arg(parameterText(0, p->scale), parameterText(1, p->offset), parameterText(2, p->alarm));
}

// Gives "-" unless both the evidence and the error exist, as for a point the procedure never
// reached. Pass or fail is worked out here from the record's own tolerance and the reference
// value, and the sign of the error is always shown, so 3 ppm too high reads "+3.0". A forced
// reading carries its reason along.
QString errorText(const std::optional<StabilityEvidence>& e, const std::optional<double>& error,
                  const CalibrationRecord& r, double reference) {
    if (!e || !error) return QStringLiteral("-");
    return QStringLiteral("%1 ppm (error %2, %3)%4")
        .arg(e->meanPpm, 0, 'f', 1)
        .arg(QString::asprintf("%+.1f", *error))
        .arg(r.tolerance.passes(*error, reference) ? QStringLiteral("pass")
                                                   : QStringLiteral("fail"))
        .arg(e->forced ? QStringLiteral(", forced: ") + e->forcedReason : QString());
}

// The certificate program: beside this one when installed, in its own folder of the build tree.
QString certificateProgram() {
    // The folder of the running program, not the current directory, so the result doesn't depend
    // on where the command is started. The PATH is only the last resort, and an empty result means
    // not found, which writePdf turns into its error.
    const QString here = QCoreApplication::applicationDirPath();
    for (const QString& candidate :
         {QDir(here).filePath(QStringLiteral("ppmscope-certificate")),
          QDir(here).filePath(QStringLiteral("../certificate/ppmscope-certificate"))})
        if (QFileInfo(candidate).isExecutable()) return QDir::cleanPath(candidate);
    return QStandardPaths::findExecutable(QStringLiteral("ppmscope-certificate"));
}

} // namespace

// The plan is fixed here from the options; restoreFirst() and setAsFoundCaveat() can still add to
// it or to the run, and belong before start(), which reads what they set.
CliCalibrate::CliCalibrate(const CliOptions& options, Line* line, const QString& portName,
                           const QString& device, QObject* parent)
    : QObject(parent), o_(options), line_(line), plan_(planOf(options, portName, device)) {}

// Called for each new procedure, since the record keeper and the connections belong to the object
// and not to procedure_. The keeper looks up sink_ at each call, and without one it answers with
// an empty string.
void CliCalibrate::connectProcedure() {
    procedure_->setRecordKeeper(
        [this](const CalibrationRecord& r) { return sink_ ? sink_(r) : QString(); });
    connect(procedure_.get(), &CalibrationProcedure::promptGas, this, &CliCalibrate::onPrompt);
    connect(procedure_.get(), &CalibrationProcedure::progress, this, &CliCalibrate::say);
    connect(procedure_.get(), &CalibrationProcedure::reading, this,
            [this](double ppm, const StabilityVerdict& v) {
                const auto step = procedure_->step();
                // The live reading, every five seconds while it settles.
                const int second = int(QDateTime::currentSecsSinceEpoch() / 5);
                // Dividing the clock by 5 numbers five-second slots: seconds 1000 to 1004 all give
                // 200, and 1005 gives 201. One line is printed per slot however fast the readings
                // come, and none while the technician is still being asked for the gas.
                if (second != shownSecond_ && step != CalibrationProcedure::Step::WaitingForGas) {
                    shownSecond_ = second;
                    // The time so far, and at least how long a stable verdict still needs.
                    const qint64 sofar = pointClock_.isValid() ? pointClock_.elapsed() / 1000 : 0;
                    // While adjusting, the shorter of the two windows applies. With 60 s planned,
                    // 30 s after a write and 12 s covered so far, 30 - 12 = 18 s are announced; a
                    // verdict that is already stable announces 0.
                    const double window =
                        procedure_->step() == CalibrationProcedure::Step::Adjusting
                            ? std::min(plan_.stability.windowSec, plan_.afterWriteWindowSec)
                            : plan_.stability.windowSec;
                    const double more = v.stable ? 0 : std::max(0.0, window - v.coveredSec);
                    say(QStringLiteral("%1 ppm · %2 · %3 s so far, stable in %4 s at the "
                                       "earliest")
                            .arg(ppm)
                            .arg(stabilityText(v))
                            .arg(sofar)
                            .arg(std::lround(more)));
                }
                // The technician put the gas on; a stable reading is taken at once.
                if (step == CalibrationProcedure::Step::Settling && v.stable) procedure_->capture();
            });
    connect(procedure_.get(), &CalibrationProcedure::finished, this, &CliCalibrate::onFinished);
}

void CliCalibrate::restoreFirst(const CalibrationRecord& previous, bool thenCalibrate) {
    restoring_ = previous;
    thenCalibrate_ = thenCalibrate;
}

void CliCalibrate::setAsFoundCaveat(const QString& caveat) {
    plan_.asFoundCaveat = caveat;
}

CliCalibrate::~CliCalibrate() = default;

// Fills the record's identity, the points and the limits from the options, without touching the
// line. Being independent of the object's members, it can run in the constructor's initializer
// list.
CalibrationPlan CliCalibrate::planOf(const CliOptions& o, const QString& portName,
                                     const QString& device) {
    CalibrationPlan plan;
    CalibrationRecord& r = plan.identity;
    r.sensorTag = o.tag;
    r.technician = o.technician;
    r.line = portName;
    r.device = device;
    r.address = o.address;
    // A word that procedureFromKey doesn't know becomes a plain check.
    r.procedure = procedureFromKey(o.procedure).value_or(CalibrationProcedureKind::Check);
    r.ambient = o.ambient;
    r.tolerance.ppm = o.tolerancePpm;
    r.tolerance.percent = o.tolerancePercent;
    for (int i = 0; i < o.points.size(); ++i) {
        CalibrationPoint point;
        point.reference.ppm = o.points.at(i);
        // A list with one entry per point is matched by position; otherwise its first entry serves
        // all points, so one certificate can cover three gases. An empty list gives an empty
        // certificate, and -1 as the uncertainty. Expiry dates below follow the same rule.
        point.reference.certificate = o.certificates.size() == o.points.size()
                                          ? o.certificates.at(i)
                                          : o.certificates.value(0);
        point.reference.uncertaintyPpm = o.uncertainties.size() == o.points.size()
                                             ? o.uncertainties.at(i)
                                             : o.uncertainties.value(0, -1);
        point.reference.expiry = QDate::fromString(
            o.expiries.size() == o.points.size() ? o.expiries.at(i) : o.expiries.value(0),
            Qt::ISODate);
        // A gas still counts as good on its expiry day, and a missing or unreadable date is
        // invalid and so never counts as expired. The reason is recorded only for the gases that
        // have expired.
        if (point.reference.expiry.isValid() && point.reference.expiry < QDate::currentDate())
            point.reference.expiredReason = o.expiredReason;
        r.points << point;
    }
    plan.stability.windowSec = o.stableWindowSec;
    plan.stability.maxSpreadPpm = o.stableSpreadPpm;
    plan.stability.maxSlopePpmPerMin = o.stableSlopePpmPerMin;
    plan.unattended = o.yes;
    plan.limits.zeroCeilingPpm = o.zeroCeilingPpm;
    plan.limits.spanDistancePpm = o.spanDistancePpm;
    plan.limits.rangePpm = o.rangePpm;
    // Ten readings a window at least, one a second at most often enough.
    plan.pollIntervalMs = int(std::clamp(o.stableWindowSec * 100.0, 100.0, 1000.0));
    return plan;
}

// Turns the outcome into the exit status. A sensor put back as found counts as interrupted only if
// interrupt() was called; any other abort is a failed calibration. With no default label, the
// compiler can warn when a new outcome isn't handled here.
int CliCalibrate::statusOf(const CalibrationRecord& r, bool interrupted) {
    switch (r.outcome) {
    case CalibrationOutcome::Passed:
        return cliexit::Ok;
    case CalibrationOutcome::Failed:
    case CalibrationOutcome::FailedRestored:
        return cliexit::CalibrationFailed;
    case CalibrationOutcome::AbortedRestored:
        return interrupted ? cliexit::Interrupted : cliexit::CalibrationFailed;
    case CalibrationOutcome::LineFault:
    case CalibrationOutcome::NotVerified:
    case CalibrationOutcome::InProgress:
        break;
    }
    return cliexit::NoReply;
}

void CliCalibrate::say(const QString& text) {
    QTextStream(stderr) << "ppmscope-cli: " << text << '\n';
}

void CliCalibrate::start() {
    // With --yes nobody is asked to press Enter, so stdin_ stays null and the other methods test
    // it before use; the plan's unattended flag carries the same choice to the procedure.
    if (!o_.yes) {
        stdin_ = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        stdin_->setEnabled(false); // only while a gas is asked for
        connect(stdin_.get(), &QSocketNotifier::activated, this, &CliCalibrate::onStdin);
    }
    procedure_ = std::make_unique<CalibrationProcedure>(line_, plan_);
    connectProcedure();
    // The connections are made before either way of starting, so no signal sent during the start
    // is lost.
    if (!restoring_) return procedure_->start();
    say(QStringLiteral("putting back the parameters as found by the calibration of %1 started "
                       "%2 (record %3)")
            .arg(restoring_->sensorTag, restoring_->started.toString(Qt::ISODate))
            .arg(restoring_->id));
    procedure_->restorePrevious(*restoring_);
}

// Only the first call acts, so a repeated signal doesn't abort again while the sensor is being put
// back. The flag outlives the call: onFinished() reads it to pick the exit status and to skip a
// calibration that was to follow a restore.
void CliCalibrate::interrupt(const QString& signalName) {
    if (interrupted_) return;
    interrupted_ = true;
    say(QStringLiteral("interrupted: putting the sensor back as found"));
    if (procedure_)
        procedure_->abort(QStringLiteral("interrupted by the technician (%1)").arg(signalName));
}

void CliCalibrate::onPrompt(int index, const ReferenceGas& gas) {
    const QString certificate = gas.certificate.isEmpty()
                                    ? QString()
                                    : QStringLiteral(" (certificate %1)").arg(gas.certificate);
    say(QStringLiteral("point %1 of %2: apply the gas of %3 ppm%4 to the sensor, %5")
            .arg(index + 1)
            .arg(o_.points.size())
            .arg(ppmText(gas.ppm), certificate,
                 o_.yes ? QStringLiteral("waiting until the reading moves to it and settles")
                        : QStringLiteral("then press Enter")));
    // What stable needs, and how long that takes at the least.
    say(QStringLiteral("stable: over %1 s, a spread of at most %2 ppm and a slope of at most %3 "
                       "ppm/min; after the gas is on, %1 s at the earliest (more while the "
                       "reading still moves)")
            .arg(plan_.stability.windowSec)
            .arg(plan_.stability.maxSpreadPpm)
            .arg(plan_.stability.maxSlopePpmPerMin));
    // The clock starts anew at each prompt, so the "so far" time in the live reading includes the
    // wait for the gas.
    pointClock_.start();
    if (stdin_) stdin_->setEnabled(true);
}

void CliCalibrate::onStdin() {
    char chunk[256];
    // A plain read() takes just what is there, so no input sits in a library buffer where the
    // notifier couldn't see it. Zero means end of input and a negative count an error; either way
    // nobody can confirm the gas any more, so the calibration is aborted rather than left waiting.
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) {
        stdin_->setEnabled(false);
        procedure_->abort(QStringLiteral("standard input closed while a gas was asked for"));
        return;
    }
    input_.append(chunk, int(n));
    // Only the newline matters, not the text before it. A line arriving in pieces is collected in
    // input_ until its end comes.
    if (!input_.contains('\n')) return;
    input_.clear();
    if (procedure_->step() != CalibrationProcedure::Step::WaitingForGas) return;
    stdin_->setEnabled(false);
    say(QStringLiteral("gas on: following the reading until it is stable"));
    procedure_->gasApplied();
}

// QSaveFile writes to a temporary file that replaces the target only at commit(), so a failed
// write leaves an existing record as it was.
bool CliCalibrate::writeJson(const CalibrationRecord& record, QString* error) const {
    QSaveFile file(o_.jsonFile);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QJsonDocument(recordToJson(record)).toJson()) < 0 || !file.commit()) {
        *error = QStringLiteral("%1: %2").arg(o_.jsonFile, file.errorString());
        return false;
    }
    return true;
}

// Needs the record already written to o_.jsonFile, which the other program reads. No --language is
// passed, so the certificate comes out in that program's default, Chinese.
bool CliCalibrate::writePdf(QString* error) const {
    const QString program = certificateProgram();
    if (program.isEmpty()) {
        *error = QStringLiteral("ppmscope-certificate was not found beside ppmscope-cli nor on "
                                "the PATH: no PDF written");
        return false;
    }
    QProcess certificate;
    certificate.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    certificate.start(program,
                      {QStringLiteral("--json"), o_.jsonFile, QStringLiteral("--pdf"), o_.pdfFile});
    // Blocks for up to two minutes. A program that couldn't be started also ends here, since
    // waitForFinished() then returns false; the program's own messages go straight to stderr, so
    // the error text here stays general.
    if (!certificate.waitForFinished(120000) || certificate.exitStatus() != QProcess::NormalExit ||
        certificate.exitCode() != 0) {
        *error = QStringLiteral("ppmscope-certificate could not write %1").arg(o_.pdfFile);
        return false;
    }
    return true;
}

void CliCalibrate::onFinished(const CalibrationRecord& r) {
    if (stdin_) stdin_->setEnabled(false);
    if (restoring_) {
        // Cleared first, so that the end of a following calibration takes the normal path below
        // and isn't taken for a second restore.
        restoring_.reset();
        const bool verified = r.outcome == CalibrationOutcome::AbortedRestored;
        say(verified ? QStringLiteral("put back and verified: %1").arg(parametersText(r.after))
                     : QStringLiteral("not put back: %1").arg(r.note));
        if (verified && thenCalibrate_ && !interrupted_) {
            // The calibration as planned, from the sensor's own parameters.
            procedure_.release()->deleteLater();
            procedure_ = std::make_unique<CalibrationProcedure>(line_, plan_);
            connectProcedure();
            procedure_->start();
            return;
        }
        // A restore asked for on its own ends here without a report or files. If a calibration was
        // to follow but the restore failed or was interrupted, the code goes on and reports the
        // restore's record instead.
        if (!thenCalibrate_) {
            emit finished(verified ? cliexit::Ok : cliexit::NoReply);
            return;
        }
    }
    QString out;
    QTextStream text(&out);
    text << "sensor " << r.sensorTag << " at address " << r.address << " on " << r.line << ", "
         << procedureKey(r.procedure) << ", technician " << r.technician << '\n';
    for (int i = 0; i < r.points.size(); ++i) {
        const CalibrationPoint& p = r.points.at(i);
        text << "point " << i + 1 << ": reference " << ppmText(p.reference.ppm) << " ppm, as found "
             << errorText(p.asFound, p.asFoundErrorPpm(), r, p.reference.ppm) << ", as left "
             << errorText(p.asLeft, p.asLeftErrorPpm(), r, p.reference.ppm) << '\n';
    }
    for (const ParameterWrite& w : r.writes)
        text << (w.restore ? "restored " : "wrote ") << parameterText(w.row, w.value) << " to row "
             << w.row << ", read back "
             << (w.readBack ? parameterText(w.row, *w.readBack) : QStringLiteral("nothing"))
             << (w.error.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(w.error)) << '\n';
    text << "before: " << parametersText(r.before) << '\n';
    text << "after: " << parametersText(r.after) << '\n';
    text << "outcome: " << outcomeKey(r.outcome)
         << (r.note.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(r.note)) << '\n';
    text.flush();
    const QByteArray bytes = out.toUtf8();
    printOut(bytes);

    // The status comes from the calibration first. A file that can't be written changes it only
    // when it was Ok, so a failed calibration is never hidden behind a file error.
    int status = statusOf(r, interrupted_);
    QString problem;
    // The certificate program reads the record from a file: a temporary one without --json.
    QTemporaryDir scratch;
    // The scratch folder is deleted when this method returns, which is after writePdf() has waited
    // for the program that reads the record.
    if (o_.jsonFile.isEmpty() && !o_.pdfFile.isEmpty())
        o_.jsonFile = scratch.filePath(QStringLiteral("record.json"));
    // The PDF is tried only if the JSON step didn't fail, because it is made from that file.
    if (!o_.jsonFile.isEmpty() && !writeJson(r, &problem)) {
        say(problem);
        if (status == cliexit::Ok) status = cliexit::Usage;
    } else if (!o_.pdfFile.isEmpty() && !writePdf(&problem)) {
        say(problem);
        if (status == cliexit::Ok) status = cliexit::Usage;
    }
    emit finished(status);
}
