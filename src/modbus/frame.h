#pragma once
// The 8-byte request frame, its CRC-16/MODBUS and its hex rendering.
#include "sharedstate.h"

#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>

class SerialControl;

using Frame = std::array<uint8_t, 8>;

// Plain CRC-16/MODBUS (reflected 0xA001, init 0xFFFF); the sensor side uses it too.
uint16_t crc16Modbus(const uint8_t* data, std::size_t len);

// CRC over cmdstring[0..j]: HiByte gets the LOW-order byte, LoByte the HIGH-order one.
// Indexes past the end of the buffer are not read; j < 0 covers nothing.
void Crc16(SharedState& state, const uint8_t* cmdstring, std::size_t size, int16_t j);
void Crc16(SharedState& state, const Frame& cmdstring, int16_t j);

// Crc16 over bytes 0..5, then byte 6 = HiByte, byte 7 = LoByte.
void fillCrc(SharedState& state, Frame& frame);

// Two upper-case hex digits.
QString FormatHex(uint8_t bb);

QByteArray frameBytes(const Frame& frame);

// Sent-frame text: every byte followed by one blank (24 characters).
QString sentFrameText(const Frame& frame);

// InBufferCount 0, InputLen 0, InputMode 1, RThreshold 0, in this order; a failing
// step is skipped.
void receiveSideReset(SerialControl& port);

// Expected reply length of a register read: byte 5 x 2 + 5.
int16_t readReplyLength(const Frame& frame);
