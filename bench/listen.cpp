// The bus monitor fed at full speed: a pseudo-terminal whose far end writes polls and their
// answers (three sensors, the window's query of seven registers) as fast as the monitor takes
// them, the monitor's local port on the near end. Frames per second heard, beside a plain read
// loop on the same kind of pty in the same run (what the pty carries at most), and beside what
// 115200 baud can carry at all.
#include "busmonitor.h"
#include "commands.h"
#include "frame.h"
#include "judge.h"
#include "portmap.h"
#include "pty.h"
#include "qtserialcontrol.h"
#include "virtualsensor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>
#include <atomic>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

// The bytes of `count` transactions, polls of addresses 1, 2 and 3 in turn.
QByteArray busTraffic(int count, int* frames) {
    VirtualSensor sensors[3] = {VirtualSensor(1, 1), VirtualSensor(2, 2), VirtualSensor(3, 3)};
    QByteArray bytes;
    *frames = 0;
    for (int i = 0; i < count; ++i) {
        const QByteArray request = requestFrame(uint8_t(1 + i % 3), 3, 0, 7);
        bytes += request;
        bytes += sensors[i % 3].handle(request).value_or(QByteArray());
        *frames += 2;
    }
    return bytes;
}

// Writes it all to fd, blocking while the reader is behind: the reader sets the pace.
void feed(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(qMin<qsizetype>(left, 4096)));
        if (n > 0) {
            data += n;
            left -= n;
            continue;
        }
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
    }
}

// Seconds the monitor took to hear every transaction; -1 when it did not hear them all.
double monitorRun(const QByteArray& traffic, int transactions, int* ok) {
    PtyPair pty;
    auto map = std::make_shared<PortMap>([] { return QStringList(); });
    map->setOverride(1, pty.slavePath());
    QtSerialControl serial(map);
    if (!serial.setTarget(QStringLiteral("COM1")) ||
        !serial.setSettings(QStringLiteral("115200,N,8,1")) || !serial.setPortOpen(true))
        return -1;
    BusMonitor monitor(&serial);
    monitor.setReplyTimeoutMs(1000);
    if (!monitor.start()) return -1;
    int heard = 0;
    *ok = 0;
    QObject::connect(&monitor.feed(), &TransactionFeed::finished, [&](const Transaction& t) {
        ++heard;
        if (t.reading.ok()) ++*ok;
        if (heard == transactions) QCoreApplication::exit(0);
    });
    QElapsedTimer clock;
    clock.start();
    std::thread writer([&] { feed(pty.masterFd(), traffic); });
    // The last request's answer is heard once its frame is whole; no timeout ends the run.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(120000);
    QCoreApplication::exec();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    writer.join();
    monitor.stop();
    return heard == transactions ? seconds : -1;
}

// Seconds a plain read loop takes to read the same bytes from a pty.
double rawRun(const QByteArray& traffic) {
    PtyPair pty;
    const int fd = pty.slaveFd();
    QElapsedTimer clock;
    clock.start();
    std::thread writer([&] { feed(pty.masterFd(), traffic); });
    qsizetype got = 0;
    char buffer[4096];
    while (got < traffic.size()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) break;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) got += n;
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    writer.join();
    return got == traffic.size() ? seconds : -1;
}

} // namespace

int runListen(const Options& o) {
    QTextStream out(stdout);
    const int transactions = qMax(3, o.integer("n", 30000));
    const int rounds = qMax(1, o.integer("rounds", 3));
    int frames = 0;
    const QByteArray traffic = busTraffic(transactions, &frames);
    // 115200 baud 8N1: 11520 characters a second, and 3.5 characters (1.75 ms) between frames.
    const double bytesPerFrame = double(traffic.size()) / frames;
    const double wireFrames = 1.0 / (bytesPerFrame * 10.0 / 115200.0 + 0.00175);
    out << "listen: " << transactions << " transactions, " << frames << " frames, "
        << traffic.size() << " bytes a round; 115200 baud carries at most "
        << QString::number(wireFrames, 'f', 0) << " such frames/s (with the 1.75 ms gap), "
        << QString::number(115200.0 / 10.0 / bytesPerFrame, 'f', 0) << " without gaps\n";
    int status = 0;
    for (int round = 1; round <= rounds; ++round) {
        int ok = 0;
        const double monitorSeconds = monitorRun(traffic, transactions, &ok);
        const double rawSeconds = rawRun(traffic);
        if (monitorSeconds < 0 || rawSeconds < 0 || ok != transactions) {
            out << "round " << round << ": failed (heard " << ok << " ok of " << transactions
                << ")\n";
            status = 1;
            continue;
        }
        const double monitorFrames = frames / monitorSeconds;
        const double rawFrames = frames / rawSeconds;
        out << "round " << round << ": monitor " << QString::number(monitorFrames, 'f', 0)
            << " frames/s (" << ok << " of " << transactions << " ok), plain read "
            << QString::number(rawFrames, 'f', 0) << " frames/s; monitor / plain read "
            << QString::number(monitorFrames / rawFrames, 'f', 3) << ", monitor / 115200 baud "
            << QString::number(monitorFrames / wireFrames, 'f', 1) << "\n";
        out.flush();
    }
    return status;
}
