#include "backoff.h"

#include <algorithm>

qint64 backoffMs(qint64 firstMs, qint64 maxMs, int doublings) {
    firstMs = std::max<qint64>(0, firstMs);
    const int shift = std::clamp(doublings, 0, 62);
    // Compared before shifting: firstMs << shift past maxMs may be past qint64 too.
    if (firstMs > (maxMs >> shift)) return maxMs;
    return std::min(maxMs, firstMs << shift);
}

void Backoff::restart(qint64 firstMs, qint64 maxMs) {
    firstMs_ = firstMs;
    maxMs_ = maxMs;
    waits_ = 0;
}

qint64 Backoff::next() {
    const qint64 wait = backoffMs(firstMs_, maxMs_, waits_);
    if (waits_ < 62) ++waits_;
    return wait;
}
