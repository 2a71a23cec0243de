#include "networkline.h"

#include "mbap.h"

#include <QRegularExpression>

namespace {
const QLatin1String RawScheme("tcp://");
const QLatin1String Rfc2217Scheme("rfc2217://");
const QLatin1String ModbusTcpScheme("modbus-tcp://");

QString schemeOf(NetworkLine::Mode mode) {
    switch (mode) {
    case NetworkLine::Mode::Raw:
        return RawScheme;
    case NetworkLine::Mode::Rfc2217:
        return Rfc2217Scheme;
    case NetworkLine::Mode::ModbusTcp:
        break;
    }
    return ModbusTcpScheme;
}
} // namespace

QString NetworkLine::text() const {
    const QString shownHost =
        host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    return schemeOf(mode) + shownHost + QLatin1Char(':') + QString::number(port);
}

bool looksLikeNetworkLine(const QString& text) {
    return text.startsWith(RawScheme, Qt::CaseInsensitive) ||
           text.startsWith(Rfc2217Scheme, Qt::CaseInsensitive) ||
           text.startsWith(ModbusTcpScheme, Qt::CaseInsensitive);
}

std::optional<NetworkLine> parseNetworkLine(const QString& text) {
    // A host name or IPv4 address, or an IPv6 address in brackets, then the port; nothing
    // after it (a path or query means the user had something else in mind). Only Modbus TCP
    // has a port of its own to fall back on (502).
    static const QRegularExpression url(
        QStringLiteral(
            R"(^(tcp|rfc2217|modbus-tcp)://(?:\[([0-9A-Fa-f:.]+)\]|([A-Za-z0-9._-]+))(?::(\d{1,5}))?$)"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = url.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const QString scheme = m.captured(1).toLower();
    NetworkLine line;
    line.mode = scheme == QLatin1String("tcp")       ? NetworkLine::Mode::Raw
                : scheme == QLatin1String("rfc2217") ? NetworkLine::Mode::Rfc2217
                                                     : NetworkLine::Mode::ModbusTcp;
    const bool portGiven = !m.captured(4).isEmpty();
    if (!portGiven && line.mode != NetworkLine::Mode::ModbusTcp) return std::nullopt;
    const int port = portGiven ? m.captured(4).toInt() : int(mbap::DefaultPort);
    if (port < 1 || port > 65535) return std::nullopt;
    line.host = m.captured(2).isEmpty() ? m.captured(3) : m.captured(2);
    line.port = quint16(port);
    return line;
}
