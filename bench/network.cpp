// The default query's round trip through the transaction engine on four lines to one virtual
// sensor, in one run: its pseudo-terminal opened directly, the simulator's own TCP bridge
// (ppmscope-sim --tcp), and ser2net on loopback in raw and in RFC 2217 mode in front of the
// same pseudo-terminal. Figures are per line and as ratios to the direct line.
#include "commands.h"
#include "judge.h"
#include "line.h"
#include "measure.h"
#include "portmap.h"
#include "routedserialcontrol.h"
#include "simtcpbridge.h"
#include "simthread.h"
#include "transactionfeed.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <functional>
#include <map>
#include <memory>

namespace {

const QByteArray kRead = withCrc(QByteArray::fromHex("010300000002"));

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

struct LineRun {
    std::vector<qint64> wireNs;  // request handed to the line -> last reply byte read
    std::vector<qint64> roundNs; // submit -> the engine's verdict
    double wallSeconds = 0;
    int failed = 0;
};

// n + warmup back-to-back reads on the line the port maps to; false when it would not open.
bool measure(const QString& target, int n, int warmup, LineRun& out) {
    auto map = std::make_shared<PortMap>([] { return QStringList(); });
    map->setOverride(1, target);
    RoutedSerialControl serial(map);
    if (!serial.setTarget(QStringLiteral("COM1"))) return false;
    // ser2net gives the device back a little after the previous client left, and turns a
    // client away until then: try again for a while.
    bool open = false;
    for (int attempt = 0; attempt < 50 && !open; ++attempt) {
        if (attempt > 0) waitUntil([] { return false; }, 100);
        open = serial.setPortOpen(true) && waitUntil([&] { return !serial.connecting(); }, 5000) &&
               serial.portOpen().value_or(false);
    }
    if (!open) return false;
    Line engine(&serial);
    TransactionFeed& feed = engine.feed();
    int done = 0;
    qint64 submittedAt = 0;
    qint64 firstAt = 0;
    QObject::connect(&engine, &Line::completed, [&](quint64, const Transaction& t, int) {
        const qint64 now = monotonicNs();
        ++done;
        if (done > warmup) {
            if (t.reading.verdict != Verdict::Ok) {
                ++out.failed;
            } else {
                out.roundNs.push_back(now - submittedAt);
                out.wireNs.push_back(t.reading.replyMicros() * 1000);
            }
        }
        if (done == warmup) firstAt = now;
        if (done == n + warmup) {
            out.wallSeconds += double(now - firstAt) / 1e9;
            return;
        }
        submittedAt = monotonicNs();
        engine.submit(kRead);
    });
    submittedAt = monotonicNs();
    if (warmup == 0) firstAt = submittedAt;
    engine.submit(kRead);
    const bool finished = waitUntil([&] { return done >= n + warmup; }, 600000);
    serial.setPortOpen(false);
    return finished;
}

QString ser2netBinary() {
    QString found = QStandardPaths::findExecutable(QStringLiteral("ser2net"));
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(QStringLiteral("ser2net"),
                                               {"/usr/sbin", "/sbin", "/usr/local/sbin"});
    return found;
}

} // namespace

