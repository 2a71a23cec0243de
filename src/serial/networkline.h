#pragma once
// A serial line reached over the network through a serial device server (ser2net, an
// industrial serial-to-Ethernet converter), named where a device path would be:
//
//   tcp://HOST:PORT      raw: the bytes pass through; the server sets baud rate and framing
//   rfc2217://HOST:PORT  Telnet COM-PORT-OPTION (RFC 2217): this tool sets the line's baud
//                        rate, data bits, parity and stop bits, and purges the server's buffer
//   modbus-tcp://HOST[:PORT]  a Modbus TCP gateway (port 502 unless named): MBAP framing, the
//                        unit id is the bus address, a reply matched to its request by its
//                        transaction id (mbaplink.h); the gateway sets the serial line
//
// HOST is a name, an IPv4 address or an IPv6 address in brackets ([::1]); PORT is 1..65535.
#include <QString>
#include <optional>

struct NetworkLine {
    enum class Mode { Raw, Rfc2217, ModbusTcp };
    Mode mode = Mode::Raw;
    QString host; // without brackets
    quint16 port = 0;

    // "tcp://192.0.2.5:4001", as it was named (brackets around an IPv6 address); the port is
    // always written, the default one of modbus-tcp:// too.
    QString text() const;
    bool operator==(const NetworkLine& o) const {
        return mode == o.mode && host == o.host && port == o.port;
    }
};

// No value when the text is not a network line (a device path, or a malformed URL).
std::optional<NetworkLine> parseNetworkLine(const QString& text);
// Whether the text claims to be one (tcp://, rfc2217:// or modbus-tcp://), well formed or not.
bool looksLikeNetworkLine(const QString& text);
