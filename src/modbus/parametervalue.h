#pragma once
// The three calibration parameters as an operator enters and reads them, the same for the
// window and the command line: row 0 the scale factor (register value / 10000), row 1 the
// zero offset, row 2 the alarm value.
#include <QString>
#include <cstdint>
#include <optional>

// The register value of row n's entry, in single precision as the sensor's own tool computes
// it (0.2 x 10000 must come out as 2000). No value: the entry is refused (not a number, beyond
// +-65535, a factor above 5, or a result that does not fit 0..65535 once a negative value is
// taken as its two's complement).
std::optional<int32_t> registerValue(const QString& entry, int n);

// How row n shows a value read back: row 0 with 4 decimals (value / 10000), other rows as
// the number; the codes 12..15 the sensor reports for the factors 1, 2, 4 and 8 show as
// those. Rows below 0 show only those codes (empty otherwise).
QString parameterText(int n, uint16_t value);
