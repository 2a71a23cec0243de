// Round trips of the window and of libmodbus against the virtual sensor, unpaced and
// paced like a wire.
#include "commands.h"
#include "peer.h"
#include "simthread.h"
#include "windowrig.h"

#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <mutex>

namespace {

// One stream shared by all reports here, made on first use, so that lines keep their order in a
// single buffer.
QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

SimConfig sensorConfig(int baud, int latencyMs) {
    SimConfig config;
    config.baud = baud;
    config.latencyMs = latencyMs;
    return config;
}

// The sensor's own share of each transaction: from reading a request to writing the
// last byte of its reply (latency and pacing included). Stamped in the sensor's thread.
class SensorTimes {
public:
    // The direct connections run the lambdas in the thread that emits the signal, so a stamp holds
    // no event-loop delay. A queued delivery to context_'s thread would add that delay to the
    // sensor's share. The samples are therefore written in one thread and read in another, which
    // is why every access takes the mutex.
    explicit SensorTimes(SimServer* server) {
        QObject::connect(
            server, &SimServer::requestSeen, &context_,
            [this] {
                std::lock_guard<std::mutex> lock(mutex_);
                // Only the latest request's time is kept, so a reply is paired with the request
                // before it. This holds as long as the master waits for each reply before it sends
                // again.
                requestNs_ = monotonicNs();
            },
            Qt::DirectConnection);
        QObject::connect(
            server, &SimServer::replySent, &context_,
            [this] {
                std::lock_guard<std::mutex> lock(mutex_);
                samples_.push_back(monotonicNs() - requestNs_);
            },
            Qt::DirectConnection);
    }
    // Covers every reply since the connection was made, warmup included.
    qint64 p50() {
        std::lock_guard<std::mutex> lock(mutex_);
        return median(samples_);
    }

private:
    QObject context_;
    std::mutex mutex_;
    qint64 requestNs_ = 0;
    std::vector<qint64> samples_;
};

struct Measured {
    Summary summary;
    qint64 sensorP50 = 0;
    bool ok = false;
};

// Both switches are set by the run functions before they measure, and measureWindow reads them
// instead of taking parameters.
bool showPhases = false;
bool hidden = false; // the window never shown, so never painted

// Each call builds its own sensor, stamps and window, so no state carries over between runs. The
// declaration order matters: destruction goes backwards, so the window goes first, then the
// stamps, and the sensor they both use last. An early return gives an empty Measured whose ok is
// false.
Measured measureWindow(int baud, int latencyMs, int count, int warmup, const QString& label) {
    SimThread sim(sensorConfig(baud, latencyMs));
    QString error;
    if (!sim.start(&error)) {
        out() << label << ": the virtual sensor did not start: " << error << Qt::endl;
        return {};
    }
    SensorTimes sensor(sim.server());
    WindowRig rig;
    if (!rig.open(sim.devicePath(), baud, &error, !hidden)) {
        out() << label << ": " << error << Qt::endl;
        return {};
    }
    const LoopResult r = clickOnceLoop(rig, count, warmup, sim.server());
    const Summary s = summarize(r.samples, r.wallSeconds);
    // The three counts at the end stand side by side to show where a lost transaction vanished:
    // between port and sensor, or between the sensor's reading and its reply.
    out() << label << "  " << describe(s) << "  lost " << r.lost << "  not decoded " << r.wrong
          << "  other events " << r.otherEvents << "  (frames sent " << rig.serial().framesSent
          << ", sensor saw " << sim.server()->requestsSeen() << ", replied "
          << sim.server()->repliesSent() << ")" << Qt::endl;
    if (!r.failure.isEmpty()) out() << label << ": stopped: " << r.failure << Qt::endl;
    if (showPhases && !r.phases.clickToSend.empty()) {
        const Phases& p = r.phases;
        out() << "    split of " << p.clickToSend.size() << " transactions:" << Qt::endl;
        // Sorts a copy, as percentile is given sorted values. Each phase is ranked on its own, so
        // the p50s of the five phases need not add up to the p50 of the whole round trip; a slow
        // send and a slow decode may belong to different transactions.
        auto phase = [](const char* name, const std::vector<qint64>& v) {
            std::vector<qint64> sorted = v;
            std::sort(sorted.begin(), sorted.end());
            double mean = 0;
            for (const qint64 x : v)
                mean += double(x) / double(v.size());
            out() << QStringLiteral("    %1 p50 %2  p99 %3  mean %4")
                         .arg(QLatin1String(name), -34)
                         .arg(ms(percentile(sorted, 0.5)), ms(percentile(sorted, 0.99)), ms(mean))
                  << Qt::endl;
        };
        phase("click -> frame handed to the port", p.clickToSend);
        phase("handed -> sensor read the request", p.sendToRequest);
        phase("sensor read -> reply written", p.requestToReply);
        phase("reply written -> OnComm reads it", p.replyToInput);
        phase("OnComm reads -> decoded", p.inputToDecoded);
    }
    // A single lost or undecoded reply makes the run fail, however good its times; other events
    // are printed but do not count against it.
    return {s, sensor.p50(), r.failure.isEmpty() && r.lost == 0 && r.wrong == 0};
}

// The counterpart of measureWindow on the same kind of sensor, but a sample here spans just the
// library call, with no window or click in it. Failed reads give no sample, yet one is enough to
// clear ok, even during warmup.
Measured measurePeer(int baud, int latencyMs, int count, int warmup, const QString& label) {
    SimThread sim(sensorConfig(baud, latencyMs));
    QString error;
    if (!sim.start(&error)) {
        out() << label << ": the virtual sensor did not start: " << error << Qt::endl;
        return {};
    }
    SensorTimes sensor(sim.server());
    const PeerResult r = libmodbusLoop(sim.devicePath(), baud, count, warmup);
    if (!r.failure.isEmpty()) {
        out() << label << ": " << r.failure << Qt::endl;
        return {};
    }
    const Summary s = summarize(r.samples, r.wallSeconds);
    out() << label << "  " << describe(s) << "  errors " << r.errors
          << (r.firstError.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(r.firstError))
          << "  (sensor saw " << sim.server()->requestsSeen() << ", replied "
          << sim.server()->repliesSent() << ")" << Qt::endl;
    return {s, sensor.p50(), r.errors == 0};
}

// Gives a/b to three decimals, so 80 against 100 is "0.800"; a zero divisor, as from a run without
// figures, gives "-".
QString ratio(double a, double b) {
    return b > 0 ? QString::number(a / b, 'f', 3) : QStringLiteral("-");
}

} // namespace

