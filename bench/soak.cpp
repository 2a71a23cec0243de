// "循环" against ppmscope-sim in a process of its own, so that the CPU time and memory
// read here are the tool's alone.
#include "commands.h"
#include "peer.h"
#include "transactionfeed.h"
#include "windowrig.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <unistd.h>

// Under `valgrind --tool=callgrind --instr-atstart=no` the soak counts the instructions of its
// polling alone: a figure the machine's load does not move. Without valgrind these do nothing.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define PPM_COUNT_INSTRUCTIONS(on)                                                                 \
    do {                                                                                           \
        if (on)                                                                                    \
            CALLGRIND_START_INSTRUMENTATION;                                                       \
        else                                                                                       \
            CALLGRIND_STOP_INSTRUMENTATION;                                                        \
    } while (false)
#else
#define PPM_COUNT_INSTRUCTIONS(on) (void)(on)
#endif

namespace {

// utime + stime of another process, in seconds; -1 when unreadable.
double processCpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name, which is in parentheses and may hold blanks.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) return -1;
    const double ticks = double(sysconf(_SC_CLK_TCK));
    return (fields[11].toDouble() + fields[12].toDouble()) / ticks;
}

// Counts paint events per widget (object name, or class where it has none): which widgets
// the poll repaints, and how often.
class PaintCensus : public QObject {
public:
    QMap<QString, long> paints;

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            const QString name = o->objectName();
            ++paints[name.isEmpty() ? QString::fromLatin1(o->metaObject()->className()) +
                                          QStringLiteral(" in ") +
                                          (o->parent() ? o->parent()->objectName() : QString())
                                    : name];
        }
        return false;
    }
};

int runPeerSoak(QTextStream& out, QProcess& sim, const QString& device, int baud, int intervalMs,
                int seconds) {
    out << "== Soak, libmodbus peer: a read every " << intervalMs << " ms at " << baud
        << " baud for " << seconds << " s" << Qt::endl;
    const CpuUse useStart = cpuUse();
    PPM_COUNT_INSTRUCTIONS(true);
    const PeerResult peer = libmodbusPaced(device, baud, intervalMs, seconds);
    PPM_COUNT_INSTRUCTIONS(false);
    const CpuUse used = cpuUse() - useStart;
    const double cpu = used.userSeconds + used.systemSeconds;
    sim.terminate();
    sim.waitForFinished(5000);
    if (!peer.failure.isEmpty()) {
        out << "soak: " << peer.failure << Qt::endl;
        return 1;
    }
    out << "reads ok            " << peer.samples.size() << ", failed " << peer.errors
        << (peer.firstError.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(peer.firstError))
        << Qt::endl;
    out << "CPU (peer process)  " << QString::number(cpu, 'f', 2) << " s in "
        << QString::number(peer.wallSeconds, 'f', 1)
        << " s = " << QString::number(cpu / peer.wallSeconds * 100, 'f', 2) << " % of one core"
        << Qt::endl;
    out << "  " << describeUse(used, long(peer.samples.size()) + peer.errors) << Qt::endl;
    return peer.errors == 0 ? 0 : 1;
}

} // namespace

