#include "judge.h"

#include "frame.h"
#include "protocol.h"

namespace {

uint8_t at(const QByteArray& bytes, qsizetype i) {
    return static_cast<uint8_t>(bytes.at(i));
}

uint16_t wordAt(const QByteArray& bytes, qsizetype i) {
    return static_cast<uint16_t>(at(bytes, i) << 8 | at(bytes, i + 1));
}

bool addressFits(const ReplyShape& shape, uint8_t address) {
    // Address 0 is the broadcast: no sensor answers from it.
    return address != 0 && (!shape.checkAddress || address == shape.address);
}

// The verified frame that starts at k, if any: its length and the reading it makes.
bool verifiedAt(const QByteArray& request, const ReplyShape& shape, const QByteArray& reply,
                qsizetype k, Reading& out) {
    const qsizetype rest = reply.size() - k;
    if (rest < 2 || !addressFits(shape, at(reply, k))) return false;
    const uint8_t function = at(reply, k + 1);

    if (function == (shape.function | modbus::ExceptionBit) && rest >= 5 &&
        frameCrcOk(reply.mid(k, 5))) {
        out.verdict = Verdict::Exception;
        out.exceptionCode = at(reply, k + 2);
        out.strayBytes = int(reply.size() - 5);
        out.frameEnd = int(k + 5);
        return true;
    }
    if (function != shape.function) return false;

    switch (shape.kind) {
    case RequestKind::Read:
        if (rest < shape.length || at(reply, k + 2) != shape.count * 2 ||
            !frameCrcOk(reply.mid(k, shape.length)))
            return false;
        for (int n = 0; n < shape.count; ++n)
            out.registers.append(wordAt(reply, k + 3 + 2 * n));
        break;
    case RequestKind::Write:
        // The echo is whole with its CRC, the request's own: six bytes without it may be the
        // head of anything.
        if (rest < 8 || reply.mid(k, 8) != request.left(8)) return false;
        out.registers = {wordAt(reply, k + 4)};
        break;
    case RequestKind::AddressChange:
    case RequestKind::AddressRead:
        if (rest < shape.length || !frameCrcOk(reply.mid(k, shape.length))) return false;
        out.registers = {at(reply, k + 3)};
        break;
    case RequestKind::None:
        return false;
    }
    out.verdict = Verdict::Ok;
    out.strayBytes = int(reply.size() - shape.length);
    out.frameEnd = int(k + shape.length);
    return true;
}

// The length of a whole read reply with a good CRC that starts at k (its byte count as it
// claims), or 0.
qsizetype wholeReadFrameAt(const ReplyShape& shape, const QByteArray& reply, qsizetype k) {
    if (shape.kind != RequestKind::Read || reply.size() - k < 5) return 0;
    if (at(reply, k + 1) != shape.function) return 0;
    const qsizetype claimed = 5 + at(reply, k + 2);
    if (reply.size() - k < claimed || !frameCrcOk(reply.mid(k, claimed))) return 0;
    return claimed;
}

// No verified frame anywhere: what is wrong with the bytes from the first one on.
Verdict classify(const QByteArray& request, const ReplyShape& shape, const QByteArray& r) {
    if (r.size() < 2) return Verdict::Incomplete;
    const uint8_t function = at(r, 1);
    const bool addressOk = addressFits(shape, at(r, 0));

    if (function == (shape.function | modbus::ExceptionBit)) {
        if (r.size() < 5) return Verdict::Incomplete;
        return frameCrcOk(r.left(5)) ? Verdict::WrongAddress : Verdict::BadCrc;
    }
    if (function == shape.function) {
        switch (shape.kind) {
        case RequestKind::Read: {
            if (r.size() < 3) return Verdict::Incomplete;
            const bool countOk = at(r, 2) == shape.count * 2;
            const qsizetype claimed = 5 + at(r, 2);
            if (r.size() < claimed) return countOk ? Verdict::Incomplete : Verdict::WrongLength;
            if (!frameCrcOk(r.left(claimed))) return Verdict::BadCrc;
            if (!addressOk) return Verdict::WrongAddress;
            return Verdict::WrongLength;
        }
        case RequestKind::Write:
            // The head of the echo so far: the rest, its CRC, is still to come.
            if (r.size() < 6 || (r.size() < 8 && request.startsWith(r))) return Verdict::Incomplete;
            if (r.size() >= 8 && !frameCrcOk(r.left(8))) return Verdict::BadCrc;
            if (!addressOk) return Verdict::WrongAddress;
            return Verdict::WrongEcho;
        case RequestKind::AddressChange:
        case RequestKind::AddressRead:
            if (r.size() < shape.length) return Verdict::Incomplete;
            return frameCrcOk(r.left(shape.length)) ? Verdict::WrongAddress : Verdict::BadCrc;
        case RequestKind::None:
            break;
        }
    }
    // Another function code, or bytes that are no frame at all.
    if (frameCrcOk(r)) return addressOk ? Verdict::WrongFunction : Verdict::WrongAddress;
    if (addressOk && shape.kind != RequestKind::None) return Verdict::WrongFunction;
    return Verdict::BadCrc;
}

} // namespace