int runRoundtrip(const Options& o) {
    showPhases = true;
    hidden = o.has("hidden");
    const Measured m = measureWindow(o.integer("baud", 0), o.integer("latency-ms", 0),
                                     o.integer("n", 10000), o.integer("warmup", 200),
                                     hidden ? QStringLiteral("ppmscope (window hidden)")
                                            : QStringLiteral("ppmscope "));
    return m.ok ? 0 : 1;
}

// Without libmodbus this prints the reason and returns 1, since measurePeer then hands back an
// empty result.
int runPeer(const Options& o) {
    const Measured m =
        measurePeer(o.integer("baud", 0), o.integer("latency-ms", 0), o.integer("n", 10000),
                    o.integer("warmup", 200), QStringLiteral("libmodbus"));
    return m.ok ? 0 : 1;
}

int runCompare(const Options& o) {
    const int count = o.integer("n", 10000);
    const int warmup = o.integer("warmup", 200);
    // At least one round, so the medians below have a value to work on.
    const int rounds = std::max(1, o.integer("rounds", 3));
    showPhases = o.has("phases");
    out() << "== Round trip: read 2 registers from 0 (function 3, address 1), virtual sensor in "
             "its own thread, pty, no pacing, no latency"
          << Qt::endl;
    out() << "   ppmscope: click on \"单次\" to the reply decoded into txtValue_0; "
             "libmodbus: one modbus_read_registers call"
          << Qt::endl;
    std::vector<qint64> windowP50, peerP50, windowRate, peerRate, windowP99, peerP99;
    bool ok = true;
    for (int round = 1; round <= rounds; ++round) {
        // Alternate which goes first, so a drift in the machine's load hits both alike.
        Measured w, p;
        const QString suffix = QStringLiteral(" [round %1]").arg(round);
        if (round % 2) {
            w = measureWindow(0, 0, count, warmup, QStringLiteral("ppmscope ") + suffix);
            p = measurePeer(0, 0, count, warmup, QStringLiteral("libmodbus") + suffix);
        } else {
            p = measurePeer(0, 0, count, warmup, QStringLiteral("libmodbus") + suffix);
            w = measureWindow(0, 0, count, warmup, QStringLiteral("ppmscope ") + suffix);
        }
        // A failed round marks the whole comparison as failed, but the remaining rounds still run
        // and are printed.
        ok = ok && w.ok && p.ok;
        windowP50.push_back(w.summary.p50Ns);
        peerP50.push_back(p.summary.p50Ns);
        windowP99.push_back(w.summary.p99Ns);
        peerP99.push_back(p.summary.p99Ns);
        // Rates are cut to whole transactions a second, to go through the same integer median as
        // the times.
        windowRate.push_back(qint64(w.summary.perSecond));
        peerRate.push_back(qint64(p.summary.perSecond));
    }
    // Each figure gets its own median over the rounds, so the p50 and p99 printed on one line may
    // come from different rounds.
    const qint64 wp50 = median(windowP50), pp50 = median(peerP50);
    const qint64 wrate = median(windowRate), prate = median(peerRate);
    out() << "median of " << rounds << " rounds:" << Qt::endl;
    out() << "  ppmscope   p50 " << ms(wp50) << "  p99 " << ms(median(windowP99)) << "  rate "
          << wrate << "/s" << Qt::endl;
    out() << "  libmodbus  p50 " << ms(pp50) << "  p99 " << ms(median(peerP99)) << "  rate "
          << prate << "/s" << Qt::endl;
    // The two ratios read in opposite directions: below 1 is better for ppmscope in p50, above 1
    // in throughput.
    out() << "  ratio ppmscope/libmodbus: p50 " << ratio(double(wp50), double(pp50))
          << "  throughput " << ratio(double(wrate), double(prate)) << Qt::endl;
    return ok ? 0 : 1;
}

