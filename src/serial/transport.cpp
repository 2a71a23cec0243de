/*
 * Reduces a settings string to its baud rate through parseLineSettings().
 */
#include "transport.h"

std::optional<qint32> parseSettings(const QString& settings) {
    const auto parsed = parseLineSettings(settings);
    if (!parsed) return std::nullopt;
    return parsed->baud;
}