bool frameCrcOk(const QByteArray& frame) {
    if (frame.size() < 3) return false;
    const qsizetype body = frame.size() - 2;
    const uint16_t crc =
        crc16Modbus(reinterpret_cast<const uint8_t*>(frame.constData()), std::size_t(body));
    return at(frame, body) == (crc & 0xFF) && at(frame, body + 1) == (crc >> 8);
}

QByteArray withCrc(QByteArray body) {
    const uint16_t crc =
        crc16Modbus(reinterpret_cast<const uint8_t*>(body.constData()), std::size_t(body.size()));
    body.append(static_cast<char>(crc & 0xFF));
    body.append(static_cast<char>(crc >> 8));
    return body;
}

ReplyShape expectedReply(const QByteArray& request) {
    ReplyShape shape;
    if (request.size() < 6) return shape;
    shape.address = at(request, 0);
    shape.function = at(request, 1);
    shape.startRegister = wordAt(request, 2);
    if (shape.function == modbus::FnAddressRead) {
        shape.kind = RequestKind::AddressRead;
        shape.checkAddress = false;
        shape.length = 6;
    } else if (shape.function == modbus::FnWriteSingle &&
               shape.startRegister == modbus::RegAddress) {
        shape.kind = RequestKind::AddressChange;
        shape.checkAddress = false;
        shape.length = 6;
    } else if (shape.function == modbus::FnWriteSingle) {
        shape.kind = RequestKind::Write;
        shape.length = 8;
    } else {
        shape.kind = RequestKind::Read;
        shape.count = wordAt(request, 4);
        shape.length = 5 + 2 * shape.count;
    }
    return shape;
}

Reading judgeReply(const QByteArray& request, const QByteArray& reply) {
    const ReplyShape shape = expectedReply(request);
    Reading reading;
    reading.kind = shape.kind;
    reading.address = shape.address;
    reading.function = shape.function;
    reading.startRegister = shape.startRegister;
    if (reply.isEmpty()) {
        reading.verdict = Verdict::NoReply;
        return reading;
    }
    qsizetype firstWhole = -1; // where a whole frame that answers wrongly begins
    for (qsizetype k = 0; k + 1 < reply.size(); ++k) {
        Reading found = reading;
        if (verifiedAt(request, shape, reply, k, found)) {
            found.address = at(reply, k);
            found.function = at(reply, k + 1);
            return found;
        }
        // A whole frame with a good CRC of its own is one frame, whatever it holds: a reply
        // whose byte count is wrong may carry the bytes of a right one inside it.
        const qsizetype whole = wholeReadFrameAt(shape, reply, k);
        if (whole > 0) {
            if (firstWhole < 0) firstWhole = k;
            k += whole - 1;
        }
    }
    const QByteArray judged = firstWhole > 0 ? reply.mid(firstWhole) : reply;
    reading.verdict = classify(request, shape, judged);
    reading.strayBytes = int(reply.size() - judged.size());
    // The reply's own address and function only where its bytes are a frame or begin like an
    // answer to this request; noise keeps the request's, so no address is made up from it.
    const bool frame =
        judged.size() >= 2 &&
        (reading.verdict == Verdict::WrongAddress || reading.verdict == Verdict::WrongFunction ||
         reading.verdict == Verdict::WrongLength ||
         (at(judged, 1) & ~modbus::ExceptionBit) == shape.function);
    if (frame) {
        reading.address = at(judged, 0);
        reading.function = at(judged, 1);
    }
    return reading;
}