int runWire(const Options& o) {
    const int count = o.integer("n", 300);
    const int warmup = o.integer("warmup", 20);
    const bool withPeer = !o.has("no-peer");
    showPhases = o.has("phases");
    out() << "== Against the wire: the sensor writes each reply byte once its 10 bits would "
             "have gone out at the baud rate, after its latency;"
          << Qt::endl
          << "   the pty itself has no baud rate, so the 8-byte request arrives at once."
          << Qt::endl
          << "   floor = 9 reply bytes x 10 / baud + latency: the least this rig allows" << Qt::endl
          << "   limit = (8 + 9) bytes x 10 / baud + latency: the least a real line allows"
          << Qt::endl
          << "   sensor = the sensor's own p50, request read to last reply byte written (its "
             "pacing overshoots the floor)"
          << Qt::endl
          << "   share = p50 - sensor: what the master side adds; on a real line p50/limit would "
             "be (limit + share) / limit"
          << Qt::endl;
    bool ok = true;
    for (const int baud : {9600, 19200}) {
        for (const int latency : {0, 5}) {
            // In nanoseconds: at 9600 baud without latency the floor is 90 bits / 9600 = 9.375 ms
            // and the limit 170 bits / 9600 = 17.708 ms; a latency of 5 ms adds 5 to both. The
            // factor 1e9 comes before the division, which makes it a floating-point one.
            const double floorNs = 9 * 10 * 1e9 / baud + latency * 1e6;
            const double wireNs = 17 * 10 * 1e9 / baud + latency * 1e6;
            const QString setting = QStringLiteral("%1 baud, latency %2 ms").arg(baud).arg(latency);
            out() << setting << ": floor " << ms(floorNs) << ", limit " << ms(wireNs) << Qt::endl;
            auto report = [&](const QString& who, const Measured& m) {
                if (!m.summary.count) return;
                const double p50 = double(m.summary.p50Ns);
                // The difference of two medians, not the median of differences. With a p50 of 9.9
                // ms and a sensor p50 of 9.6 ms the share is 0.3 ms, and (17.708 + 0.3) / 17.708
                // gives 1.017 at 9600 baud.
                const double share = p50 - double(m.sensorP50);
                out() << "  " << who << " p50/floor " << ratio(p50, floorNs) << "  sensor "
                      << ms(double(m.sensorP50)) << " (x" << ratio(double(m.sensorP50), floorNs)
                      << " floor)  share " << ms(share) << "  (limit + share)/limit "
                      << ratio(wireNs + share, wireNs) << Qt::endl;
            };
            const Measured w =
                measureWindow(baud, latency, count, warmup, QStringLiteral("  ppmscope "));
            report(QStringLiteral("ppmscope "), w);
            ok = ok && w.ok;
            // Here a build without libmodbus just leaves the peer's lines out and the status
            // untouched, unlike runPeer and runCompare, which call measurePeer regardless.
            if (withPeer && peerAvailable()) {
                const Measured p =
                    measurePeer(baud, latency, count, warmup, QStringLiteral("  libmodbus"));
                report(QStringLiteral("libmodbus"), p);
                ok = ok && p.ok;
            }
        }
    }
    return ok ? 0 : 1;
}
