/*
 * Turns settings text into a rate and framing and back. parseLineSettings accepts just the
 * framings lineFramings() lists, and lineSettings writes the text again. withFraming and withBaud
 * pass through both, so unreadable settings fall back to the defaults of LineSettings.
 */
#include "lineframing.h"

#include <QStringList>

QString LineFraming::key() const {
    return QStringLiteral("8%1%2").arg(QChar(char(parity))).arg(stopBits);
}

QList<LineFraming> lineFramings() {
    return {{Parity::None, 1}, {Parity::Even, 1}, {Parity::Odd, 1}, {Parity::None, 2}};
}

std::optional<LineFraming> parseLineFraming(const QString& text) {
    const QString key = text.trimmed().toUpper();
    for (const LineFraming& f : lineFramings())
        if (f.key() == key) return f;
    return std::nullopt;
}

std::optional<LineSettings> parseLineSettings(const QString& settings) {
    const QStringList parts = settings.split(QLatin1Char(','));
    if (parts.size() != 4) return std::nullopt;
    bool ok = false;
    const qint32 rate = parts[0].trimmed().toInt(&ok);
    if (!ok || rate <= 0) return std::nullopt;
    // The text puts parity before the data bits and the key does not: "9600,E,8,1" is joined from
    // parts 2, 1 and 3 as "8E1". Data bits other than 8 match no key and fail here.
    const auto framing =
        parseLineFraming(parts[2].trimmed() + parts[1].trimmed() + parts[3].trimmed());
    if (!framing) return std::nullopt;
    return LineSettings{rate, *framing};
}

QString lineSettings(qint32 baud, const LineFraming& framing) {
    return QStringLiteral("%1,%2,8,%3")
        .arg(baud)
        .arg(QChar(char(framing.parity)))
        .arg(framing.stopBits);
}

QString withFraming(const QString& settings, const LineFraming& framing) {
    return lineSettings(parseLineSettings(settings).value_or(LineSettings{}).baud, framing);
}

QString withBaud(const QString& settings, qint32 baud) {
    return lineSettings(baud, parseLineSettings(settings).value_or(LineSettings{}).framing);
}

QString settingsLabel(const QString& settings) {
    const auto s = parseLineSettings(settings);
    if (!s) return QString();
    return QStringLiteral("%1 %2").arg(s->baud).arg(s->framing.key());
}

qint64 characterMicros(const LineSettings& settings) {
    // Rounded down: 8E1 at 9600 baud gives 11000000 / 9600 = 1145. qMax avoids a division by zero.
    return qint64(settings.framing.bitsPerCharacter()) * 1000000 / qMax(1, settings.baud);
}
