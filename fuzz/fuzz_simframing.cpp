// The virtual sensor's request framing and answers on any bytes in any chunks.
//
// Input: the sensor's bus address (1 byte), then chunks, each a length byte followed by
// that many bytes of line traffic (the last chunk takes what is left).
#include "fuzzsupport.h"
#include "virtualsensor.h"

#include <QList>

namespace {

// Longest request: a write-multiple with the largest byte count the sensor takes.
constexpr int MaxRequest = 9 + 246;

VirtualSensor makeSensor(uint8_t address) {
    VirtualSensor sensor(address, 7);
    sensor.setClock([] { return qint64(0); });
    return sensor;
}

QByteArray hexList(const QList<QByteArray>& frames) {
    QByteArray out;
    for (const QByteArray& frame : frames)
        out += '[' + frame.toHex(' ') + ']';
    return out;
}

void checkRequest(const QByteArray& request) {
    FUZZ_CHECK(VirtualSensor::crcOk(request), request.toHex(' '));
    const uint8_t function = uint8_t(request[1]);
    if (function == VirtualSensor::FnWriteMultiple ||
        function == VirtualSensor::FnWriteMultipleCoils)
        FUZZ_CHECK(request.size() == 9 + uint8_t(request[6]), request.toHex(' '));
    else
        FUZZ_CHECK(request.size() == 8, request.toHex(' '));
}

void checkReply(const QByteArray& request, const QByteArray& reply, uint8_t address) {
    const QByteArray detail = request.toHex(' ') + " -> " + reply.toHex(' ');
    FUZZ_CHECK(uint8_t(request[0]) == address ||
                   uint8_t(request[0]) == VirtualSensor::AnyDeviceAddress,
               detail);
    FUZZ_CHECK(reply.size() >= 5 && VirtualSensor::crcOk(reply), detail);
    FUZZ_CHECK(reply[0] == request[0], detail);
    FUZZ_CHECK((uint8_t(reply[1]) & 0x7F) == (uint8_t(request[1]) & 0x7F), detail);
    if (uint8_t(reply[1]) != uint8_t(request[1])) // an exception: function | 0x80 and a code
        FUZZ_CHECK(reply.size() == 5 && reply[2] >= 1 && reply[2] <= 3, detail);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzInitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const QByteArray input = fuzzBytes(data, size);
    const uint8_t address = uint8_t(input[0]);

    QList<QByteArray> chunks;
    for (qsizetype i = 1; i < input.size();) {
        const qsizetype length = uint8_t(input[i]);
        chunks << input.mid(i + 1, length);
        i += 1 + length;
    }

    // feed() against its two halves on a twin with the same seed and clock.
    VirtualSensor sensor = makeSensor(address);
    VirtualSensor twin = makeSensor(address);
    QList<QByteArray> replies;
    QByteArray line;
    for (const QByteArray& chunk : chunks) {
        line += chunk;
        const QList<QByteArray> fed = sensor.feed(chunk);
        QList<QByteArray> expected;
        for (const QByteArray& request : twin.takeRequests(chunk)) {
            checkRequest(request);
            const uint8_t heard = twin.address(); // a write may change it for what follows
            if (const auto reply = twin.handle(request)) {
                checkReply(request, *reply, heard);
                expected << *reply;
            }
        }
        FUZZ_CHECK(fed == expected, hexList(fed) + " vs " + hexList(expected));
        FUZZ_CHECK(sensor.pendingBytes() < MaxRequest, QByteArray::number(sensor.pendingBytes()));
        replies += fed;
    }

    // Without the write-multiple functions every request is 8 bytes long, and how the line
    // chopped the bytes up must not matter.
    if (!line.contains(char(VirtualSensor::FnWriteMultiple)) &&
        !line.contains(char(VirtualSensor::FnWriteMultipleCoils))) {
        VirtualSensor whole = makeSensor(address);
        const QList<QByteArray> once = whole.feed(line);
        FUZZ_CHECK(once == replies,
                   line.toHex(' ') + ": " + hexList(once) + " vs " + hexList(replies));
    }
    return 0;
}
