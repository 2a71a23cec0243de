#pragma once
// Frames written as hex in tests.
#include "hex.h"
#include "judge.h"

#include <QByteArray>
#include <QString>

inline QByteArray bytes(const char* hex) {
    return QByteArray::fromHex(hex);
}

// What the window shows for a sent frame: every byte followed by one blank.
inline QString sentText(const QByteArray& frame) {
    return hexText(frame, HexStyle::BlankAfter);
}

// A frame written as hex, its CRC-16/MODBUS appended (low-order byte first).
inline QByteArray frame(const QByteArray& hex) {
    return withCrc(QByteArray::fromHex(hex));
}

// A whole frame (at least two bytes before the CRC) whose last two bytes are the CRC of the rest.
inline bool crcValid(const QByteArray& frame) {
    return frame.size() >= 4 && frameCrcOk(frame);
}
