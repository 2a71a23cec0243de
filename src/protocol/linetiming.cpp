/*
 * Derives the length of a character and of the silence between frames from serial settings text
 * such as "9600,N,8,1". Malformed settings give no timing at all, and settingsWithFraming() builds
 * text in the form lineTiming() parses.
 */
#include "linetiming.h"

#include <QStringList>

qint64 LineTiming::characterUs() const {
    // Avoids a division by zero; the division below rounds up, so 10 bits at 9600 baud take 1042
    // us, not 1041.
    if (baud <= 0) return 0;
    return (qint64(bitsPerCharacter) * 1000000 + baud - 1) / baud;
}

qint64 LineTiming::frameGapUs() const {
    if (baud > 19200) return 1750;
    // Three and a half characters, as seven halves rounded up: 1042 us gives 3647.
    return (characterUs() * 7 + 1) / 2;
}

std::optional<LineTiming> lineTiming(const QString& settings) {
    const QStringList parts = settings.split(QLatin1Char(','));
    if (parts.size() != 4) return std::nullopt;
    bool ok = false;
    const qint32 baud = parts[0].trimmed().toInt(&ok);
    if (!ok || baud <= 0) return std::nullopt;
    const QString parity = parts[1].trimmed().toUpper();
    if (parity != QLatin1String("N") && parity != QLatin1String("E") &&
        parity != QLatin1String("O"))
        return std::nullopt;
    const int data = parts[2].trimmed().toInt(&ok);
    if (!ok || (data != 7 && data != 8)) return std::nullopt;
    const int stop = parts[3].trimmed().toInt(&ok);
    if (!ok || (stop != 1 && stop != 2)) return std::nullopt;
    LineTiming timing;
    timing.baud = baud;
    // The leading 1 is the start bit, so "9600,E,8,1" makes 11 bits.
    timing.bitsPerCharacter = 1 + data + (parity == QLatin1String("N") ? 0 : 1) + stop;
    return timing;
}

QString settingsWithFraming(qint32 baud, const QString& framing) {
    const QString f = framing.toUpper();
    if (f == QLatin1String("8N1")) return QStringLiteral("%1,N,8,1").arg(baud);
    if (f == QLatin1String("8E1")) return QStringLiteral("%1,E,8,1").arg(baud);
    if (f == QLatin1String("8O1")) return QStringLiteral("%1,O,8,1").arg(baud);
    if (f == QLatin1String("8N2")) return QStringLiteral("%1,N,8,2").arg(baud);
    return QString();
}
