#pragma once
// Frames written as hex in tests.
#include "hex.h"

#include <QByteArray>
#include <QString>

inline QByteArray bytes(const char* hex) {
    return QByteArray::fromHex(hex);
}

// What the window shows for a sent frame: every byte followed by one blank.
inline QString sentText(const QByteArray& frame) {
    return hexText(frame, HexStyle::BlankAfter);
}
