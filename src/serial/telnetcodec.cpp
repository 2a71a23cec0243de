/*
 * Splits a Telnet byte stream into line data, option answers and whole subnegotiations, and builds
 * the RFC 2217 commands for the other direction. decode() feeds each byte to a state machine kept
 * in members, so a sequence cut by the end of a read resumes on the next call. start() and
 * negotiate() share the per-option states: what start() marks as asked is settled by the server's
 * answer without a further reply. start() belongs before a connection's first decode(), and on a
 * codec without state left from an earlier connection.
 */
#include "telnetcodec.h"

using namespace telnet;

namespace rfc2217 {

QByteArray command(uint8_t command, const QByteArray& value) {
    QByteArray out;
    out.append(char(IAC)).append(char(SB)).append(char(OptComPort)).append(char(command));
    // Only the value can hold 0xFF, and left single it would read as the start of a Telnet
    // command. A rate of 65280 is 00 00 FF 00 and leaves as 00 00 FF FF 00.
    out.append(TelnetCodec::escape(value));
    out.append(char(IAC)).append(char(SE));
    return out;
}

QByteArray setBaudRate(quint32 rate) {
    QByteArray value(4, '\0');
    // Highest byte first, by shifts of 24, 16, 8 and 0, whatever the host's byte order: 9600 is
    // 0x2580 and gives 00 00 25 80.
    for (int i = 0; i < 4; ++i)
        value[i] = char((rate >> (24 - 8 * i)) & 0xFF);
    return command(SetBaudRate, value);
}

QByteArray setFraming(const LineFraming& framing) {
    const uint8_t parity = framing.parity == Parity::Even  ? ParityEven
                           : framing.parity == Parity::Odd ? ParityOdd
                                                           : ParityNone;
    return command(SetParity, QByteArray(1, char(parity))) +
           command(SetStopSize, QByteArray(1, char(framing.stopBits == 2 ? StopTwo : StopOne)));
}

QByteArray setLine(quint32 rate, const LineFraming& framing) {
    return setBaudRate(rate) + command(SetDataSize, QByteArray(1, char(8))) + setFraming(framing) +
           command(SetControl, QByteArray(1, char(ControlNoFlow)));
}

QByteArray purgeReceive() {
    return command(PurgeData, QByteArray(1, char(PurgeReceive)));
}

} // namespace rfc2217

namespace {
QByteArray verb(uint8_t v, uint8_t option) {
    QByteArray out(3, '\0');
    out[0] = char(IAC);
    out[1] = char(v);
    out[2] = char(option);
    return out;
}
} // namespace

bool TelnetCodec::supportedLocal(uint8_t option) {
    return option == OptComPort || option == OptBinary || option == OptSuppressGoAhead;
}

bool TelnetCodec::supportedRemote(uint8_t option) {
    // Some servers offer COM-PORT-OPTION themselves; accepting it costs nothing.
    return option == OptBinary || option == OptSuppressGoAhead || option == OptComPort;
}

QByteArray TelnetCodec::start() {
    QByteArray out;
    for (const uint8_t option : {OptComPort, OptBinary}) {
        // Marked before the answer arrives, so negotiate() takes the server's DO as agreement;
        // from Off it would send a second WILL.
        local_[option] = State::Asked;
        out += verb(WILL, option);
    }
    for (const uint8_t option : {OptBinary, OptSuppressGoAhead}) {
        remote_[option] = State::Asked;
        out += verb(DO, option);
    }
    return out;
}

QByteArray TelnetCodec::escape(const QByteArray& data) {
    if (!data.contains(char(IAC))) return data;
    QByteArray out;
    out.reserve(data.size() + 8);
    for (const char c : data) {
        out.append(c);
        if (uint8_t(c) == IAC) out.append(c);
    }
    return out;
}

