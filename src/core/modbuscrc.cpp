/*
 * Computes the checksum bit by bit, lowest bit first, without a table; empty input returns the
 * start value 0xFFFF.
 */
#include "modbuscrc.h"

uint16_t crc16Modbus(const uint8_t* data, std::size_t len) {
    uint16_t reg = 0xFFFF;
    for (std::size_t n = 0; n < len; ++n) {
        reg ^= data[n];
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 1) ? static_cast<uint16_t>((reg >> 1) ^ 0xA001)
                            : static_cast<uint16_t>(reg >> 1);
    }
    return reg;
}
