#pragma once
// Running counts of finished transactions, as the status bar shows them: clean replies,
// replies with any fault, and requests that got no reply; and the last transaction.
#include "transaction.h"

struct TrafficCounts {
    quint64 ok = 0;
    quint64 errors = 0; // exceptions, bad CRC, wrong address/function/length/echo, incomplete
    quint64 noReply = 0;
    bool any = false;
    Transaction last;

    void add(const Transaction& t) {
        any = true;
        last = t;
        if (t.reading.verdict == Verdict::Ok)
            ++ok;
        else if (t.reading.verdict == Verdict::NoReply)
            ++noReply;
        else
            ++errors;
    }
};
