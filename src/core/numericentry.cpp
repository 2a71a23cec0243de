/*
 * Turns typed text into numbers in two stages: EntryNumber checks the shape against a pattern and
 * converts it to a finite double, then the byte and int32 functions round that double and test its
 * range. A failure at either stage comes back as an empty optional.
 */
#include "numericentry.h"

#include <QRegularExpression>
#include <cmath>
#include <limits>

std::optional<double> EntryNumber(const QString& text) {
    static const QRegularExpression number(QStringLiteral(R"(^\s*[+-]?(\d+\.?\d*|\.\d+)\s*$)"));
    if (!number.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok); // C locale: '.' whatever the region
    // A long enough run of digits fits the pattern yet exceeds the range of a double.
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

bool IsNumericText(const QString& text) {
    return EntryNumber(text).has_value();
}

std::optional<uint8_t> EntryByte(const QString& text) {
    const auto v = EntryNumber(text);
    if (!v) return std::nullopt;
    // Rounding comes before the range test, so "255.9" gives 255 while "-0.5" becomes -1 and is
    // refused.
    const double f = std::floor(*v);
    if (f < 0 || f > 255) return std::nullopt;
    return static_cast<uint8_t>(f);
}

double RoundHalfEven(double v) {
    return std::nearbyint(v);
} // default FE_TONEAREST

std::optional<uint8_t> RoundedByte(const QString& text) {
    const auto v = EntryNumber(text);
    if (!v) return std::nullopt;
    // "2.5" gives 2 and "255.4" gives 255, but "255.5" becomes 256 and is refused.
    const double r = RoundHalfEven(*v);
    if (r < 0 || r > 255) return std::nullopt;
    return static_cast<uint8_t>(r);
}

std::optional<int32_t> RoundedInt32(const QString& text) {
    const auto v = EntryNumber(text);
    if (!v) return std::nullopt;
    const double r = RoundHalfEven(*v);
    if (r < std::numeric_limits<int32_t>::min() || r > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(r);
}
