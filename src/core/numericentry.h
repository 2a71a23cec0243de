#pragma once
// Reading the operator's numeric entries. A failed conversion gives no value
// (std::nullopt); the calling handler decides whether that skips its step.
#include <QString>
#include <cstdint>
#include <optional>

// A decimal number: optional sign, digits with at most one '.', digits on at least one
// side of it, blanks around it. No exponent, no group separators, always '.'.
bool IsNumericText(const QString& text);
std::optional<double> EntryNumber(const QString& text);
// Rounded down, then 0..255.
std::optional<uint8_t> EntryByte(const QString& text);
// Nearest whole number, an exact half to the even neighbour.
double RoundHalfEven(double v);
std::optional<uint8_t> RoundedByte(const QString& text);
std::optional<int32_t> RoundedInt32(const QString& text);
