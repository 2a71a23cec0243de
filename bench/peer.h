#pragma once
// The same read made by libmodbus, the Modbus stack most Linux tools are built on.
#include "measure.h"

#include <QString>
#include <vector>

struct PeerResult {
    std::vector<qint64> samples; // one modbus_read_registers call each, ns
    double wallSeconds = 0;
    int errors = 0;
    QString firstError;
    QString failure; // set when no context could be made or connected
};

bool peerAvailable();
// Reads registers 0 and 1 of bus address 1 (function 3) count + warmup times.
PeerResult libmodbusLoop(const QString& device, int baud, int count, int warmup);
// The same read every intervalMs on the clock for the given time, as a plain poller does:
// what polling costs with nothing but the line to serve.
PeerResult libmodbusPaced(const QString& device, int baud, int intervalMs, double seconds);
