/*
 * Converts between Modbus TCP and RTU framing around the part they share, the unit id and PDU, and
 * cuts a received TCP stream into ADUs. fromRtu checks and opens a serial frame so that encode can
 * put a header before its content; Reader::next and rtuFrame serve the opposite direction. Only
 * Reader keeps state: bytes gather in held_, and a call of next takes out at most one ADU, so one
 * append may need several calls.
 */
#include "mbap.h"

#include "modbuscrc.h"

namespace mbap {

namespace {
quint16 word(const QByteArray& bytes, int at) {
    // Without the uint8_t casts a byte such as 0xFF would widen to -1 where char is signed and
    // spoil the high byte.
    return quint16((uint8_t(bytes.at(at)) << 8) | uint8_t(bytes.at(at + 1)));
}
void putWord(QByteArray& bytes, quint16 value) {
    bytes.append(char(value >> 8));
    bytes.append(char(value & 0xFF));
}
} // namespace

QByteArray encode(quint16 transaction, uint8_t unit, const QByteArray& pdu) {
    QByteArray adu;
    adu.reserve(HeaderBytes + pdu.size());
    putWord(adu, transaction);
    putWord(adu, 0);
    putWord(adu, quint16(pdu.size() + 1));
    adu.append(char(unit));
    adu.append(pdu);
    return adu;
}

std::optional<Adu> fromRtu(const QByteArray& frame) {
    // Unit id, function code and CRC at the least.
    if (frame.size() < 4 || frame.size() > MaxPduBytes + 3) return std::nullopt;
    const auto* data = reinterpret_cast<const uint8_t*>(frame.constData());
    // An 8-byte frame has body 6: the CRC sits at 6 and 7, and the PDU is the 5 bytes from index
    // 1.
    const qsizetype body = frame.size() - 2;
    const uint16_t crc = crc16Modbus(data, std::size_t(body));
    if (data[body] != (crc & 0xFF) || data[body + 1] != (crc >> 8)) return std::nullopt;
    Adu adu;
    adu.unit = data[0];
    adu.pdu = frame.mid(1, body - 1);
    return adu;
}

QByteArray rtuFrame(uint8_t unit, const QByteArray& pdu) {
    QByteArray frame;
    frame.reserve(pdu.size() + 3);
    frame.append(char(unit));
    frame.append(pdu);
    const uint16_t crc =
        crc16Modbus(reinterpret_cast<const uint8_t*>(frame.constData()), std::size_t(frame.size()));
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    return frame;
}

QByteArray exceptionPdu(uint8_t function, uint8_t code) {
    QByteArray pdu;
    pdu.append(char(function | 0x80));
    pdu.append(char(code));
    return pdu;
}

Reader::Result Reader::next(Adu* adu, quint64* discarded, QString* why) {
    if (held_.size() < HeaderBytes) return Result::NeedMore;
    // The length is judged before the whole ADU is awaited, so an impossible one is reported at
    // once.
    const quint16 length = word(held_, 4);
    // The length counts the unit id and the PDU: a function code at the least.
    if (length < 2 || length > MaxPduBytes + 1) {
        if (why)
            *why = QStringLiteral("MBAP length %1 (it must be 2 to %2); %3 byte(s) given up")
                       .arg(length)
                       .arg(MaxPduBytes + 1)
                       .arg(held_.size());
        if (discarded) *discarded += quint64(held_.size());
        held_.clear();
        return Result::Broken;
    }
    // Six bytes come before the counted part: length 6 means 12 bytes in all.
    const qsizetype whole = 6 + qsizetype(length);
    if (held_.size() < whole) return Result::NeedMore;
    const quint16 protocol = word(held_, 2);
    if (protocol != 0) {
        if (why)
            *why = QStringLiteral("MBAP protocol id %1, not 0 (Modbus); %2 byte(s) given up")
                       .arg(protocol)
                       .arg(whole);
        if (discarded) *discarded += quint64(whole);
        // Only this ADU goes; bytes already received of the next one stay held.
        held_.remove(0, whole);
        return Result::Skipped;
    }
    adu->transaction = word(held_, 0);
    adu->protocol = protocol;
    adu->unit = uint8_t(held_.at(6));
    adu->pdu = held_.mid(HeaderBytes, whole - HeaderBytes);
    held_.remove(0, whole);
    return Result::Adu;
}

} // namespace mbap
