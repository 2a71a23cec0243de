#pragma once
// Bytes for the tests of a transport: a recognisable run, and what take() hands over.
#include "transport.h"

#include <QByteArray>

// n bytes, none repeating within 36: a lost, doubled or reordered byte shows.
inline QByteArray sequence(int n) {
    QByteArray bytes(n, '\0');
    for (int i = 0; i < n; ++i)
        bytes[i] = char((i * 7 + 3) & 0xff);
    return bytes;
}

// The bytes waiting, taken.
inline QByteArray take(Transport& ctl) {
    return ctl.take();
}
