// ppmscope-cli against libmodbus on one ppmscope-sim process (unpaced, its own pty): the
// command line's repeated read, and modbus_read_registers in a loop, one after the other.
#include "commands.h"
#include "peer.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <cmath>

namespace {

// One stream for the whole file, created at first use, so buffered text from measureCli and
// runCliCompare comes out in the order written. Ending a line with Qt::endl flushes it, which
// shows progress while rounds run.
QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

struct CliMeasured {
    // Starts false so that the early returns in measureCli count as failures without setting
    // anything.
    bool ok = false;
    Summary summary; // reply_ms of each reading, as the tool stamps it at the wire
    int notOk = 0;
    double wallSeconds = 0; // first measured reading's end to the last one's
};

// `ppmscope-cli read --repeat count+warmup --interval 0 --format json`; the first warmup
// readings are left out.
CliMeasured measureCli(const QString& cli, const QString& device, const QString& configDir,
                       int count, int warmup) {
    CliMeasured m;
    QProcess p;
    p.setStandardErrorFile(QProcess::nullDevice()); // the summary line: computed here instead
    // Into a file, as a log is kept: a pipe would wake this process at every line, a third
    // process on the cores that the libmodbus loop does not have.
    const QString outPath = configDir + QStringLiteral("/cli-read.jsonl");
    p.setStandardOutputFile(outPath);
    p.start(cli, {QStringLiteral("--port"), device, QStringLiteral("--config-dir"), configDir,
                  QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("read"),
                  QStringLiteral("--repeat"), QString::number(count + warmup),
                  QStringLiteral("--interval"), QStringLiteral("0"),
                  // As libmodbus reads: no gap after an answer (the default keeps 3.5
                  // characters), so that what is measured is the command line's own time.
                  QStringLiteral("--gap-ms"), QStringLiteral("0")});
    if (!p.waitForStarted(5000) || !p.waitForFinished(600000)) {
        out() << "  ppmscope-cli did not run to the end" << Qt::endl;
        return m;
    }
    QFile outFile(outPath);
    if (!outFile.open(QIODevice::ReadOnly)) {
        out() << "  ppmscope-cli's output could not be read back" << Qt::endl;
        return m;
    }
    const QList<QByteArray> lines = outFile.readAll().split('\n');
    std::vector<qint64> samples;
    double first = -1, last = -1;
    int index = 0;
    for (const QByteArray& line : lines) {
        if (line.isEmpty()) continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (index++ < warmup) continue;
        if (o.value(QStringLiteral("verdict")).toString() != QLatin1String("ok")) {
            ++m.notOk;
            continue;
        }
        samples.push_back(
            qint64(std::llround(o.value(QStringLiteral("reply_ms")).toDouble() * 1e6)));
        const double at = o.value(QStringLiteral("elapsed_s")).toDouble();
        if (first < 0) first = at;
        last = at;
    }
    m.wallSeconds = last - first;
    m.summary = summarize(samples, m.wallSeconds);
    m.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 && m.notOk == 0 &&
           int(samples.size()) == count;
    return m;
}

// Two decimals, for example 120000 over 80000 gives "1.50". A zero divisor gives a dash instead of
// infinity.
QString ratio(double a, double b) {
    return b > 0 ? QString::number(a / b, 'f', 2) : QStringLiteral("-");
}

} // namespace

