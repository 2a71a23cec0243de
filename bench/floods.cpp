// The three programs against a hostile far end: each polls a network line (raw and RFC 2217)
// whose server floods it (floodserver.h), for a while; its resident memory (the highest VmRSS
// seen) and its share of one core are read from /proc, then it is sent SIGTERM and the time
// to its end is taken.
#include "commands.h"
#include "floodserver.h"
#include "measure.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTextStream>
#include <functional>

namespace {

QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

QString binaryOf(FloodedProgram program) {
    switch (program) {
    case FloodedProgram::Cli:
        return QStringLiteral(PPM_BENCH_CLI_BINARY);
    case FloodedProgram::Window:
        return QStringLiteral(PPM_BENCH_APP_BINARY);
    case FloodedProgram::Gateway:
        return QStringLiteral(PPM_BENCH_GATEWAY_BINARY);
    }
    return QString();
}

struct FloodRun {
    bool started = false;
    qint64 peakRss = -1;
    double cpuShare = -1;   // of one core, over the measured time
    double mbPerSecond = 0; // the flood's pace: what the program took
    double exitMs = -1;     // SIGTERM to the end; -1: killed after 10 s
};

FloodRun floodOnce(FloodedProgram program, FloodKind kind, bool rfc2217, int seconds) {
    FloodRun run;
    FloodServer server(kind, rfc2217);
    QTemporaryDir dir;
    if (!server.listen() || !dir.isValid()) return run;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), dir.path()); // the window's settings stay in here
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(binaryOf(program), floodedProgramArguments(program, server.url(), dir.path()));
    if (!p.waitForStarted(5000)) return run;
    run.started = true;
    const qint64 pid = p.processId();
    // From the first megabyte of the flood on: start-up is not what is measured.
    if (!waitUntil([&] { return server.sent() >= 1024 * 1024; }, 20000, 5)) {
        p.kill();
        p.waitForFinished(5000);
        run.started = false;
        return run;
    }
    const double cpu0 = cpuSecondsOf(pid);
    const qint64 sent0 = server.sent();
    QElapsedTimer wall;
    wall.start();
    QElapsedTimer sample;
    sample.start();
    while (wall.elapsed() < seconds * 1000 && p.state() == QProcess::Running) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (sample.elapsed() >= 200) {
            sample.restart();
            run.peakRss = qMax(run.peakRss, residentBytesOf(pid));
        }
    }
    const double elapsed = double(wall.elapsed()) / 1000.0;
    run.cpuShare = (cpuSecondsOf(pid) - cpu0) / elapsed;
    run.mbPerSecond = double(server.sent() - sent0) / 1e6 / elapsed;
    QElapsedTimer toEnd;
    toEnd.start();
    p.terminate();
    if (waitUntil([&] { return p.state() == QProcess::NotRunning; }, 10000, 5))
        run.exitMs = double(toEnd.nsecsElapsed()) / 1e6;
    else {
        p.kill();
        p.waitForFinished(5000);
    }
    return run;
}

} // namespace

int runFloods(const Options& options) {
    const int seconds = options.integer(QStringLiteral("seconds"), 10);
    const QString only = options.text(QStringLiteral("program"));
    QList<FloodedProgram> programs;
    for (FloodedProgram p : {FloodedProgram::Cli, FloodedProgram::Window, FloodedProgram::Gateway})
        if (only.isEmpty() || floodedProgramName(p).endsWith(only)) programs << p;
    out() << "each program polls every 100 ms (timeout 200 ms) a line whose server floods it; "
          << seconds << " s each\n"
          << "program            line     flood                 MB/s  peak RSS  CPU    SIGTERM\n";
    int failed = 0;
    for (FloodedProgram program : programs)
        for (bool rfc2217 : {false, true})
            for (FloodKind kind : {FloodKind::RandomBytes, FloodKind::Subnegotiations,
                                   FloodKind::EscapedIac, FloodKind::OpenSubnegotiation}) {
                const FloodRun r = floodOnce(program, kind, rfc2217, seconds);
                out() << QStringLiteral("%1 %2 %3 ")
                             .arg(floodedProgramName(program), -18)
                             .arg(rfc2217 ? QStringLiteral("rfc2217") : QStringLiteral("tcp"), -8)
                             .arg(FloodServer::name(kind), -20);
                if (!r.started) {
                    out() << "did not start or connect" << Qt::endl;
                    ++failed;
                    continue;
                }
                out() << QStringLiteral("%1  %2 MB  %3 %  %4")
                             .arg(r.mbPerSecond, 5, 'f', 1)
                             .arg(double(r.peakRss) / (1024 * 1024), 6, 'f', 1)
                             .arg(r.cpuShare * 100, 4, 'f', 0)
                             .arg(r.exitMs < 0 ? QStringLiteral("killed after 10 s")
                                               : QStringLiteral("%1 ms").arg(r.exitMs, 0, 'f', 0))
                      << Qt::endl;
                if (r.exitMs < 0) ++failed;
            }
    return failed == 0 ? 0 : 1;
}

// A flood server alone, for a program started by hand (under heaptrack, say): it prints the
// line's URL and floods whoever connects until it is ended.
int runFloodServe(const Options& options) {
    const QString kindName = options.text(QStringLiteral("kind"), QStringLiteral("random"));
    FloodKind kind = FloodKind::RandomBytes;
    if (kindName == QLatin1String("sub")) kind = FloodKind::Subnegotiations;
    if (kindName == QLatin1String("iac")) kind = FloodKind::EscapedIac;
    if (kindName == QLatin1String("open")) kind = FloodKind::OpenSubnegotiation;
    FloodServer server(kind, options.has(QStringLiteral("rfc2217")));
    if (!server.listen()) return 1;
    out() << server.url() << Qt::endl;
    return QCoreApplication::exec();
}
