#pragma once
// Statistics per bus address for any traffic, the tool's own or heard: for each address the
// one tally the whole line has (TrafficStats: requests, replies by verdict, no replies, loss,
// reply times from the same histogram), with the broadcasts counted apart (nobody answers
// them, so they are no lost replies) and when the address was last seen. No widgets: the
// monitor's table and the command line's summary read the same figures.
#include "trafficstats.h"
#include "wiretime.h"

#include <QList>
#include <QStringList>
#include <map>
#include <memory>

class DeviceStats {
public:
    struct Device {
        std::unique_ptr<TrafficStats> tally = std::make_unique<TrafficStats>();
        quint64 broadcasts = 0;
        WireTime lastSeen; // the end of its last transaction
    };

    // Counts a transaction by its request's address; bytes no request asked for belong to no
    // device.
    void add(const Transaction& t);
    void clear() { devices_.clear(); }
    // The addresses seen, lowest first.
    QList<uint8_t> addresses() const;
    const Device* device(uint8_t address) const;
    bool isEmpty() const { return devices_.empty(); }

private:
    std::map<uint8_t, Device> devices_;
};

// The per-address columns, as the command line names them: address, requests, ok, exception,
// bad_crc, other, no_reply, broadcasts, loss_pct, p50_ms, p95_ms, max_ms, last_seen. "other"
// is every other fault of a reply in time (wrong address, function, length or echo,
// incomplete).
QStringList deviceColumns();
// One address's row in those columns: times in ms with 3 decimals, empty without replies;
// last_seen as the caller writes times.
QStringList deviceFields(uint8_t address, const DeviceStats::Device& d, const QString& lastSeen);
