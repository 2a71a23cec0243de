/*
 * Renders bytes as two hex digits each, with the style deciding where blanks go.
 */
#include "hex.h"

QString hexText(const QByteArray& bytes, HexStyle style) {
    static const char digits[] = "0123456789ABCDEF";
    QString text;
    text.reserve(3 * bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Unsigned before the shift: a negative char would give a negative index into digits.
        const auto b = static_cast<uint8_t>(bytes[i]);
        if (style == HexStyle::BlankBefore || (style == HexStyle::Spaced && i > 0))
            text += QLatin1Char(' ');
        text += QLatin1Char(digits[b >> 4]);
        text += QLatin1Char(digits[b & 0x0F]);
        if (style == HexStyle::BlankAfter) text += QLatin1Char(' ');
    }
    return text;
}