void TelnetCodec::negotiate(uint8_t v, uint8_t option, QByteArray& reply) {
    switch (v) {
    case DO: // the server wants this side to use the option
        if (supportedLocal(option)) {
            if (local_[option] != State::On) {
                if (local_[option] == State::Off) reply += verb(WILL, option);
                local_[option] = State::On;
            }
        } else {
            reply += verb(WONT, option);
        }
        break;
    case DONT:
        // From Asked, a DONT refuses our own offer and needs no answer; only switching off an
        // option in use is confirmed.
        if (local_[option] == State::On) reply += verb(WONT, option);
        local_[option] = State::Off;
        break;
    case WILL: // the server offers to use the option
        if (supportedRemote(option)) {
            if (remote_[option] != State::On) {
                if (remote_[option] == State::Off) reply += verb(DO, option);
                remote_[option] = State::On;
            }
        } else {
            reply += verb(DONT, option);
        }
        break;
    case WONT:
        if (remote_[option] == State::On) reply += verb(DONT, option);
        remote_[option] = State::Off;
        break;
    default:
        break;
    }
}

// The first byte past the limit moves the whole gathered payload into the dropped count, and later
// bytes only add to it. With the limit at 1024, a subnegotiation of 1025 bytes adds 1024 and then
// 1.
void TelnetCodec::gatherSub(char c) {
    if (!subTooLong_ && sub_.payload.size() < MaxSubnegotiation) {
        sub_.payload.append(c);
        return;
    }
    if (!subTooLong_) {
        // What was gathered counts as dropped too; its memory goes at once.
        droppedSub_ += quint64(sub_.payload.size());
        sub_.payload = QByteArray();
        subTooLong_ = true;
    }
    ++droppedSub_;
}

TelnetCodec::Decoded TelnetCodec::decode(const QByteArray& bytes) {
    Decoded out;
    for (const char c : bytes) {
        const uint8_t b = uint8_t(c);
        switch (parse_) {
        case Parse::Data:
            if (b == IAC)
                parse_ = Parse::Iac;
            else
                out.data.append(c);
            break;
        case Parse::Iac:
            if (b == IAC) {
                out.data.append(c);
                parse_ = Parse::Data;
            } else if (b == DO || b == DONT || b == WILL || b == WONT) {
                verb_ = b;
                parse_ = Parse::Verb;
            } else if (b == SB) {
                parse_ = Parse::SubOption;
            } else {
                parse_ = Parse::Data; // NOP, GA, BRK, AYT...: nothing for a data line
            }
            break;
        case Parse::Verb:
            negotiate(verb_, b, out.reply);
            parse_ = Parse::Data;
            break;
        case Parse::SubOption:
            sub_ = {b, {}};
            // A subnegotiation broken off in SubIac leaves this flag as it was; without the reset
            // here the next one would be dropped from its first byte.
            subTooLong_ = false;
            parse_ = Parse::SubData;
            break;
        case Parse::SubData:
            if (b == IAC)
                parse_ = Parse::SubIac;
            else
                gatherSub(c);
            break;
        case Parse::SubIac:
            if (b == IAC) {
                // A doubled IAC is one payload byte and counts once towards the limit.
                gatherSub(c);
                parse_ = Parse::SubData;
            } else if (b == SE) {
                if (!subTooLong_) { // an over-long one was counted as it came
                    // The seventeenth complete one in a call is counted by its payload size and
                    // not returned. The list is new in each call, so the next decode() can return
                    // sixteen again.
                    if (out.subnegotiations.size() < MaxSubnegotiationsPerDecode)
                        out.subnegotiations.append(sub_);
                    else
                        droppedSub_ += quint64(sub_.payload.size());
                }
                sub_ = {};
                subTooLong_ = false;
                parse_ = Parse::Data;
            } else {
                // A command inside a subnegotiation is a broken peer: drop what was
                // gathered and read on as data, as most implementations do.
                sub_ = {};
                parse_ = Parse::Data;
            }
            break;
        }
    }
    return out;
}
