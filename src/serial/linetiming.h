#pragma once
// How long a character takes on the line, from its settings ("9600,E,8,1"): the start bit,
// the data bits, a parity bit where there is one and the stop bits, so 8E1 and 8N2 carry 11
// bits a character and 8N1 10. Modbus RTU parts frames by 3.5 characters of silence (t3.5),
// fixed at 1750 us above 19200 baud.
#include <QString>
#include <optional>

struct LineTiming {
    qint32 baud = 9600;
    int bitsPerCharacter = 10;

    // One character on the wire, in microseconds (rounded up).
    qint64 characterUs() const;
    // The silence that ends a frame: 3.5 characters, 1750 us above 19200 baud.
    qint64 frameGapUs() const;
};

// The timing of settings in the one form the tool uses (lineSettings()); no value for
// settings that do not parse.
std::optional<LineTiming> lineTiming(const QString& settings);
