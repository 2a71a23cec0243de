// Putting back what an earlier calibration left written and not verified: the procedure's own
// restore (beginRestore), entered from an earlier record instead of a run.
#include "calibrationprocedure.h"
#include "line.h"

void CalibrationProcedure::restorePrevious(const CalibrationRecord& previous) {
    if (step_ != Step::Idle) return;
    record_ = previous;
    if (!record_.before)
        return finish(previous.outcome, previous.note); // nothing known to put back
    if (!line_->hold(Origin::Calibration))
        return finish(previous.outcome,
                      QStringLiteral("%1. Not restored: the line is held by another tool (%2)")
                          .arg(previous.note, originKey(line_->holder())));
    holding_ = true;
    changed();
    const QString restoring =
        QStringLiteral("Restoring the parameters as found by the calibration of %1, written and "
                       "not verified then")
            .arg(previous.started.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'")));
    const QString at = previous.started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    beginRestore(CalibrationOutcome::AbortedRestored,
                 previous.note.isEmpty() ? restoring
                                         : previous.note + QStringLiteral(". ") + restoring,
                 tr("正在恢复 %1 那次校准前的原参数（当时写入后未能核实）").arg(at));
}
