#include "peer.h"

#ifdef PPM_BENCH_HAVE_LIBMODBUS
#include <cerrno>
#include <modbus.h>

bool peerAvailable() {
    return true;
}

PeerResult libmodbusLoop(const QString& device, int baud, int count, int warmup) {
    PeerResult result;
    modbus_t* ctx =
        modbus_new_rtu(device.toLocal8Bit().constData(), baud > 0 ? baud : 9600, 'N', 8, 1);
    if (!ctx) {
        result.failure = QStringLiteral("modbus_new_rtu: %1").arg(modbus_strerror(errno));
        return result;
    }
    modbus_set_slave(ctx, 1);
    modbus_set_response_timeout(ctx, 1, 0);
    if (modbus_connect(ctx) != 0) {
        result.failure = QStringLiteral("modbus_connect: %1").arg(modbus_strerror(errno));
        modbus_free(ctx);
        return result;
    }
    result.samples.reserve(std::size_t(count));
    uint16_t registers[2] = {};
    qint64 firstNs = 0;
    qint64 lastNs = 0;
    for (int i = 0; i < count + warmup; ++i) {
        const qint64 start = monotonicNs();
        if (i == warmup) firstNs = start;
        const int read = modbus_read_registers(ctx, 0, 2, registers);
        const qint64 end = monotonicNs();
        if (read != 2) {
            if (result.firstError.isEmpty()) result.firstError = modbus_strerror(errno);
            if (++result.errors > 20) break;
            continue;
        }
        if (i >= warmup) {
            result.samples.push_back(end - start);
            lastNs = end;
        }
    }
    result.wallSeconds = double(lastNs - firstNs) / 1e9;
    modbus_close(ctx);
    modbus_free(ctx);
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

#endif
