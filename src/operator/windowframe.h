#pragma once
// The operator window's own steps around a request frame, in the window's vocabulary: Crc16
// leaves its result in the shared state's HiByte and LoByte (legacy names: HiByte holds the
// CRC's LOW-order byte, the one sent first), and the receive-side reset every command runs
// before its frame goes out. The frame itself comes from the protocol's one builder (its head,
// requestHead in frame.h: the CRC is this step's, computed once).
#include "frame.h"
#include "sharedstate.h"

class CommControl;

// CRC over cmdstring[0..j]: HiByte gets the LOW-order byte, LoByte the HIGH-order one.
// Indexes past the end of the buffer are not read; j < 0 covers nothing.
void Crc16(SharedState& state, const uint8_t* cmdstring, std::size_t size, int16_t j);
void Crc16(SharedState& state, const Frame& cmdstring, int16_t j);

// Crc16 over bytes 0..5, then byte 6 = HiByte, byte 7 = LoByte.
void fillCrc(SharedState& state, Frame& frame);

// InBufferCount 0, InputLen 0, InputMode 1, RThreshold 0, in this order; a failing
// step is skipped.
void receiveSideReset(CommControl& port);
