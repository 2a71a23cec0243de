// Process start to the window shown, and memory once idle. The child replays the
// tool's start-up with --simulate step by step (same calls, same order) and stamps
// each step on the host-wide monotonic clock; the parent stamps just before it starts
// the child.
#include "commands.h"
#include "commsetfile.h"
#include "configlocation.h"
#include "fontfallbacks.h"
#include "frmmain.h"
#include "portmap.h"
#include "portsetup.h"
#include "qtserialcontrol.h"
#include "simthread.h"
#include "ui_frmmain.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <cstdio>

namespace {

constexpr int IdleMs = 1000;

void discardMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

// Stamps the window's first Show event and the end of its first paint.
class ShownWatch : public QObject {
public:
    qint64 shownNs = 0;
    qint64 paintedNs = 0;
    std::function<void()> onPainted;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && !shownNs) shownNs = monotonicNs();
        if (event->type() == QEvent::Paint && !paintedNs) {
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

// In the order they happen. "shown" is the Show event, sent from inside show().
const QStringList Steps = {"main",      "qapplication", "sensor",    "fonts", "window",
                           "port-list", "handlers",     "form-load", "shown", "painted"};

} // namespace

int startupChild(int argc, char** argv) {
    const qint64 mainNs = monotonicNs();
    QApplication app(argc, argv);
    QApplication::setApplicationName("ppmscope");
    const qint64 appNs = monotonicNs();
    qInstallMessageHandler(discardMessage);
    const QStringList args = QCoreApplication::arguments();
    const int at = int(args.indexOf(QStringLiteral("--config-dir")));
    const QString configDir = at >= 0 ? args.value(at + 1) : QString();

    const QString dir = resolveConfigDir(configDir, QCoreApplication::applicationDirPath());
    const QString commSetPath = QDir(dir).filePath("comm.set");
    auto map = std::make_shared<PortMap>();
    map->loadPortsFile(QDir(dir).filePath(PortMap::portsFileName()));

    auto sim = std::make_unique<SimThread>();
    CommSetting unsaved;
    if (!sim->start()) return 1;
    const auto saved = readCommSet(commSetPath);
    const int port = saved ? saved->port : 1;
    if (!saved) unsaved = {1, 9600};
    map->setOverride(port, sim->devicePath());
    const qint64 sensorNs = monotonicNs();

    installFontFallbacks();
    const qint64 fontsNs = monotonicNs();
    QtSerialControl serial(map);
    FrmMain window(&serial);
    const qint64 windowNs = monotonicNs();
    QComboBox* combo = window.widgets().Combo1;
    const QStringList tips = map->describeAll(combo->count());
    for (int i = 0; i < combo->count(); ++i)
        combo->setItemData(i, tips.value(i), Qt::ToolTipRole);
    const qint64 portListNs = monotonicNs();
    window.connectHandlers(commSetPath);
    const qint64 handlersNs = monotonicNs();
    Form_Load(window.form(), commSetPath, unsaved);
    const qint64 loadedNs = monotonicNs();

    ShownWatch watch;
    window.installEventFilter(&watch);
    watch.onPainted = [&] {
        QTimer::singleShot(IdleMs, &app, [&] {
            const QList<qint64> stamps = {mainNs,        appNs,          sensorNs,   fontsNs,
                                          windowNs,      portListNs,     handlersNs, loadedNs,
                                          watch.shownNs, watch.paintedNs};
            for (int i = 0; i < Steps.size(); ++i)
                if (stamps[i]) std::printf("%s %lld\n", qPrintable(Steps[i]), stamps[i]);
            std::printf("rss-idle %ld\n", rssKiB());
            std::printf("port-open %d\n", serial.portOpen().value_or(false) ? 1 : 0);
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    };
    window.show();
    return app.exec();
}

int runStartup(const Options& o) {
    QTextStream out(stdout);
    const int runs = std::max(1, o.integer("runs", 20));
    const QString app = o.text("app", QStringLiteral(PPM_BENCH_APP_BINARY));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    out << "== Start-up: the tool's start-up with --simulate replayed, offscreen, a fresh "
           "--config-dir each run, "
        << runs << " runs" << Qt::endl;
    QMap<QString, std::vector<qint64>> sinceStart; // step -> ns from process start
    std::vector<qint64> rss;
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
        QMap<QString, qint64> values;
        for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() == 2) values[QString::fromLatin1(parts[0])] = parts[1].toLongLong();
        }
        if (values.value(QStringLiteral("port-open")) != 1) {
            out << "start-up run " << run << ": the port did not open" << Qt::endl;
            return 1;
        }
        for (const QString& step : Steps)
            if (values.contains(step)) sinceStart[step].push_back(values[step] - startNs);
        rss.push_back(values.value(QStringLiteral("rss-idle")));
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
    out << "RSS once idle (" << IdleMs << " ms after the first paint): median " << median(rss)
        << " KiB" << Qt::endl;

    // The real program: it has no way to say it is shown, so only its idle memory is read.
    std::vector<qint64> realRss;
    for (int run = 0; run < 3; ++run) {
        QTemporaryDir dir;
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(app,
                    {QStringLiteral("--simulate"), QStringLiteral("--config-dir"), dir.path()});
        if (!child.waitForStarted(5000)) {
            out << "cannot start " << app << Qt::endl;
            return 1;
        }
        QEventLoop wait;
        QTimer::singleShot(2000, &wait, &QEventLoop::quit);
        wait.exec();
        realRss.push_back(rssKiB(child.processId()));
        child.terminate();
        child.waitForFinished(5000);
    }
    out << "RSS of the real ppmscope --simulate, 2 s after start: median " << median(realRss)
        << " KiB" << Qt::endl;
    return 0;
}