int runNetwork(const Options& options) {
    const int n = options.integer("n", 1000);
    const int warmup = options.integer("warmup", 50);
    const int rounds = options.integer("rounds", 3);
    QTextStream out(stdout);

    SimConfig config;
    config.baud = options.integer("baud", 0);
    SimThread sim(config);
    QString why;
    if (!sim.start(&why)) {
        out << "network: cannot start the virtual sensor: " << why << '\n';
        return 1;
    }
    const QString device = sim.server()->slavePath();

    // ser2net on loopback, one process per line measured, started before and stopped after it,
    // so the device is never held by two of its connections at once.
    QTemporaryDir dir;
    const QString binary = ser2netBinary();
    std::unique_ptr<QProcess> ser2net;
    auto startSer2net = [&](bool rfc2217) -> QString {
        const quint16 port = freePort();
        QFile yaml(dir.filePath("ser2net.yaml"));
        yaml.open(QIODevice::WriteOnly);
        yaml.write(QStringLiteral("connection: &line\n  accepter: %1tcp,127.0.0.1,%2\n"
                                  "  connector: serialdev,%3,9600n81,local\n")
                       .arg(rfc2217 ? QStringLiteral("telnet(rfc2217),") : QString())
                       .arg(port)
                       .arg(device)
                       .toUtf8());
        yaml.close();
        ser2net = std::make_unique<QProcess>();
        ser2net->setStandardOutputFile(QProcess::nullDevice());
        ser2net->setStandardErrorFile(QProcess::nullDevice());
        ser2net->start(binary, {"-n", "-u", "-c", yaml.fileName(), "-P", dir.filePath("pid")});
        if (!ser2net->waitForStarted()) return QString();
        // Ready once its port is bound.
        waitUntil(
            [&] {
                QTcpServer taken;
                return !taken.listen(QHostAddress::LocalHost, port);
            },
            5000);
        return QStringLiteral("%1://127.0.0.1:%2")
            .arg(rfc2217 ? QStringLiteral("rfc2217") : QStringLiteral("tcp"))
            .arg(port);
    };
    auto stopSer2net = [&] {
        if (!ser2net) return;
        ser2net->terminate();
        ser2net->waitForFinished(3000);
        ser2net.reset();
    };
    if (binary.isEmpty())
        out << "network: ser2net not installed; only the direct and bridged lines\n";

    struct Line {
        QString name;
        std::function<QString()> open; // the port string; empty: skip
        std::function<void()> close;
    };
    std::unique_ptr<SimTcpBridge> bridge;
    QList<Line> lines = {
        {"pty direct", [&] { return device; }, [] {}},
        {"sim --tcp bridge",
         [&] {
             bridge = std::make_unique<SimTcpBridge>();
             return bridge->start(0, device) ? bridge->url() : QString();
         },
         [&] { bridge.reset(); }},
    };
    if (!binary.isEmpty()) {
        lines.append({"ser2net raw", [&] { return startSer2net(false); }, stopSer2net});
        lines.append({"ser2net RFC 2217", [&] { return startSer2net(true); }, stopSer2net});
    }

    std::map<QString, LineRun> runs;
    int status = 0;
    for (int round = 0; round < rounds; ++round) {
        // Alternate the order, so no line always runs on a warmer machine.
        QList<Line> order = lines;
        if (round % 2) std::reverse(order.begin(), order.end());
        for (const Line& line : order) {
            const QString target = line.open();
            if (target.isEmpty() || !measure(target, n, warmup, runs[line.name])) {
                out << "network: " << line.name << ": the line would not open or stalled\n";
                status = 1;
            }
            line.close();
        }
    }
    stopSer2net();

    out << "round trip of the default query, " << n << " x " << rounds << " per line, sensor "
        << (config.baud > 0 ? QStringLiteral("paced at %1 baud").arg(config.baud)
                            : QStringLiteral("unpaced"))
        << '\n';
    const auto direct = runs.find(QStringLiteral("pty direct"));
    const qint64 directP50 = direct != runs.end() ? summarize(direct->second.roundNs, 1).p50Ns : 0;
    for (const Line& line : lines) {
        const LineRun& run = runs[line.name];
        const Summary round = summarize(run.roundNs, run.wallSeconds);
        const Summary wire = summarize(run.wireNs, run.wallSeconds);
        out << QStringLiteral("  %1  %2  wire p50 %3  failed %4  p50 x%5\n")
                   .arg(line.name, -17)
                   .arg(describe(round), ms(double(wire.p50Ns)))
                   .arg(run.failed)
                   .arg(directP50 > 0 ? double(round.p50Ns) / double(directP50) : 0.0, 0, 'f', 1);
    }
    return status;
}
