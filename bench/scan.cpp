// The bus scan (BusScan on a QtSerialControl) of addresses 1-35 at four rates against three
// virtual sensors that each answer only at their own rate: its wall time against the least the
// timeouts allow (every silent try waits its whole timeout, every answered one its reply), and
// the same scan made by libmodbus with the same timeouts on the same line, as a peer.
#include "busscan.h"
#include "commands.h"
#include "line.h"
#include "portmap.h"
#include "qtserialcontrol.h"
#include "simthread.h"
#include "transactionfeed.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTextStream>
#include <algorithm>
#include <memory>

#ifdef PPM_BENCH_HAVE_LIBMODBUS
#include <modbus.h>
#endif

namespace {

QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

struct ScanRun {
    double wallMs = 0;
    double leastMs = 0; // silent tries x their timeout + the answered tries' reply times
    int answers = 0;
    int tries = 0;
    QString failure;
};

ScanRun ppmscopeScan(const QString& device, const ScanPlan& plan) {
    ScanRun run;
    auto map = std::make_shared<PortMap>([] { return QStringList(); });
    map->setOverride(1, device);
    QtSerialControl serial(map);
    if (!serial.setCommPort(1) || !serial.setSettings(QStringLiteral("9600,N,8,1")) ||
        !serial.setPortOpen(true)) {
        run.failure = QStringLiteral("cannot open %1").arg(device);
        return run;
    }
    Line line(&serial);
    BusScan scan(&line);
    QEventLoop loop;
    QObject::connect(&scan, &BusScan::finished, &loop, &QEventLoop::quit);
    const qint64 start = monotonicNs();
    scan.start(plan);
    loop.exec();
    run.wallMs = double(monotonicNs() - start) / 1e6;
    run.tries = scan.triesDone();
    for (qint32 baud : plan.bauds)
        run.leastMs += double(derivedScanTimeoutMs(baud)) * (plan.toAddress - plan.fromAddress + 1);
    for (const ScanFinding& f : scan.findings()) {
        ++run.answers;
        run.leastMs -= derivedScanTimeoutMs(f.baud) - f.replyMs;
    }
    serial.setPortOpen(false);
    return run;
}

#ifdef PPM_BENCH_HAVE_LIBMODBUS
// One context per rate, as a libmodbus tool must (the rate is fixed at modbus_new_rtu). Note:
// libmodbus 3.1.6 knows no 14400 and opens the line at 9600 instead.
ScanRun libmodbusScan(const QString& device, const ScanPlan& plan) {
    ScanRun run;
    const qint64 start = monotonicNs();
    for (qint32 baud : plan.bauds) {
        const int timeout = derivedScanTimeoutMs(baud);
        modbus_t* ctx = modbus_new_rtu(device.toLocal8Bit().constData(), baud, 'N', 8, 1);
        if (!ctx || modbus_connect(ctx) != 0) {
            run.failure = QStringLiteral("libmodbus cannot open %1 at %2").arg(device).arg(baud);
            if (ctx) modbus_free(ctx);
            return run;
        }
        modbus_set_response_timeout(ctx, 0, uint32_t(timeout) * 1000);
        uint16_t registers[2] = {};
        for (int address = plan.fromAddress; address <= plan.toAddress; ++address) {
            modbus_set_slave(ctx, address);
            const qint64 before = monotonicNs();
            const int read = modbus_read_registers(ctx, 0, 2, registers);
            const double ms = double(monotonicNs() - before) / 1e6;
            ++run.tries;
            if (read == 2) {
                ++run.answers;
                run.leastMs += ms;
            } else {
                run.leastMs += timeout;
            }
        }
        modbus_close(ctx);
        modbus_free(ctx);
    }
    run.wallMs = double(monotonicNs() - start) / 1e6;
    return run;
}
#endif

QString line(const QString& who, const ScanRun& r) {
    return QStringLiteral("%1  wall %2 ms  least %3 ms  wall/least %4  answers %5 of %6 tries")
        .arg(who, -9)
        .arg(r.wallMs, 8, 'f', 1)
        .arg(r.leastMs, 8, 'f', 1)
        .arg(r.wallMs / r.leastMs, 6, 'f', 3)
        .arg(r.answers)
        .arg(r.tries);
}

double medianOf(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

} // namespace

int runScan(const Options& options) {
    const int rounds = options.integer(QStringLiteral("rounds"), 3);
    SimConfig config;
    config.baud = 9600;
    config.baudGate = true;
    config.sensors = {{3, -1, 0}, {7, -1, 0}, {12, 19200, 0}};
    SimThread sim(config);
    QString error;
    if (!sim.start(&error)) {
        out() << "scan: the virtual sensors did not start: " << error << Qt::endl;
        return 1;
    }
    const ScanPlan plan; // 1..35 at 4800, 9600, 14400, 19200, timeouts derived from the rate
    QStringList timeouts;
    for (qint32 baud : plan.bauds)
        timeouts << QStringLiteral("%1 ms at %2").arg(derivedScanTimeoutMs(baud)).arg(baud);
    out() << "== Bus scan: addresses 1-35 at 4800, 9600, 14400, 19200 baud; sensors 3 and 7 at "
             "9600, 12 at 19200, paced, each deaf at other rates; timeouts "
          << timeouts.join(QStringLiteral(", ")) << "; " << rounds << " rounds" << Qt::endl;

    int status = 0;
    QList<double> oursRatio, peerRatio, oursWall, peerWall;
    for (int round = 0; round < rounds; ++round) {
        const ScanRun ours = ppmscopeScan(sim.devicePath(), plan);
        if (!ours.failure.isEmpty()) {
            out() << "scan: " << ours.failure << Qt::endl;
            return 1;
        }
        out() << "round " << round + 1 << "  " << line(QStringLiteral("ppmscope"), ours)
              << Qt::endl;
        if (ours.answers != 3) status = 1; // a lost or extra answer: the figures are not valid
        oursRatio << ours.wallMs / ours.leastMs;
        oursWall << ours.wallMs;
#ifdef PPM_BENCH_HAVE_LIBMODBUS
        const ScanRun peer = libmodbusScan(sim.devicePath(), plan);
        if (!peer.failure.isEmpty()) {
            out() << "scan: " << peer.failure << Qt::endl;
            return 1;
        }
        out() << "round " << round + 1 << "  " << line(QStringLiteral("libmodbus"), peer)
              << Qt::endl;
        peerRatio << peer.wallMs / peer.leastMs;
        peerWall << peer.wallMs;
#endif
    }
    out() << "median wall/least: ppmscope " << QString::number(medianOf(oursRatio), 'f', 3);
    if (!peerRatio.isEmpty())
        out() << ", libmodbus " << QString::number(medianOf(peerRatio), 'f', 3)
              << "; median wall ppmscope/libmodbus "
              << QString::number(medianOf(oursWall) / medianOf(peerWall), 'f', 3);
    out() << Qt::endl;
    return status;
}
