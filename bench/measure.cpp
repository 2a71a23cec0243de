/*
 * Turns raw timings and kernel counters into the figures the benchmarks print, and parses their
 * command line. Samples taken with monotonicNs() go through summarize(), which sorts them for
 * percentile(), and come out as text through describe(). CPU cost is the difference of two
 * cpuUse() readings, worded by describeUse(). Apart from the pairs an Options object holds, no
 * state outlives a call.
 */
#include "measure.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <QFile>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <sys/resource.h>
#include <time.h>

qint64 monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The input must already be in ascending order. Five values at q 0.5 give ceil(2.5) = rank 3,
// index 2; four give rank 2, the lower middle value, with no averaging.
qint64 percentile(const std::vector<qint64>& sorted, double q) {
    if (sorted.empty()) return 0;
    const auto rank = static_cast<std::size_t>(std::ceil(q * double(sorted.size())));
    // A q of 0 gives rank 0; without the lower limit, subtracting 1 would wrap round to a huge
    // index.
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

qint64 median(std::vector<qint64> values) {
    std::sort(values.begin(), values.end());
    return percentile(values, 0.5);
}

Summary summarize(std::vector<qint64> samples, double wallSeconds) {
    Summary s;
    s.count = int(samples.size());
    s.wallSeconds = wallSeconds;
    if (samples.empty()) return s;
    std::sort(samples.begin(), samples.end());
    s.perSecond = wallSeconds > 0 ? double(s.count) / wallSeconds : 0;
    s.minNs = samples.front();
    s.p50Ns = percentile(samples, 0.50);
    s.p99Ns = percentile(samples, 0.99);
    s.maxNs = samples.back();
    // The 0.0 start makes the sum a double; an integer 0 would add up in int and overflow.
    s.meanNs = std::accumulate(samples.begin(), samples.end(), 0.0) / double(s.count);
    return s;
}

QString ms(double ns, int decimals) {
    return QString::number(ns / 1e6, 'f', decimals) + QStringLiteral(" ms");
}

QString describe(const Summary& s) {
    return QStringLiteral("N %1  rate %2/s  p50 %3  p99 %4  max %5  mean %6")
        .arg(s.count)
        .arg(s.perSecond, 0, 'f', 1)
        .arg(ms(s.p50Ns), ms(s.p99Ns), ms(s.maxNs), ms(s.meanNs));
}

long rssKiB(long pid) {
    QFile status(pid > 0 ? QStringLiteral("/proc/%1/status").arg(pid)
                         : QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    // Read whole, because /proc files report size 0 and a loop on atEnd() would stop at once.
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith("VmRSS:")) continue;
        bool ok = false;
        const long kib = line.mid(6).trimmed().split(' ').value(0).toLong(&ok);
        return ok ? kib : -1;
    }
    return -1;
}

double cpuSeconds() {
    const CpuUse use = cpuUse();
    return use.userSeconds + use.systemSeconds;
}

CpuUse CpuUse::operator-(const CpuUse& earlier) const {
    return {userSeconds - earlier.userSeconds, systemSeconds - earlier.systemSeconds,
            wakeups - earlier.wakeups};
}

CpuUse cpuUse() {
    rusage use{};
    // Counts all threads of this process, so a simulator running on one is included.
    getrusage(RUSAGE_SELF, &use);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return {seconds(use.ru_utime), seconds(use.ru_stime), long(use.ru_nvcsw)};
}

QString describeUse(const CpuUse& used, long transactions) {
    // At least 1, so a run without transactions does not divide by zero.
    const double n = double(std::max(1L, transactions));
    return QStringLiteral("user %1 s, system %2 s; %3 wake-ups, %4 ms CPU per transaction")
        .arg(used.userSeconds, 0, 'f', 2)
        .arg(used.systemSeconds, 0, 'f', 2)
        .arg(double(used.wakeups) / n, 0, 'f', 1)
        .arg((used.userSeconds + used.systemSeconds) * 1000 / n, 0, 'f', 3);
}

Options::Options(const QStringList& args) {
    for (int i = 0; i < args.size(); ++i) {
        if (!args[i].startsWith(QLatin1Char('-'))) continue;
        QString name = args[i];
        while (name.startsWith(QLatin1Char('-')))
            name.remove(0, 1);
        QString value = QStringLiteral("1");
        // Only a leading "--" marks the next word as another option, so "--baud -1" keeps -1 as
        // its value. "--n 500 --rounds" gives n 500 and rounds 1.
        if (i + 1 < args.size() && !args[i + 1].startsWith(QStringLiteral("--"))) value = args[++i];
        names_ << name;
        values_ << value;
    }
}

int Options::integer(const QString& name, int fallback) const {
    // The last occurrence wins: "--n 100 --n 500" reads 500.
    const int i = int(names_.lastIndexOf(name));
    if (i < 0) return fallback;
    bool ok = false;
    const int value = values_[i].toInt(&ok);
    return ok ? value : fallback;
}

QString Options::text(const QString& name, const QString& fallback) const {
    const int i = int(names_.lastIndexOf(name));
    return i < 0 ? fallback : values_[i];
}

bool Options::has(const QString& name) const {
    return names_.contains(name);
}

QStringList Options::unknown(const QStringList& known) const {
    QStringList out;
    for (const QString& name : names_)
        if (!known.contains(name)) out << name;
    return out;
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs, int sliceMs) {
    QDeadlineTimer deadline(timeoutMs);
    // Tested before the deadline, so a condition that already holds succeeds even with a timeout
    // of 0.
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        // sliceMs is an upper limit, not a sleep: the call returns once no events are pending.
        QCoreApplication::processEvents(QEventLoop::AllEvents, sliceMs);
    }
    return true;
}
