#include "heardjudge.h"

#include "judge.h"
#include "protocol.h"
#include "rtushape.h"

namespace {

uint8_t at(const QByteArray& b, qsizetype i) {
    return uint8_t(b.at(i));
}

uint16_t wordAt(const QByteArray& b, qsizetype i) {
    return uint16_t(at(b, i) << 8 | at(b, i + 1));
}

bool judgedByTheJudge(const QByteArray& request) {
    if (request.size() != 8) return false;
    switch (at(request, 1)) {
    case modbus::FnReadHolding:
    case modbus::FnReadInput:
    case modbus::FnWriteSingle:
    case modbus::FnAddressRead:
        return true;
    default:
        return false;
    }
}

RequestKind kindOf(uint8_t function) {
    switch (function) {
    case 0x01:
    case 0x02:
    case modbus::FnReadHolding:
    case modbus::FnReadInput:
    case 0x17:
        return RequestKind::Read;
    case 0x05:
    case modbus::FnWriteSingle:
    case modbus::FnWriteMultipleCoils:
    case modbus::FnWriteMultiple:
    case 0x16:
        return RequestKind::Write;
    default:
        return RequestKind::None;
    }
}

// The values an answered request of another function carries: a register read its words, a
// coil read its bytes, a write the words it wrote.
QList<uint16_t> valuesOf(const QByteArray& request, const QByteArray& frame) {
    QList<uint16_t> values;
    const uint8_t function = at(request, 1);
    if (function == modbus::FnReadHolding || function == modbus::FnReadInput || function == 0x17) {
        for (qsizetype i = 3; i + 1 < frame.size() - 2; i += 2)
            values << wordAt(frame, i);
    } else if (function == 0x01 || function == 0x02) {
        for (qsizetype i = 3; i < frame.size() - 2; ++i)
            values << at(frame, i);
    } else if (function == modbus::FnWriteMultiple && request.size() > 9) {
        for (qsizetype i = 7; i + 1 < request.size() - 2; i += 2)
            values << wordAt(request, i);
    } else if (function == 0x05 || function == modbus::FnWriteSingle) {
        values << wordAt(request, 4);
    }
    return values;
}

} // namespace

Reading judgeHeard(const QByteArray& request, const QByteArray& reply) {
    if (judgedByTheJudge(request)) return judgeReply(request, reply);
    Reading r;
    if (request.size() < 4) return r;
    r.address = at(request, 0);
    r.function = at(request, 1);
    r.kind = kindOf(r.function);
    if (request.size() >= 6) r.startRegister = wordAt(request, 2);
    if (reply.isEmpty()) return r; // no reply
    // The first whole frame that answers, at any offset: only the lengths a reply beginning
    // there may have are tried, so the work stays linear in what came.
    const auto* data = reinterpret_cast<const uint8_t*>(reply.constData());
    for (qsizetype k = 0; k + 5 <= reply.size(); ++k) {
        rtu::FrameFit fits[4];
        const int n = rtu::frameFits(data + k, reply.size() - k, fits);
        for (int i = 0; i < n; ++i) {
            const int length = fits[i].length;
            if (fits[i].request || length < 5 || k + length > reply.size()) continue;
            const QByteArray frame = reply.mid(k, length);
            if (!rtu::answers(request, frame) || !frameCrcOk(frame)) continue;
            r.address = at(frame, 0);
            r.function = at(frame, 1);
            r.strayBytes = int(reply.size() - length);
            r.frameEnd = int(k + length);
            if (r.function & modbus::ExceptionBit) {
                r.verdict = Verdict::Exception;
                r.exceptionCode = at(frame, 2);
            } else {
                r.verdict = Verdict::Ok;
                r.registers = valuesOf(request, frame);
            }
            return r;
        }
    }
    r.verdict = reply.size() < 5 ? Verdict::Incomplete : Verdict::BadCrc;
    return r;
}
