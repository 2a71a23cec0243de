#include "numericentry.h"

#include <QRegularExpression>
#include <cmath>
#include <limits>

namespace {

bool asciiSpace(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}
bool asciiDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// What the pattern below says, for a text of ASCII characters alone: the entries polled on
// every tick are short ASCII numbers, and a regular expression per entry per tick is most of
// what reading them costs. Anything else (another script's digits or spaces) goes to the
// pattern itself.
enum class Shape { Number, NotNumber, NotAscii };
Shape asciiShape(const QString& text) {
    const char16_t* c = reinterpret_cast<const char16_t*>(text.utf16());
    const char16_t* end = c + text.size();
    for (const char16_t* p = c; p != end; ++p)
        if (*p >= 0x80) return Shape::NotAscii;
    while (c != end && asciiSpace(*c))
        ++c;
    if (c != end && (*c == u'+' || *c == u'-')) ++c;
    int whole = 0, fraction = 0;
    while (c != end && asciiDigit(*c))
        ++c, ++whole;
    if (c != end && *c == u'.') {
        ++c;
        while (c != end && asciiDigit(*c))
            ++c, ++fraction;
    }
    while (c != end && asciiSpace(*c))
        ++c;
    return c == end && (whole > 0 || fraction > 0) ? Shape::Number : Shape::NotNumber;
}

// A whole number of ASCII digits short enough to be exact in a double, with its sign and
// blanks: the entries as the handlers set them. Read directly, as toDouble would read it.
std::optional<double> plainWhole(const QString& text) {
    const char16_t* c = reinterpret_cast<const char16_t*>(text.utf16());
    const char16_t* end = c + text.size();
    while (c != end && asciiSpace(*c))
        ++c;
    bool negative = false;
    if (c != end && (*c == u'+' || *c == u'-')) negative = *c++ == u'-';
    qint64 value = 0;
    int digits = 0;
    for (; c != end && asciiDigit(*c) && digits < 15; ++c, ++digits)
        value = value * 10 + (*c - u'0');
    while (c != end && asciiSpace(*c))
        ++c;
    if (c != end || digits == 0) return std::nullopt;
    return negative ? -double(value) : double(value);
}

} // namespace

std::optional<double> EntryNumber(const QString& text) {
    const Shape shape = asciiShape(text);
    if (shape == Shape::NotNumber) return std::nullopt;
    if (shape == Shape::Number)
        if (const auto whole = plainWhole(text)) return whole;
    static const QRegularExpression number(QStringLiteral(R"(^\s*[+-]?(\d+\.?\d*|\.\d+)\s*$)"));
    if (shape == Shape::NotAscii && !number.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok); // C locale: '.' whatever the region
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
