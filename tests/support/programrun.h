#pragma once
// Runs one of this project's programs to its end while the test's own event loop keeps
// turning (a server inside the test must go on answering it), and gives what it printed.
#include <QString>
#include <QStringList>

struct ProgramRun {
    int status = -1; // exit code; -1 when it did not start or end in time, -2 when it crashed
    QString out;
    QString err;
    QStringList outLines() const { return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
    QStringList errLines() const { return err.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
};

// A program still running at the deadline is killed (status -1).
ProgramRun runProgram(const QString& binary, const QStringList& args, int deadlineMs);
