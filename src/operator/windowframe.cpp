#include "windowframe.h"

#include "commcontrol.h"

#include <algorithm>

void Crc16(SharedState& state, const uint8_t* cmdstring, std::size_t size, int16_t j) {
    const std::size_t covered = j < 0 ? 0 : std::min<std::size_t>(size, std::size_t(j) + 1);
    const uint16_t crc = crc16Modbus(cmdstring, covered);
    // Modbus RTU sends the low-order CRC byte first; the names say where each byte
    // goes in the old tool's vocabulary, not which half of the CRC it is.
    state.HiByte = crc & 0xFF;
    state.LoByte = static_cast<uint8_t>(crc >> 8);
}

void Crc16(SharedState& state, const Frame& cmdstring, int16_t j) {
    Crc16(state, cmdstring.data(), cmdstring.size(), j);
}

void fillCrc(SharedState& state, Frame& frame) {
    Crc16(state, frame, 5);
    frame[6] = static_cast<uint8_t>(state.HiByte);
    frame[7] = state.LoByte;
}

void receiveSideReset(CommControl& port) {
    // Each write stands on its own: a failing one must not keep the others from running,
    // and a disarmed threshold matters even when the buffer could not be emptied.
    port.setInBufferCount(0);
    port.setInputLen(0);
    port.setInputMode(1);
    port.setRThreshold(0);
}
