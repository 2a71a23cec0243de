#pragma once
// CRC-16/MODBUS, the one checksum of an RTU frame: the protocol's frames, and the Modbus TCP
// transport that turns an MBAP reply back into the RTU frame the Line judges, compute it here.
#include <cstddef>
#include <cstdint>

uint16_t crc16Modbus(const uint8_t* data, std::size_t len);