int runSoak(const Options& o) {
    QTextStream out(stdout);
    const int seconds = std::max(1, o.integer("seconds", 600));
    const int intervalMs = o.integer("interval-ms", 50);
    const int baud = o.integer("baud", 19200);
    const QString simBinary = o.text("sim", QStringLiteral(PPM_BENCH_SIM_BINARY));

    QTemporaryDir dir;
    QProcess sim;
    sim.setStandardErrorFile(QProcess::nullDevice()); // its banner only
    const int latencyMs = o.integer("latency-ms", 0);
    sim.start(simBinary, {QStringLiteral("--baud"), QString::number(baud),
                          QStringLiteral("--latency-ms"), QString::number(latencyMs),
                          QStringLiteral("--link"), dir.filePath(QStringLiteral("co2"))});
    if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000)) {
        out << "soak: " << simBinary << " did not start" << Qt::endl;
        return 1;
    }
    const QString device = QString::fromLocal8Bit(sim.readLine()).trimmed();
    // --peer: libmodbus polling the same sensor at the same period, no window: the floor a
    // poller pays on this machine for the line alone, the yardstick for the figures below.
    if (o.has("peer")) return runPeerSoak(out, sim, device, baud, intervalMs, seconds);

    WindowRig rig;
    QString error;
    // --hidden: the window is never shown, so nothing is painted; tells painting's share.
    const bool hidden = o.has("hidden");
    // --main-window: the area inside the main window with its bars, as the program shows it;
    // --monitor: and the traffic monitor open.
    const bool monitor = o.has("monitor");
    if (o.has("main-window") || monitor) rig.useMainWindow(monitor);
    if (!rig.open(device, baud, &error, !hidden)) {
        out << "soak: " << error << Qt::endl;
        return 1;
    }
    CountingSerialControl& serial = rig.serial();
    Ui::frmMain& w = rig.widgets();
    w.txtTimerSet->setText(QString::number(intervalMs));

    long ticks = 0;
    long decoded = 0;
    long wrong = 0;
    long otherEvents = 0;
    const int stallMs = o.integer("stall-ms", 0);
    const int stallEvery = o.integer("stall-every", 20);
    QStringList oddities; // the first replies that did not decode as expected
    // Gaps between consecutive frames: a starved window thread shows here.
    qint64 previousSendNs = 0;
    qint64 longestGapNs = 0;
    long framesSeen = 0;
    std::vector<qint64> latencies;
    latencies.reserve(std::size_t(seconds) * 1000 / std::max(1, intervalMs) * 2 + 1000);
    QObject context;
    // Both made after connectHandlers: they see a tick or a reply after the window has.
    QObject::connect(&rig.window().timer2(), &QTimer::timeout, &context, [&] {
        ++ticks;
        if (serial.framesSent == framesSeen) return;
        framesSeen = serial.framesSent;
        if (previousSendNs)
            longestGapNs = std::max(longestGapNs, serial.lastSendNs - previousSendNs);
        previousSendNs = serial.lastSendNs;
        // A window thread held up past the next tick, as a busy desktop may do: the reply
        // arrives while the thread is away.
        if (stallMs > 0 && stallEvery > 0 && ticks % stallEvery == 0) ::usleep(stallMs * 1000);
    });
    // Every transaction as the window judged it: a reply taken up without a receive event
    // (an overdue tick) counts too.
    QMap<QString, long> verdicts;
    long judgedOk = 0;
    QObject::connect(&rig.window().feed(), &TransactionFeed::finished, &context,
                     [&](const Transaction& t) {
                         ++verdicts[verdictKey(t.reading.verdict)];
                         if (t.reading.ok()) ++judgedOk;
                     });
    // The window's receive events are its own control's (MSComm1), not the transport's.
    SerialControl* windowControl = rig.window().form().MSComm1;
    QObject::connect(windowControl, &SerialControl::onComm, &context, [&, windowControl] {
        const qint64 now = monotonicNs();
        if (windowControl->commEvent().value_or(0) != CommEventCode::Receive) {
            ++otherEvents;
            return;
        }
        if (rig.replyDecoded()) {
            ++decoded;
            latencies.push_back(now - serial.lastSendNs);
        } else if (++wrong <= 10) {
            oddities << QStringLiteral("frame %1, %2 after it went out: the log shows \"%3\", "
                                       "txtValue_0 \"%4\"")
                            .arg(serial.framesSent)
                            .arg(ms(double(now - serial.lastSendNs)),
                                 rig.window().form().ui.txtState->text().trimmed(),
                                 rig.window().form().ui.txtValue.at(0)->text());
        }
    });

    // --paints: which widgets each tick repaints.
    PaintCensus census;
    if (o.has("paints")) qApp->installEventFilter(&census);

    out << "== Soak: \"循环\" every " << intervalMs << " ms against ppmscope-sim at " << baud
        << " baud (separate process, latency " << latencyMs << " ms) for " << seconds << " s"
        << (hidden ? " (window hidden)" : "")
        << (monitor                ? " (main window, monitor open)"
            : o.has("main-window") ? " (main window, monitor closed)"
                                   : "")
        << (stallMs > 0 ? QStringLiteral(", window thread held %1 ms after every %2th send")
                              .arg(stallMs)
                              .arg(stallEvery)
                        : QString())
        << Qt::endl;
    const long rssStart = rssKiB();
    long rssSettled = -1;
    // Memory taken once polling runs (allocator pools, fonts, the first texts) is not growth.
    const double settleSeconds = std::min(10.0, seconds / 2.0);
    const CpuUse useStart = cpuUse();
    const double cpuStart = useStart.userSeconds + useStart.systemSeconds;
    const qint64 startNs = monotonicNs();
    PPM_COUNT_INSTRUCTIONS(true);
    w.cmdOneM->click();

    QEventLoop loop;
    QTimer sample;
    const int sampleMs = std::clamp(seconds * 100, 1000, 60000); // about ten lines
    sample.setInterval(sampleMs);
    CpuUse useStop;
    qint64 stopNs = 0;
    QObject::connect(&sample, &QTimer::timeout, &context, [&] {
        const double elapsed = double(monotonicNs() - startNs) / 1e9;
        const long rss = rssKiB();
        if (rssSettled < 0 && elapsed >= settleSeconds) rssSettled = rss;
        out << QStringLiteral("  t %1 s  ticks %2  frames %3  decoded %4  rss %5 KiB  cpu %6 %")
                   .arg(elapsed, 0, 'f', 0)
                   .arg(ticks)
                   .arg(serial.framesSent)
                   .arg(decoded)
                   .arg(rss)
                   .arg((cpuSeconds() - cpuStart) / elapsed * 100, 0, 'f', 2)
            << Qt::endl;
    });
    sample.start();
    QTimer::singleShot(seconds * 1000, &context, [&] {
        sample.stop();
        PPM_COUNT_INSTRUCTIONS(false);
        useStop = cpuUse();
        stopNs = monotonicNs();
        w.cmdStopOnce->click();
        // Let a reply still on its way arrive before counting.
        QTimer::singleShot(500, &loop, &QEventLoop::quit);
    });
    loop.exec();

    const long rssEnd = rssKiB();
    const double simCpu = processCpuSeconds(sim.processId());
    sim.terminate();
    sim.waitForFinished(5000);

    const double wall = double(stopNs - startNs) / 1e9;
    const CpuUse used = useStop - useStart;
    const double cpu = used.userSeconds + used.systemSeconds;
    const Summary s = summarize(latencies, wall);
    const long lost = serial.framesSent - judgedOk;
    out << "ticks               " << ticks << "  (" << QString::number(ticks / wall, 'f', 2)
        << "/s)" << Qt::endl;
    out << "frames sent         " << serial.framesSent << Qt::endl;
    out << "replies decoded     " << decoded << " on receive events, " << judgedOk
        << " judged ok in all" << Qt::endl;
    QStringList byVerdict;
    for (auto it = verdicts.cbegin(); it != verdicts.cend(); ++it)
        byVerdict << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
    out << "transactions        " << byVerdict.join(QStringLiteral(", ")) << Qt::endl;
    out << "replies lost        " << lost << "  (not decoded " << wrong << ", other events "
        << otherEvents << ", message boxes " << rig.boxes().texts.size() << ")" << Qt::endl;
    for (const QString& odd : oddities)
        out << "  not decoded: " << odd << Qt::endl;
    out << "longest gap between frames " << ms(double(longestGapNs)) << " (period " << intervalMs
        << " ms)" << Qt::endl;
    out << "reply latency       send to decoded: p50 " << ms(s.p50Ns) << "  p99 " << ms(s.p99Ns)
        << "  max " << ms(s.maxNs) << Qt::endl;
    out << "RSS                 start " << rssStart << " KiB, after " << settleSeconds << " s "
        << rssSettled << " KiB, end " << rssEnd << " KiB (end - settled: " << rssEnd - rssSettled
        << " KiB)" << Qt::endl;
    out << "CPU (tool process)  " << QString::number(cpu, 'f', 2) << " s in "
        << QString::number(wall, 'f', 1) << " s = " << QString::number(cpu / wall * 100, 'f', 2)
        << " % of one core" << Qt::endl;
    out << "  " << describeUse(used, serial.framesSent) << Qt::endl;
    if (o.has("paints")) {
        QList<QPair<long, QString>> byCount;
        for (auto it = census.paints.cbegin(); it != census.paints.cend(); ++it)
            byCount << qMakePair(it.value(), it.key());
        std::sort(byCount.begin(), byCount.end(), std::greater<>());
        out << "paint events per frame sent, most painted first:" << Qt::endl;
        for (const auto& [count, name] : byCount.mid(0, 25))
            out << "  " << name << " "
                << QString::number(double(count) / std::max(1L, serial.framesSent), 'f', 2)
                << Qt::endl;
    }
    if (simCpu >= 0)
        out << "CPU (ppmscope-sim)  " << QString::number(simCpu, 'f', 2) << " s, whole run"
            << Qt::endl;
    const bool ok = lost == 0 && rig.boxes().texts.isEmpty();
    return ok ? 0 : 1;
}
