// Loaded into the real ppmscope with LD_PRELOAD by `ppmscope-bench startup`: writes to the file
// $PPM_STARTUP_PROBE_OUT when the main window's first paint was done (on CLOCK_MONOTONIC, as
// the parent's stamp before it started the program), the process's CPU time to then and its
// RSS a second later, and ends the program the way its own Quit does.
#include "measure.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWidget>

namespace {

class FirstPaintProbe : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_ && watched->inherits("MainWindow")) {
            seen_ = true;
            // Queued: runs once this paint and the flush that follows it are done.
            QMetaObject::invokeMethod(
                this, [this] { painted(); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    void painted() {
        QByteArray report = "painted " + QByteArray::number(monotonicNs()) + "\ncpu-painted " +
                            QByteArray::number(qint64(cpuSeconds() * 1e6)) + "\n";
        QTimer::singleShot(1000, this, [this, report]() mutable {
            report += "rss-idle " + QByteArray::number(qint64(rssKiB())) + "\n";
            QFile out(QString::fromLocal8Bit(qgetenv("PPM_STARTUP_PROBE_OUT")));
            if (out.open(QIODevice::WriteOnly)) out.write(report);
            QCoreApplication::quit();
        });
    }

    bool seen_ = false;
};

void installProbe() {
    QCoreApplication::instance()->installEventFilter(new FirstPaintProbe);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)
