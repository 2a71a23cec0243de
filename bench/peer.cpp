/*
 * Times two-register reads made through libmodbus, and when the build lacks that library supplies
 * functions of the same signatures that only report its absence. Both measuring loops get a
 * context from connectPeer, repeat readOnce on it and hand it to closePeer, while one PeerResult
 * gathers samples and errors along the way. A filled failure field means that no read was
 * attempted, so callers look at it before the figures.
 */
#include "peer.h"

#ifdef PPM_BENCH_HAVE_LIBMODBUS
#include <cerrno>
#include <ctime>
#include <modbus.h>

bool peerAvailable() {
    return true;
}

namespace {
// A context on the device at 8N1, bus address 1, or the reason there is none.
modbus_t* connectPeer(const QString& device, int baud, PeerResult& result) {
    // A baud of 0 means an unpaced sensor, but the port still has to be opened at some rate, hence
    // 9600. This call only builds the context; modbus_connect opens the device.
    modbus_t* ctx =
        modbus_new_rtu(device.toLocal8Bit().constData(), baud > 0 ? baud : 9600, 'N', 8, 1);
    if (!ctx) {
        result.failure = QStringLiteral("modbus_new_rtu: %1").arg(modbus_strerror(errno));
        return nullptr;
    }
    modbus_set_slave(ctx, 1);
    modbus_set_response_timeout(ctx, 1, 0);
    if (modbus_connect(ctx) != 0) {
        result.failure = QStringLiteral("modbus_connect: %1").arg(modbus_strerror(errno));
        modbus_free(ctx);
        return nullptr;
    }
    return ctx;
}

void closePeer(modbus_t* ctx) {
    modbus_close(ctx);
    modbus_free(ctx);
}

// One read of registers 0 and 1; false (and the error noted) when it failed.
bool readOnce(modbus_t* ctx, PeerResult& result) {
    uint16_t registers[2] = {};
    if (modbus_read_registers(ctx, 0, 2, registers) == 2) return true;
    // Only the first error's text is kept, while the count goes on.
    if (result.firstError.isEmpty()) result.firstError = modbus_strerror(errno);
    ++result.errors;
    return false;
}
} // namespace

PeerResult libmodbusLoop(const QString& device, int baud, int count, int warmup) {
    PeerResult result;
    modbus_t* ctx = connectPeer(device, baud, result);
    if (!ctx) return result;
    result.samples.reserve(std::size_t(count));
    qint64 firstNs = 0;
    qint64 lastNs = 0;
    for (int i = 0; i < count + warmup; ++i) {
        const qint64 start = monotonicNs();
        if (i == warmup) firstNs = start;
        const bool ok = readOnce(ctx, result);
        const qint64 end = monotonicNs();
        if (!ok) {
            // Errors are counted over the whole run, warmup included, and the 21st ends it, so a
            // dead line does not cost a full timeout for every remaining read.
            if (result.errors > 20) break;
            continue;
        }
        if (i >= warmup) {
            result.samples.push_back(end - start);
            lastNs = end;
        }
    }
    result.wallSeconds = double(lastNs - firstNs) / 1e9;
    closePeer(ctx);
    return result;
}

PeerResult libmodbusPaced(const QString& device, int baud, int intervalMs, double seconds) {
    PeerResult result;
    modbus_t* ctx = connectPeer(device, baud, result);
    if (!ctx) return result;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const qint64 startNs = monotonicNs();
    const qint64 endNs = startNs + qint64(seconds * 1e9);
    while (monotonicNs() < endNs) {
        const qint64 start = monotonicNs();
        if (readOnce(ctx, result)) result.samples.push_back(monotonicNs() - start);
        // The next tick on the clock, not after the read: the period a poller keeps.
        next.tv_nsec += long(intervalMs) * 1000000L;
        // Carries whole seconds, as tv_nsec must stay below 1e9: 900 ms + 250 ms becomes one
        // second more and 150 ms.
        next.tv_sec += next.tv_nsec / 1000000000L;
        next.tv_nsec %= 1000000000L;
        // A tick already past returns at once, so a slow read does not shift later ticks.
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    result.wallSeconds = double(monotonicNs() - startNs) / 1e9;
    closePeer(ctx);
    return result;
}

#else

bool peerAvailable() {
    return false;
}

PeerResult libmodbusLoop(const QString&, int, int, int) {
    PeerResult result;
    result.failure = QStringLiteral("built without libmodbus (install libmodbus-dev)");
    return result;
}

PeerResult libmodbusPaced(const QString& device, int baud, int, double) {
    return libmodbusLoop(device, baud, 0, 0);
}

#endif
