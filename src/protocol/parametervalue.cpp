#include "parametervalue.h"

#include "numericentry.h"

namespace {

struct Range {
    double low;
    double high;
    const char* text;
};

// What the window's hints say: "值范围为：0.2000-5.0000" and "值范围为：0-1400"; the
// alarm value is a plain register.
Range rangeOf(int n) {
    switch (n) {
    case 0:
        return {0.2, 5.0, "0.2000-5.0000"};
    case 1:
        return {0.0, 1400.0, "0-1400"};
    default:
        return {0.0, 65535.0, "0-65535"};
    }
}

} // namespace

QString parameterRange(int n) {
    return QString::fromLatin1(rangeOf(n).text);
}

std::optional<int32_t> registerValue(const QString& entry, int n) {
    const auto number = EntryNumber(entry);
    if (!number) return std::nullopt;
    const Range range = rangeOf(n);
    // Judged on the entry as typed, so "0.2000" and "5" are in and "-0.0001" is out.
    if (!(*number >= range.low && *number <= range.high)) return std::nullopt;
    float value = static_cast<float>(*number);
    if (n == 0) value = value * 10000.0f;
    const int32_t r = static_cast<int32_t>(RoundHalfEven(value));
    if (r < 0 || r > 65535) return std::nullopt; // cannot happen inside the ranges above
    return r;
}

std::optional<int32_t> rawRegisterValue(const QString& text) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    if (!ok || v < 0 || v > 65535) return std::nullopt;
    return v;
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
