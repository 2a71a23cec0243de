#pragma once
// The one place that decides what a reply is worth. judgeReply() reads the request's own
// bytes to know what it asked for, looks for a whole frame that answers it, and only such a
// frame yields values. Pure: no I/O, no clock, no window.
//
// Rules, in the order they are tried:
// - A verified frame is one with a good CRC, the function asked for (or it with the exception
//   bit), the address asked for (not checked for the two address requests: the sensor may
//   answer from its present or its new address, and the address read goes to 250), and for a
//   read the byte count asked for. It may stand after stray bytes (noise, the tail of an
//   earlier reply) and before trailing ones: those are counted in strayBytes and never read.
// - A function 6 write is answered by its whole echo: all eight bytes, its CRC the request's.
// - No answer comes from address 0 (the broadcast).
// - Without a verified frame the bytes from the first one on are classified, shortest
//   excuse first: too few for the frame they begin (incomplete), a byte count other than
//   asked for (wrong length), a bad CRC, another address, another function, an echo that
//   repeats something else.
#include "frame.h" // requestFrame: the request a reply is judged against
#include "reading.h"

struct ReplyShape {
    RequestKind kind = RequestKind::None;
    uint8_t address = 0;
    bool checkAddress = true;
    uint8_t function = 0;
    uint16_t startRegister = 0;
    int count = 0;  // registers asked for (reads)
    int length = 0; // bytes of the whole reply frame
};

// What a request expects back.
ReplyShape expectedReply(const QByteArray& request);

Reading judgeReply(const QByteArray& request, const QByteArray& reply);

// CRC-16/MODBUS over all but the last two bytes matches those two (low byte first).
bool frameCrcOk(const QByteArray& frame);
// body + its CRC-16/MODBUS, low byte first.
QByteArray withCrc(QByteArray body);
