#include "networkline.h"

#include <QRegularExpression>

namespace {
const QLatin1String RawScheme("tcp://");
const QLatin1String Rfc2217Scheme("rfc2217://");
} // namespace

QString NetworkLine::text() const {
    const QString shownHost =
        host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    return (mode == Mode::Raw ? QString(RawScheme) : QString(Rfc2217Scheme)) + shownHost +
           QLatin1Char(':') + QString::number(port);
}

bool looksLikeNetworkLine(const QString& text) {
    return text.startsWith(RawScheme, Qt::CaseInsensitive) ||
           text.startsWith(Rfc2217Scheme, Qt::CaseInsensitive);
}

std::optional<NetworkLine> parseNetworkLine(const QString& text) {
    // A host name or IPv4 address, or an IPv6 address in brackets, then the port; nothing
    // after it (a path or query means the user had something else in mind).
    static const QRegularExpression url(
        QStringLiteral(R"(^(tcp|rfc2217)://(?:\[([0-9A-Fa-f:.]+)\]|([A-Za-z0-9._-]+)):(\d{1,5})$)"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = url.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const int port = m.captured(4).toInt();
    if (port < 1 || port > 65535) return std::nullopt;
    NetworkLine line;
    line.mode = m.captured(1).compare(QLatin1String("tcp"), Qt::CaseInsensitive) == 0
                    ? NetworkLine::Mode::Raw
                    : NetworkLine::Mode::Rfc2217;
    line.host = m.captured(2).isEmpty() ? m.captured(3) : m.captured(2);
    line.port = quint16(port);
    return line;
}
