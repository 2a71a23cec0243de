/*
 * Converts between a bare baud rate and the four-part settings text.
 */
#include "serialcontrol.h"

#include <QStringList>

std::optional<qint32> parseSettings(const QString& settings) {
    // Empty parts are kept, so "9600,N,8,1," splits into five and is refused.
    const QStringList parts = settings.split(QLatin1Char(','));
    if (parts.size() != 4) return std::nullopt;
    bool ok = false;
    const qint32 rate = parts[0].toInt(&ok);
    if (!ok || rate <= 0) return std::nullopt;
    if (parts[1].compare(QLatin1String("N"), Qt::CaseInsensitive) != 0 || parts[2] != "8" ||
        parts[3] != "1")
        return std::nullopt;
    return rate;
}

QString lineSettings(qint32 baud) {
    return QStringLiteral("%1,N,8,1").arg(baud);
}
