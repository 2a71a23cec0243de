#pragma once
// Bytes for the tests of a serial control: a recognisable run, and what Input hands over.
#include "serialcontrol.h"

#include <QByteArray>

// n bytes, none repeating within 36: a lost, doubled or reordered byte shows.
inline QByteArray sequence(int n) {
    QByteArray bytes(n, '\0');
    for (int i = 0; i < n; ++i)
        bytes[i] = char((i * 7 + 3) & 0xff);
    return bytes;
}

// Input's bytes, or a marker that cannot be mistaken for any when it fails.
inline QByteArray take(SerialControl& ctl) {
    return ctl.input().value_or("<no value>");
}
