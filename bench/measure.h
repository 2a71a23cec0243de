#pragma once
// Clocks, statistics, resource readings and option parsing shared by the benchmarks.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

// CLOCK_MONOTONIC in nanoseconds: the same clock in every process on the host, so a
// parent and a child it started can compare their readings.
qint64 monotonicNs();

struct Summary {
    int count = 0;
    double wallSeconds = 0; // the whole measured run, gaps between transactions included
    double perSecond = 0;   // count / wallSeconds
    qint64 minNs = 0;
    qint64 p50Ns = 0;
    qint64 p99Ns = 0;
    qint64 maxNs = 0;
    double meanNs = 0;
};

// Nearest-rank percentiles; samples are taken by value and sorted.
Summary summarize(std::vector<qint64> samples, double wallSeconds);
qint64 percentile(const std::vector<qint64>& sorted, double q);
qint64 median(std::vector<qint64> values);

// "0.123 ms"
QString ms(double ns, int decimals = 3);
// "count 20000  rate 12345.6/s  p50 0.081 ms  p99 0.140 ms  max 1.203 ms  mean 0.090 ms"
QString describe(const Summary& s);

// Resident set size in KiB from /proc/<pid>/status (0: this process); -1 when unreadable.
long rssKiB(long pid = 0);
// User + system CPU time this process has used, in seconds (getrusage).
double cpuSeconds();

// What this process has used so far (getrusage). Wake-ups are the voluntary context
// switches: each time a thread slept (in poll, select, read) and was woken again. On a
// virtual machine a wake-up from idle costs far more than the work it wakes for, so their
// count per transaction tells two pollers apart where CPU shares drown in noise.
struct CpuUse {
    double userSeconds = 0;
    double systemSeconds = 0;
    long wakeups = 0;
    CpuUse operator-(const CpuUse& earlier) const;
};
CpuUse cpuUse();
// "user 0.21 s, system 0.40 s; 6.1 wake-ups, 0.30 ms CPU per transaction"
QString describeUse(const CpuUse& used, long transactions);

// "--name value" pairs after the subcommand; a flag without a value reads as "1".
class Options {
public:
    Options(const QStringList& args);
    int integer(const QString& name, int fallback) const;
    QString text(const QString& name, const QString& fallback = QString()) const;
    bool has(const QString& name) const;
    // Names given that are not in known, for a usage error.
    QStringList unknown(const QStringList& known) const;

private:
    QStringList names_;
    QStringList values_;
};

// Runs the event loop in slices of sliceMs until the condition holds; false when timeoutMs
// passed first.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs, int sliceMs = 1);
