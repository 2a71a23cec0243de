#pragma once
// The shapes Modbus RTU frames take on a bus, for a listener that has to find them in a stream
// of bytes: how long a request or a reply that begins with given bytes is, from its function
// code and, for the variable ones, its byte count. Pure: no I/O, no clock.
#include <QByteArray>
#include <cstdint>

namespace rtu {

constexpr int MinFrameBytes = 4;   // address, function, CRC
constexpr int MaxFrameBytes = 256; // address, 253 bytes of PDU, CRC

// One length a frame that begins at some byte may have. Length 0: more bytes are needed to
// know it (the byte count is still to come).
struct FrameFit {
    int length = 0;
    bool request = false; // a master's request; a server's reply otherwise
};

// Every length a frame beginning at data[0] may have, as a request and as a reply; at most
// four, written to out, their number returned. None: no RTU frame begins with these bytes (an
// address that is no server's, a function code without a known shape).
int frameFits(const uint8_t* data, qsizetype available, FrameFit out[4]);

// Whether the byte is an address a frame may carry: 0 (broadcast), 1..247, and the sensor's
// any-device address 250.
bool frameAddress(uint8_t address);

// A request to the broadcast address: no server answers it.
bool isBroadcast(const QByteArray& request);

// Whether a reply (whole, good CRC) answers a request: same address (or, for the sensor's
// address requests, any), same function or it with the exception bit, and the length that
// request's reply has.
bool answers(const QByteArray& request, const QByteArray& reply);

} // namespace rtu
