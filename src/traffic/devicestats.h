#pragma once
// Statistics per bus address for any traffic, the tool's own or heard: requests, answers by
// verdict, no replies, loss, reply times (median, 95th percentile, longest) and when the
// address was last seen. Broadcasts are counted apart: nobody answers them. No widgets: the
// monitor's table and the command line's summary read the same figures.
#include "transaction.h"

#include <QList>
#include <QMap>
#include <QString>
#include <array>

struct DeviceFigures {
    uint8_t address = 0;
    quint64 requests = 0;              // broadcasts excluded
    quint64 broadcasts = 0;            // requests to address 0
    std::array<quint64, 9> verdicts{}; // by Verdict, NoReply included
    WireTime lastSeen;                 // the last transaction's end
    QList<qint64> replyUs;             // reply times of the answers, the last MaxTimes kept

    quint64 answered() const; // every verdict but NoReply
    quint64 noReplies() const;
    quint64 count(Verdict v) const { return verdicts[size_t(v)]; }
    // No replies out of requests, in percent; 0 without requests.
    double lossPercent() const;
    // Reply time percentile p (0..100) in microseconds over the kept times; -1 without any.
    qint64 replyPercentileUs(int p) const;
    qint64 replyMaxUs() const;
};

class DeviceStats {
public:
    static constexpr int MaxTimes = 4096; // reply times kept per address, the newest

    // Counts a transaction; bytes no request asked for (Origin::None) are not a device's.
    void add(const Transaction& t);
    void clear() { devices_.clear(); }
    // By address, lowest first.
    QList<DeviceFigures> devices() const { return devices_.values(); }
    const DeviceFigures* device(uint8_t address) const;
    bool isEmpty() const { return devices_.isEmpty(); }

private:
    QMap<uint8_t, DeviceFigures> devices_;
};

// The summary's columns, as the command line names them: address, requests, ok, exception,
// bad_crc, other, no_reply, broadcasts, loss_pct, p50_ms, p95_ms, max_ms, last_seen.
QStringList deviceColumns();
// One address's row in those columns (times in ms with 3 decimals, last_seen as ISO 8601 by
// the given formatter).
QStringList deviceFields(const DeviceFigures& d, const QString& lastSeen);
