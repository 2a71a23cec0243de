// The bus scan (BusScan on a QtSerialControl) of addresses 1-35 at four rates against three
// virtual sensors that each answer only at their own rate: its wall time against its bound
// (every try its timeout and the late guard after it, tries x (timeout + guard), as msLeft()
// says at the start) and against the least the waits allow (a silent try its timeout and the
// guard, an answered one its reply and the listening for a second answer), and the same scan
// made by libmodbus with the same timeouts and the same waits on the same line, as a peer.
#include "busscan.h"
#include "commands.h"
#include "line.h"
#include "linerate.h"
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
    double boundMs = 0; // every try its timeout + the guard after it
    double leastMs = 0; // silent tries: timeout + guard; answered: reply + second-answer listening
    int answers = 0;
    int tries = 0;
    QString failure;
};

ScanRun ppmscopeScan(const QString& device, const ScanPlan& plan) {
    ScanRun run;
    auto map = std::make_shared<PortMap>([] { return QStringList(); });
    map->setOverride(1, device);
    QtSerialControl serial(map);
    if (!serial.setTarget(QStringLiteral("COM1")) ||
        !serial.setSettings(QStringLiteral("9600,N,8,1")) || !serial.setPortOpen(true)) {
        run.failure = QStringLiteral("cannot open %1").arg(device);
        return run;
    }
    Line line(&serial);
    BusScan scan(&line);
    QEventLoop loop;
    QObject::connect(&scan, &BusScan::finished, &loop, &QEventLoop::quit);
    const qint64 start = monotonicNs();
    scan.start(plan);
    // What the scan promises at its start: the guard is the line's default, each try's timeout.
    run.boundMs = double(scan.msLeft());
    loop.exec();
    run.wallMs = double(monotonicNs() - start) / 1e6;
    run.tries = scan.triesDone();
    run.leastMs = run.boundMs;
    for (const ScanFinding& f : scan.findings()) {
        ++run.answers;
        // Answered: its reply, then listened to for its timeout, instead of timeout + guard.
        run.leastMs -= derivedScanTimeoutMs(f.baud) - f.replyMs;
    }
    serial.setPortOpen(false);
    return run;
}

#ifdef PPM_BENCH_HAVE_LIBMODBUS
// One context per rate, as a libmodbus tool must (the rate is fixed at modbus_new_rtu). The same
// waits as ours, so that like is compared with like:
// - after a timeout, MODBUS_ERROR_RECOVERY_LINK: libmodbus sleeps one response timeout and
//   flushes the line (_sleep_response_timeout, modbus_flush), as our late guard waits one
//   timeout of silence;
// - after an answer, it listens for a second one for the timeout (modbus_receive_confirmation,
//   its recovery off for that wait, else a silent wait would sleep once more), as each of our
//   tries does (secondAnswerMs).
// libmodbus 3.1.6 knows no 14400 and opens the line at 9600 instead: the rate is put right on
// its descriptor afterwards (termios2), so its tries at 14400 are at 14400 as ours are.
ScanRun libmodbusScan(const QString& device, const ScanPlan& plan) {
    ScanRun run;
    const qint64 start = monotonicNs();
    for (qint32 baud : plan.bauds) {
        const int timeout = derivedScanTimeoutMs(baud);
        modbus_t* ctx = modbus_new_rtu(device.toLocal8Bit().constData(), baud, 'N', 8, 1);
        if (!ctx || modbus_connect(ctx) != 0 || !setExactLineSpeed(modbus_get_socket(ctx), baud)) {
            run.failure = QStringLiteral("libmodbus cannot open %1 at %2").arg(device).arg(baud);
            if (ctx) modbus_free(ctx);
            return run;
        }
        modbus_set_response_timeout(ctx, 0, uint32_t(timeout) * 1000);
        uint16_t registers[2] = {};
        uint8_t second[MODBUS_RTU_MAX_ADU_LENGTH];
        for (int address = plan.fromAddress; address <= plan.toAddress; ++address) {
            modbus_set_slave(ctx, address);
            modbus_set_error_recovery(ctx, MODBUS_ERROR_RECOVERY_LINK);
            const qint64 before = monotonicNs();
            const int read = modbus_read_registers(ctx, 0, 2, registers);
            const double ms = double(monotonicNs() - before) / 1e6;
            ++run.tries;
            run.boundMs += 2.0 * timeout;
            if (read == 2) {
                ++run.answers;
                run.leastMs += ms + timeout;
                modbus_set_error_recovery(ctx, MODBUS_ERROR_RECOVERY_NONE);
                if (modbus_receive_confirmation(ctx, second) > 0) ++run.answers;
            } else {
                run.leastMs += 2.0 * timeout;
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
    return QStringLiteral("%1  wall %2 ms  bound %3 ms  wall/bound %4  least %5 ms  wall/least %6"
                          "  answers %7 of %8 tries")
        .arg(who, -9)
        .arg(r.wallMs, 8, 'f', 1)
        .arg(r.boundMs, 8, 'f', 1)
        .arg(r.wallMs / r.boundMs, 6, 'f', 3)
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
    QList<double> oursRatio, peerRatio, oursWall, peerWall, oursBound;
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
        oursBound << ours.wallMs / ours.boundMs;
        oursWall << ours.wallMs;
#ifdef PPM_BENCH_HAVE_LIBMODBUS
        const ScanRun peer = libmodbusScan(sim.devicePath(), plan);
        if (!peer.failure.isEmpty()) {
            out() << "scan: " << peer.failure << Qt::endl;
            return 1;
        }
        out() << "round " << round + 1 << "  " << line(QStringLiteral("libmodbus"), peer)
              << Qt::endl;
        if (peer.answers != 3) status = 1;
        peerRatio << peer.wallMs / peer.leastMs;
        peerWall << peer.wallMs;
#endif
    }
    out() << "median wall/bound: ppmscope " << QString::number(medianOf(oursBound), 'f', 3)
          << "; median wall/least: ppmscope " << QString::number(medianOf(oursRatio), 'f', 3);
    if (!peerRatio.isEmpty())
        out() << ", libmodbus " << QString::number(medianOf(peerRatio), 'f', 3)
              << "; median wall ppmscope/libmodbus "
              << QString::number(medianOf(oursWall) / medianOf(peerWall), 'f', 3);
    out() << Qt::endl;
    return status;
}
