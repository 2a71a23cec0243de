#pragma once
// The wait before trying again something that keeps failing (a line to reopen, a sensor that
// does not answer): the first wait, doubled at each further try, up to a bound. One rule for
// the command line's lost line and the gateway's lines and sensors.
#include <QtGlobal>

// firstMs << doublings, at most maxMs, with no overflow however many doublings.
qint64 backoffMs(qint64 firstMs, qint64 maxMs, int doublings);

// The waits of one run of failures: first, twice that, four times ... up to the bound; from
// the first again after restart() (a success).
class Backoff {
public:
    Backoff(qint64 firstMs = 0, qint64 maxMs = 0) { restart(firstMs, maxMs); }

    void restart(qint64 firstMs, qint64 maxMs);
    void restart() { waits_ = 0; }
    // The wait before the next try; the one after it is twice as long (up to the bound).
    qint64 next();
    // How many waits next() gave since the last restart.
    int waits() const { return waits_; }

private:
    qint64 firstMs_ = 0;
    qint64 maxMs_ = 0;
    int waits_ = 0;
};
