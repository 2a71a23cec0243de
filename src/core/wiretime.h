#pragma once
// When something happened at the wire: a monotonic clock for durations, the wall clock for
// people. Both in microseconds; the monotonic one counts from an arbitrary point.
#include <QtGlobal>
#include <chrono>

struct WireTime {
    qint64 monoUs = -1; // -1: never stamped
    qint64 wallUs = 0;  // since 1970-01-01 UTC

    bool isValid() const { return monoUs >= 0; }

    static WireTime now() {
        using namespace std::chrono;
        return {duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count(),
                duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()};
    }
};

// Microseconds from a to b, or -1 when either was never stamped.
inline qint64 microsBetween(const WireTime& a, const WireTime& b) {
    return a.isValid() && b.isValid() ? b.monoUs - a.monoUs : -1;
}
