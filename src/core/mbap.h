#pragma once
// Modbus TCP framing (the MBAP header), shared by the Modbus TCP line (a client of a remote
// gateway), the gateway's own Modbus TCP server and the virtual sensor's gateway:
//
//   transaction id (2) · protocol id, always 0 (2) · length (2): the bytes that follow,
//   unit id (1) · the PDU (function code and data, at most 253 bytes)
//
// all high byte first. An RTU frame is the same unit id (its bus address) and PDU with the
// CRC-16 after it, so one turns into the other without loss.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace mbap {

constexpr quint16 DefaultPort = 502;
constexpr int HeaderBytes = 7;   // up to and including the unit id
constexpr int MaxPduBytes = 253; // as on a serial line: 256 less address and CRC
constexpr int MaxAduBytes = HeaderBytes + MaxPduBytes;
// Exceptions a gateway answers with itself.
constexpr uint8_t GatewayPathUnavailable = 0x0A;
constexpr uint8_t GatewayTargetFailed = 0x0B;

struct Adu {
    quint16 transaction = 0;
    quint16 protocol = 0;
    uint8_t unit = 0;
    QByteArray pdu;
};

QByteArray encode(quint16 transaction, uint8_t unit, const QByteArray& pdu);
// A whole RTU frame with a good CRC as unit id and PDU; no value otherwise.
std::optional<Adu> fromRtu(const QByteArray& frame);
// The RTU frame of a unit id and a PDU, CRC appended (low byte first).
QByteArray rtuFrame(uint8_t unit, const QByteArray& pdu);
// The exception PDU answering a request's function code.
QByteArray exceptionPdu(uint8_t function, uint8_t code);

// Cuts a TCP byte stream into ADUs. It holds at most one unfinished ADU; an ADU whose protocol
// id is not 0 is skipped whole (its length still says where the next one starts), while a
// length no ADU can have (less than a unit id and a function code, or more than MaxAduBytes)
// leaves no way to find the next header: the stream is broken, and what is held is given up.
class Reader {
public:
    enum class Result {
        NeedMore, // nothing whole yet
        Adu,      // *adu holds the next one
        Skipped,  // an ADU of another protocol id, given up whole
        Broken,   // a length no ADU has: everything held is given up
    };
    void append(const QByteArray& bytes) { held_ += bytes; }
    // The next ADU; `discarded` adds the bytes Skipped or Broken gave up. `why` (may be null)
    // says what was wrong, for the diagnostics.
    Result next(Adu* adu, quint64* discarded, QString* why = nullptr);
    qsizetype held() const { return held_.size(); }
    void clear() { held_.clear(); }

private:
    QByteArray held_;
};

} // namespace mbap
