/*
 * Runs a program and collects its exit status and output; a crash gives -2, a failed start or
 * missed deadline leaves ProgramRun's defaults.
 */
#include "programrun.h"

#include <QProcess>
#include <QSignalSpy>

ProgramRun runProgram(const QString& binary, const QStringList& args, int deadlineMs) {
    ProgramRun r;
    QProcess p;
    QSignalSpy finished(&p, &QProcess::finished);
    p.start(binary, args);
    if (!p.waitForStarted(deadlineMs)) return r;
    // A short program may have ended already; waiting for another signal would then last until the
    // deadline.
    if (finished.isEmpty() && !finished.wait(deadlineMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}
