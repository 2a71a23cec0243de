#pragma once
// What one reply says, judged against the request it answers: the verdict, and for a
// clean reply the values it carries. A plain value: nothing here knows a window.
#include "wiretime.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

enum class Verdict : uint8_t {
    Ok,            // a whole frame, good CRC, the address, function and length asked for
    Exception,     // function | 0x80 with an exception code, good CRC
    BadCrc,        // a whole frame whose CRC does not match
    WrongAddress,  // a good frame from another bus address
    WrongFunction, // a good frame with another function code
    WrongLength,   // a byte count other than the request asked for
    WrongEcho,     // a write's echo that does not repeat the request
    Incomplete,    // fewer bytes than a whole frame
    NoReply,       // nothing whole within the reply timeout, or the next request went first
};

// What a request asks for, read from its own bytes.
enum class RequestKind : uint8_t {
    Read,          // register read (function 3, 4 or whatever the operator typed)
    Write,         // function 6 to any register but the bus address: echoed in full
    AddressChange, // function 6 to the bus address register: the sensor answers 6 bytes
    AddressRead,   // function 0x25 to the any-device address: 6 bytes
    None,          // no request (bytes nobody asked for)
};

struct Reading {
    Verdict verdict = Verdict::NoReply;
    RequestKind kind = RequestKind::None;
    uint8_t exceptionCode = 0; // Exception only
    uint8_t address = 0;       // of the reply's frame; the request's when there is none
    uint8_t function = 0;      // likewise
    uint16_t startRegister = 0;
    // Ok only. A read: its registers in order. A write: the value written. The address
    // requests: the address the sensor reports.
    QList<uint16_t> registers;
    int strayBytes = 0;     // bytes around the verified frame that belong to no frame
    int frameEnd = 0;       // Ok and Exception: the bytes up to the verified frame's end
    WireTime requestSent;   // the request's last byte handed to the driver
    WireTime replyReceived; // the reply's last byte read from the driver

    bool ok() const { return verdict == Verdict::Ok; }
    // Reply time in microseconds, -1 when there was no reply or no stamp.
    qint64 replyMicros() const {
        return verdict == Verdict::NoReply ? -1 : microsBetween(requestSent, replyReceived);
    }
};

// The short name of a verdict in the window's language ("成功", "CRC错误").
QString verdictText(Verdict verdict);
// A stable English key for files and scripts ("ok", "bad_crc").
QString verdictKey(Verdict verdict);
