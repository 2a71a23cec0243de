/*
 * Predicts how long a Modbus RTU frame can be from its first bytes and uses that to match replies
 * to requests. frameFits() lists the possible lengths in both directions, because the same bytes
 * can often begin a request or a reply. answers() then filters by address and function and accepts
 * a normal reply only if its size equals one of the reply lengths. Neither checks a CRC.
 */
#include "rtushape.h"

#include "protocol.h"

namespace rtu {

namespace {

constexpr uint8_t FnReadCoils = 0x01;
constexpr uint8_t FnReadDiscrete = 0x02;
constexpr uint8_t FnWriteCoil = 0x05;
constexpr uint8_t FnExceptionStatus = 0x07;
constexpr uint8_t FnDiagnostics = 0x08;
constexpr uint8_t FnEventCounter = 0x0B;
constexpr uint8_t FnEventLog = 0x0C;
constexpr uint8_t FnServerId = 0x11;
constexpr uint8_t FnMaskWrite = 0x16;
constexpr uint8_t FnReadWriteMultiple = 0x17;

// A frame whose length is the byte at `countAt` plus `fixed`; 0 until that byte is here.
int counted(qsizetype available, const uint8_t* data, int countAt, int fixed) {
    return available > countAt ? data[countAt] + fixed : 0;
}

} // namespace

bool frameAddress(uint8_t address) {
    return address <= modbus::LastSettableAddress || address == modbus::AnyDeviceAddress;
}

// Two bytes are needed before anything can be said. The result is a list of candidates, not a
// decision, and a length of 0 in it still counts as a candidate. At most three entries are filled,
// for function 6; a new case must stay within the four that out holds.
int frameFits(const uint8_t* data, qsizetype available, FrameFit out[4]) {
    if (available < 2 || !frameAddress(data[0])) return 0;
    const uint8_t function = data[1];
    int n = 0;
    auto fit = [&](int length, bool request) { out[n++] = {length, request}; };
    if (function & modbus::ExceptionBit) {
        // An exception reply to a function this listener knows.
        FrameFit inner[4];
        // The function is looked up again with the bit cleared, so the recursion goes one level
        // deep. Passing a length of 2 keeps counted() from reading past this small array; a fit of
        // unknown length is enough to prove the function known. Address 0 is excluded because no
        // server replies to a broadcast.
        const uint8_t plain[2] = {data[0], uint8_t(function & ~modbus::ExceptionBit)};
        if (data[0] != modbus::BroadcastAddress && frameFits(plain, 2, inner) > 0) fit(5, false);
        return n;
    }
    switch (function) {
    case FnReadCoils:
    case FnReadDiscrete:
    case modbus::FnReadHolding:
    case modbus::FnReadInput:
        fit(8, true);
        // Address, function, byte count and CRC make the fixed 5: two registers give a count of 4
        // and a frame of 9 bytes.
        fit(counted(available, data, 2, 5), false);
        break;
    case FnWriteCoil:
    case modbus::FnWriteSingle:
        fit(8, true);
        fit(8, false);
        // The sensor acknowledges its address change in six bytes.
        if (function == modbus::FnWriteSingle) fit(6, false);
        break;
    case FnExceptionStatus:
        fit(4, true);
        fit(5, false);
        break;
    case FnDiagnostics:
        fit(8, true);
        fit(8, false);
        break;
    case FnEventCounter:
        fit(4, true);
        fit(8, false);
        break;
    case FnEventLog:
    case FnServerId:
        fit(4, true);
        fit(counted(available, data, 2, 5), false);
        break;
    case modbus::FnWriteMultipleCoils:
    case modbus::FnWriteMultiple:
        // The count follows address, function, start and quantity, so it is byte 6; with the CRC
        // that leaves 9 fixed bytes. Two registers make 13.
        fit(counted(available, data, 6, 9), true);
        fit(8, false);
        break;
    case FnMaskWrite:
        fit(10, true);
        fit(10, false);
        break;
    case FnReadWriteMultiple:
        // Two start and quantity pairs push the count to byte 10 and the fixed part to 13.
        fit(counted(available, data, 10, 13), true);
        fit(counted(available, data, 2, 5), false);
        break;
    case modbus::FnAddressRead:
        fit(8, true);
        fit(6, false);
        break;
    default:
        break;
    }
    return n;
}

bool isBroadcast(const QByteArray& request) {
    return !request.isEmpty() && uint8_t(request.at(0)) == modbus::BroadcastAddress;
}

bool answers(const QByteArray& request, const QByteArray& reply) {
    if (request.size() < 4 || reply.size() < 5) return false;
    const uint8_t address = uint8_t(request.at(0));
    const uint8_t function = uint8_t(request.at(1));
    if (address == modbus::BroadcastAddress || uint8_t(reply.at(0)) == modbus::BroadcastAddress)
        return false;
    // The sensor answers its address read (sent to 250) and its address change from the
    // address it has or gets.
    const bool anyAddress =
        function == modbus::FnAddressRead ||
        (function == modbus::FnWriteSingle && request.size() >= 4 &&
         (uint8_t(request.at(2)) << 8 | uint8_t(request.at(3))) == modbus::RegAddress);
    if (!anyAddress && uint8_t(reply.at(0)) != address) return false;
    const uint8_t replied = uint8_t(reply.at(1));
    // An exception reply is address, function, code and CRC, whatever was asked, so its length is
    // settled without frameFits().
    if (replied == (function | modbus::ExceptionBit)) return reply.size() == 5;
    if (replied != function) return false;
    FrameFit fits[4];
    const int n =
        frameFits(reinterpret_cast<const uint8_t*>(reply.constData()), reply.size(), fits);
    // A fit of length 0 cannot match here, since the reply has at least 5 bytes.
    for (int i = 0; i < n; ++i)
        if (!fits[i].request && fits[i].length == reply.size()) return true;
    return false;
}

} // namespace rtu
