#pragma once
// The 8-byte request frame, its CRC-16/MODBUS and its hex rendering. Pure: no serial control,
// no window state. The operator window's own CRC step (Crc16 into HiByte and LoByte) and its
// receive-side reset live beside its handlers (src/operator/windowframe.h).
#include "modbuscrc.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>

using Frame = std::array<uint8_t, 8>;

// Plain CRC-16/MODBUS (reflected 0xA001, init 0xFFFF), crc16Modbus(), is in modbuscrc.h: the
// sensor side and the Modbus TCP transport use it too.

// The one builder of a request: address, function, the register and a second word (a count to
// read, or the value to write), both high byte first, then the CRC of bytes 0..5, low byte
// first. Every request any part of this program sends is built here.
Frame buildRequest(uint8_t address, uint8_t function, uint16_t reg, uint16_t word);
// The same request before its CRC: bytes 6 and 7 are 0, for a caller whose own step puts the
// CRC on (the operator window's Crc16, which keeps it in its state), so it is computed once.
Frame requestHead(uint8_t address, uint8_t function, uint16_t reg, uint16_t word);
// The same request as the bytes that go on the line.
QByteArray requestFrame(uint8_t address, uint8_t function, uint16_t reg, uint16_t word);

// Two upper-case hex digits.
QString FormatHex(uint8_t bb);

QByteArray frameBytes(const Frame& frame);

// Sent-frame text: every byte followed by one blank (24 characters).
QString sentFrameText(const Frame& frame);

// Expected reply length of a register read: byte 5 x 2 + 5.
int16_t readReplyLength(const Frame& frame);
