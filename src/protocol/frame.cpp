/*
 * Builds requests in layers: the head lays out the fields, buildRequest adds the CRC, and
 * requestFrame converts the result to line bytes. The remaining functions render frames as text or
 * derive a reply length from them.
 */
#include "frame.h"

#include "hex.h"

Frame requestHead(uint8_t address, uint8_t function, uint16_t reg, uint16_t word) {
    return {address,
            function,
            static_cast<uint8_t>(reg >> 8),
            static_cast<uint8_t>(reg & 0xFF),
            static_cast<uint8_t>(word >> 8),
            static_cast<uint8_t>(word & 0xFF),
            0,
            0};
}

Frame buildRequest(uint8_t address, uint8_t function, uint16_t reg, uint16_t word) {
    Frame frame = requestHead(address, function, reg, word);
    // Covers the first six bytes only; the CRC's own two places stay out of the sum.
    const uint16_t crc = crc16Modbus(frame.data(), 6);
    frame[6] = static_cast<uint8_t>(crc & 0xFF); // Modbus RTU sends the low-order byte first
    frame[7] = static_cast<uint8_t>(crc >> 8);
    return frame;
}

QByteArray requestFrame(uint8_t address, uint8_t function, uint16_t reg, uint16_t word) {
    return frameBytes(buildRequest(address, function, reg, word));
}

QString FormatHex(uint8_t bb) {
    return hexText(QByteArray(1, static_cast<char>(bb)));
}

QByteArray frameBytes(const Frame& frame) {
    return QByteArray(reinterpret_cast<const char*>(frame.data()), int(frame.size()));
}

QString sentFrameText(const Frame& frame) {
    return hexText(frameBytes(frame), HexStyle::BlankAfter);
}

// Reads just the low byte of the count, so it holds for counts up to 255: 7 registers give 19
// bytes.
int16_t readReplyLength(const Frame& frame) {
    return static_cast<int16_t>(frame[5] * 2 + 5);
}
