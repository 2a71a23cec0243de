#pragma once
// The three calibration parameters as an operator enters and reads them, the same for the
// window and the command line: row 0 the scale factor (register value / 10000), row 1 the
// zero offset, row 2 the alarm value.
#include <QString>
#include <cstdint>
#include <optional>

// The range row n accepts, as the window states it beside the row: "0.2000-5.0000" for the
// scale factor, "0-1400" for the offset, "0-65535" for the alarm value (which has no hint).
QString parameterRange(int n);

// The register value of row n's entry, in single precision as the sensor's own tool computes
// it (0.2 x 10000 must come out as 2000). No value: the entry is refused: not a number, or
// outside parameterRange(n). A negative entry is never taken as a two's complement: a factor
// of -1 written as 55536 makes every reading wrong without a word.
std::optional<int32_t> registerValue(const QString& entry, int n);

// A register value given on purpose, bypassing the row's range: a whole number 0..65535.
std::optional<int32_t> rawRegisterValue(const QString& text);

// How row n shows a value read back: row 0 with 4 decimals (value / 10000), other rows as
// the number; the codes 12..15 the sensor reports for the factors 1, 2, 4 and 8 show as
// those. Rows below 0 show only those codes (empty otherwise).
QString parameterText(int n, uint16_t value);
