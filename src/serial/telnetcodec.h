#pragma once
// The Telnet layer of a serial line reached through a device server in RFC 2217 mode
// (rfc2217://HOST:PORT), as a pure class: bytes in, bytes out, no socket.
//
// - Data: 0xFF is IAC and is doubled on the wire both ways (escape(), decode()).
// - Options: this side offers COM-PORT-OPTION (44) and BINARY (0) both ways and asks for
//   SUPPRESS-GO-AHEAD (3); anything else the server offers or asks for is refused (DONT /
//   WONT). An answer is sent only when an option's state changes, so two peers never loop.
// - Sequences may be split anywhere across reads: the decoder keeps its state between calls.
// - Subnegotiations (IAC SB option ... IAC SE) are handed back whole, unescaped. One longer
//   than MaxSubnegotiation (an unterminated one from a broken or hostile server) is not
//   gathered: its bytes are counted and dropped up to its IAC SE. A server sends a handful at
//   a time; past MaxSubnegotiationsPerDecode in one decode() (a flood of short ones) the rest
//   are counted and dropped the same way, so the work per read stays that of the bytes.
#include "lineframing.h"

#include <QByteArray>
#include <QList>
#include <array>
#include <cstdint>

namespace telnet {
constexpr uint8_t IAC = 255;
constexpr uint8_t DONT = 254;
constexpr uint8_t DO = 253;
constexpr uint8_t WONT = 252;
constexpr uint8_t WILL = 251;
constexpr uint8_t SB = 250;
constexpr uint8_t SE = 240;
constexpr uint8_t OptBinary = 0;
constexpr uint8_t OptSuppressGoAhead = 3;
constexpr uint8_t OptComPort = 44;
} // namespace telnet

// COM-PORT-OPTION commands (client to server; the server answers with the code + 100).
namespace rfc2217 {
constexpr uint8_t SetBaudRate = 1;
constexpr uint8_t SetDataSize = 2;
constexpr uint8_t SetParity = 3;
constexpr uint8_t SetStopSize = 4;
constexpr uint8_t SetControl = 5;
constexpr uint8_t PurgeData = 12;
constexpr uint8_t ServerOffset = 100;
constexpr uint8_t ParityNone = 1;
constexpr uint8_t ParityOdd = 2;
constexpr uint8_t ParityEven = 3;
constexpr uint8_t StopOne = 1;
constexpr uint8_t StopTwo = 2;
constexpr uint8_t ControlNoFlow = 1;
constexpr uint8_t PurgeReceive = 1; // the access server's receive buffer (line to network)

// IAC SB COM-PORT-OPTION command value... IAC SE, escaped.
QByteArray command(uint8_t command, const QByteArray& value);
QByteArray setBaudRate(quint32 rate); // 4 bytes, network order
// Parity and stop size for a framing (8 data bits always).
QByteArray setFraming(const LineFraming& framing);
// Baud rate, 8 data bits, the framing's parity and stop bits, no flow control.
QByteArray setLine(quint32 rate, const LineFraming& framing = {});
QByteArray purgeReceive();
} // namespace rfc2217

class TelnetCodec {
public:
    struct Subnegotiation {
        uint8_t option = 0;
        QByteArray payload; // without IAC SB option and IAC SE, IAC IAC undone
        bool operator==(const Subnegotiation& o) const {
            return option == o.option && payload == o.payload;
        }
    };
    struct Decoded {
        QByteArray data;  // the line's bytes
        QByteArray reply; // negotiation answers to send back at once
        QList<Subnegotiation> subnegotiations;
    };

    // COM-PORT-OPTION answers are a few bytes, a signature some dozens.
    static constexpr qsizetype MaxSubnegotiation = 1024;
    static constexpr qsizetype MaxSubnegotiationsPerDecode = 16;

    // What this side says first on a new connection; it counts the options as asked for.
    QByteArray start();
    Decoded decode(const QByteArray& bytes);
    static QByteArray escape(const QByteArray& data);

    // Options in effect: on this side (WILL agreed) and on the server's (DO agreed).
    bool localOn(uint8_t option) const { return local_[option] == State::On; }
    bool remoteOn(uint8_t option) const { return remote_[option] == State::On; }
    // The server answered our offer of the option, either way.
    bool localAnswered(uint8_t option) const { return local_[option] != State::Asked; }
    // Payload bytes of subnegotiations dropped for being longer than MaxSubnegotiation, or
    // past MaxSubnegotiationsPerDecode.
    quint64 droppedSubnegotiationBytes() const { return droppedSub_; }

private:
    enum class State : uint8_t { Off, Asked, On };
    enum class Parse : uint8_t { Data, Iac, Verb, SubOption, SubData, SubIac };

    static bool supportedLocal(uint8_t option);
    static bool supportedRemote(uint8_t option);
    void negotiate(uint8_t verb, uint8_t option, QByteArray& reply);
    void gatherSub(char c);

    std::array<State, 256> local_{};  // WILL/WONT from us, DO/DONT from the server
    std::array<State, 256> remote_{}; // DO/DONT from us, WILL/WONT from the server
    Parse parse_ = Parse::Data;
    uint8_t verb_ = 0;
    Subnegotiation sub_;
    bool subTooLong_ = false;
    quint64 droppedSub_ = 0;
};
