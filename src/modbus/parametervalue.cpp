#include "parametervalue.h"

#include "numericentry.h"

std::optional<int32_t> registerValue(const QString& entry, int n) {
    const auto number = EntryNumber(entry);
    if (!number) return std::nullopt;
    float value = static_cast<float>(*number);
    if (value > 65535.0f || value < -65535.0f) return std::nullopt;
    if (n == 0) {
        if (value > 5.0f) return std::nullopt;
        value = value * 10000.0f;
    }
    if (value < 0.0f) value = value + 65536.0f; // two's complement of a negative register value
    const int32_t r = static_cast<int32_t>(RoundHalfEven(value));
    // Scaled values below -65536.5, and those from -0.5 up to 0 (they wrap to 65536), do
    // not fit the register.
    if (r < 0 || r > 65535) return std::nullopt;
    return r;
}

QString parameterText(int n, uint16_t value) {
    // The sensor reports these settings as codes 12..15 for the factors 1, 2, 4 and 8.
    if (value >= 12 && value <= 15) return QString::number(1 << (value - 12));
    if (n == 0) // value / 10000 with exactly 4 decimals, '.' whatever the locale
        return QString::number(value / 10000) + QLatin1Char('.') +
               QStringLiteral("%1").arg(value % 10000, 4, 10, QLatin1Char('0'));
    if (n > 0) return QString::number(value);
    return QString();
}
