// Process start to the main window's first paint, and memory once idle. The child runs the
// tool's own start-up (startTool, as main() does with --simulate) and stamps each step on the
// host-wide monotonic clock; the parent stamps just before it starts the child.
#include "commands.h"
#include "heaptuning.h"
#include "mainwindow.h"
#include "readablestyle.h"
#include "toolstart.h"
#include "transport.h"

#include <QApplication>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <cstdio>

namespace {

constexpr int IdleMs = 1000;

void discardMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

// Stamps the end of the main window's first paint (the window and, in the same pass, its
// children).
class PaintWatch : public QObject {
public:
    qint64 paintedNs = 0;
    std::function<void()> onPainted;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !paintedNs && qobject_cast<MainWindow*>(watched)) {
            // Queued: runs once this paint and the flush that follows it are done.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (paintedNs) return;
                    paintedNs = monotonicNs();
                    if (onPainted) onPainted();
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }
};

// "name value" lines, as the child and the probe write them.
QMap<QString, qint64> namedValues(const QByteArray& text) {
    QMap<QString, qint64> values;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2) values[QString::fromLatin1(parts[0])] = parts[1].toLongLong();
    }
    return values;
}

// In the order they happen; all but the first two and the last are startTool's steps.
const QStringList Steps = {"main",   "qapplication", "fonts",     "settings", "sensor",
                           "window", "handlers",     "form-load", "shown",    "painted"};

} // namespace

int startupChild(int argc, char** argv) {
    const qint64 mainNs = monotonicNs();
    beginStartupHeap();
    QApplication app(argc, argv);
    QApplication::setApplicationName("ppmscope");
    useReadableStyle();
    const qint64 appNs = monotonicNs();
    qInstallMessageHandler(discardMessage);
    const QStringList args = QCoreApplication::arguments();
    const int at = int(args.indexOf(QStringLiteral("--config-dir")));
    StartOptions options;
    options.configDir = at >= 0 ? args.value(at + 1) : QString();
    options.simulate = true;

    QMap<QString, qint64> stamps;
    stamps[QStringLiteral("main")] = mainNs;
    stamps[QStringLiteral("qapplication")] = appNs;
    PaintWatch watch;
    app.installEventFilter(&watch);
    std::unique_ptr<RunningTool> tool;
    watch.onPainted = [&] {
        stamps[QStringLiteral("painted")] = watch.paintedNs;
        // The process's CPU time (user + system) to here: on a shared machine it moves less
        // with the load than the wall time does.
        const qint64 cpuUs = qint64(cpuSeconds() * 1e6);
        QTimer::singleShot(IdleMs, &app, [&, cpuUs] {
            for (const QString& step : Steps)
                if (stamps.value(step))
                    std::printf("%s %lld\n", qPrintable(step), stamps.value(step));
            std::printf("cpu-painted %lld\n", cpuUs);
            std::printf("rss-idle %ld\n", rssKiB());
            std::printf("port-open %d\n", tool->serial().portOpen().value_or(false) ? 1 : 0);
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    };
    tool = startTool(options,
                     [&](const char* step) { stamps[QString::fromLatin1(step)] = monotonicNs(); });
    if (!tool) return 1;
    return app.exec();
}

int runStartup(const Options& o) {
    QTextStream out(stdout);
    const int runs = std::max(1, o.integer("runs", 20));
    const QString app = o.text("app", QStringLiteral(PPM_BENCH_APP_BINARY));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    out << "== Start-up: the tool's start-up (startTool) with --simulate, offscreen, a fresh "
           "--config-dir each run, "
        << runs << " runs" << Qt::endl;
    QMap<QString, std::vector<qint64>> sinceStart; // step -> ns from process start
    std::vector<qint64> rss;
    std::vector<qint64> cpu; // ns of CPU time to the first paint
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir dir;
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const qint64 startNs = monotonicNs();
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("startup-child"), QStringLiteral("--config-dir"), dir.path()});
        if (!child.waitForFinished(30000) || child.exitCode() != 0) {
            out << "start-up run " << run << " failed" << Qt::endl;
            return 1;
        }
        const QMap<QString, qint64> values = namedValues(child.readAllStandardOutput());
        if (values.value(QStringLiteral("port-open")) != 1) {
            out << "start-up run " << run << ": the port did not open" << Qt::endl;
            return 1;
        }
        for (const QString& step : Steps)
            if (values.contains(step)) sinceStart[step].push_back(values[step] - startNs);
        rss.push_back(values.value(QStringLiteral("rss-idle")));
        cpu.push_back(values.value(QStringLiteral("cpu-painted")) * 1000);
    }
    out << "  step done, time from process start: median / min / max over runs" << Qt::endl;
    for (const QString& step : Steps) {
        std::vector<qint64> v = sinceStart.value(step);
        if (v.empty()) continue;
        std::sort(v.begin(), v.end());
        out << "  " << QString(step).leftJustified(14) << ms(median(v), 1).rightJustified(10)
            << ms(v.front(), 1).rightJustified(10) << ms(v.back(), 1).rightJustified(10)
            << Qt::endl;
    }
    out << "process start to window shown (first paint done): median "
        << ms(median(sinceStart.value("painted")), 1) << Qt::endl;
    out << "CPU time of the process to the first paint: median " << ms(median(cpu), 1) << Qt::endl;
    out << "RSS once idle (" << IdleMs << " ms after the first paint): median " << median(rss)
        << " KiB" << Qt::endl;

    // The real program, the probe preloaded into it: from its start to its first paint, its CPU
    // time to then and its memory a second later.
    std::vector<qint64> realPainted, realCpu, realRss;
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir dir;
        QProcessEnvironment probed = env;
        const QString report = dir.filePath(QStringLiteral("probe.txt"));
        probed.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(PPM_BENCH_STARTUP_PROBE));
        probed.insert(QStringLiteral("PPM_STARTUP_PROBE_OUT"), report);
        QProcess child;
        child.setProcessEnvironment(probed);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const qint64 startNs = monotonicNs();
        child.start(app, {QStringLiteral("--simulate"), QStringLiteral("--config-dir"),
                          dir.filePath(QStringLiteral("config"))});
        QFile values(report);
        if (!child.waitForFinished(30000) || child.exitCode() != 0 ||
            !values.open(QIODevice::ReadOnly)) {
            out << "the real " << app << ", run " << run << ", gave no first paint" << Qt::endl;
            return 1;
        }
        const QMap<QString, qint64> got = namedValues(values.readAll());
        realPainted.push_back(got.value(QStringLiteral("painted")) - startNs);
        realCpu.push_back(got.value(QStringLiteral("cpu-painted")) * 1000);
        realRss.push_back(got.value(QStringLiteral("rss-idle")));
    }
    std::sort(realPainted.begin(), realPainted.end());
    out << "the real ppmscope --simulate, process start to the first paint: median "
        << ms(median(realPainted), 1) << " (min " << ms(realPainted.front(), 1) << ", max "
        << ms(realPainted.back(), 1) << "), CPU time to it " << ms(median(realCpu), 1) << ", RSS "
        << IdleMs << " ms after it " << median(realRss) << " KiB" << Qt::endl;
    return 0;
}