int runCliCompare(const Options& o) {
    const int count = o.integer("n", 20000);
    const int warmup = o.integer("warmup", 200);
    const int rounds = std::max(1, o.integer("rounds", 3));
    const QString cli = o.text("cli", QStringLiteral(PPM_BENCH_CLI_BINARY));
    const QString simBinary = o.text("sim", QStringLiteral(PPM_BENCH_SIM_BINARY));

    // Declared before sim on purpose: locals are destroyed in reverse order, so on an early return
    // the simulator is ended before the folder holding its link is removed.
    QTemporaryDir dir;
    QProcess sim;
    sim.setStandardErrorFile(QProcess::nullDevice());
    sim.start(simBinary, {QStringLiteral("--baud"), QStringLiteral("0"), QStringLiteral("--link"),
                          dir.filePath(QStringLiteral("co2"))});
    // The simulator's first output line is the device path that both pollers open, so nothing can
    // be measured until it has arrived.
    if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000)) {
        out() << "cli: " << simBinary << " did not start" << Qt::endl;
        return 1;
    }
    const QString device = QString::fromLocal8Bit(sim.readLine()).trimmed();

    out() << "== Command line: read 2 registers from 0 (function 3, address 1), ppmscope-sim "
             "in its own process, pty, no pacing, no latency"
          << Qt::endl;
    out() << "   ppmscope-cli read --repeat " << count + warmup
          << " --interval 0: reply_ms as the tool stamps it (request handed to the driver to "
             "the reply's last byte read), rate over elapsed_s; libmodbus: one "
             "modbus_read_registers call, rate over the loop"
          << Qt::endl;
    // One entry per round in each vector, pushed together. The final figures are medians of the
    // rounds' own percentiles, not percentiles of all samples pooled, so one disturbed round has
    // little weight.
    std::vector<qint64> cliP50, cliP99, cliRate, peerP50, peerP99, peerRate;
    bool ok = true;
    for (int round = 1; round <= rounds; ++round) {
        CliMeasured c;
        PeerResult p;
        // Alternate which goes first, so a drift in the machine's load hits both alike.
        if (round % 2) {
            c = measureCli(cli, device, dir.path(), count, warmup);
            p = libmodbusLoop(device, 9600, count, warmup);
        } else {
            p = libmodbusLoop(device, 9600, count, warmup);
            c = measureCli(cli, device, dir.path(), count, warmup);
        }
        // Leaves before anything is pushed, so both sides keep the same number of rounds. A break
        // rather than a return lets the simulator be stopped and the earlier rounds still be
        // reported.
        if (!p.failure.isEmpty()) {
            out() << "  libmodbus: " << p.failure << Qt::endl;
            ok = false;
            break;
        }
        const Summary ps = summarize(p.samples, p.wallSeconds);
        out() << "  round " << round << "  ppmscope-cli  " << describe(c.summary) << "  not ok "
              << c.notOk << Qt::endl;
        out() << "  round " << round << "  libmodbus     " << describe(ps) << "  errors "
              << p.errors << Qt::endl;
        // Once false it stays false. A round with failed readings still enters the medians, but
        // the exit status becomes 1.
        ok = ok && c.ok && p.errors == 0;
        cliP50.push_back(c.summary.p50Ns);
        cliP99.push_back(c.summary.p99Ns);
        cliRate.push_back(qint64(c.summary.perSecond));
        peerP50.push_back(ps.p50Ns);
        peerP99.push_back(ps.p99Ns);
        peerRate.push_back(qint64(ps.perSecond));
    }
    sim.terminate();
    sim.waitForFinished(5000);
    // Empty when libmodbus failed in the first round. median would return 0 for it and the report
    // would show zeros as if measured.
    if (cliP50.empty()) return 1;
    const qint64 cp50 = median(cliP50), pp50 = median(peerP50);
    const qint64 crate = median(cliRate), prate = median(peerRate);
    out() << "median of " << cliP50.size() << " rounds:" << Qt::endl;
    out() << "  ppmscope-cli  p50 " << ms(double(cp50)) << "  p99 " << ms(double(median(cliP99)))
          << "  rate " << crate << "/s" << Qt::endl;
    out() << "  libmodbus     p50 " << ms(double(pp50)) << "  p99 " << ms(double(median(peerP99)))
          << "  rate " << prate << "/s" << Qt::endl;
    // The two ratios read in opposite directions: a p50 ratio below 1 means ppmscope-cli answered
    // faster, a throughput ratio above 1 means it got more readings per second.
    out() << "  ratio ppmscope-cli/libmodbus: p50 " << ratio(double(cp50), double(pp50))
          << "  throughput " << ratio(double(crate), double(prate)) << Qt::endl;
    return ok ? 0 : 1;
}
