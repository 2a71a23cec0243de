/*
 * Derives character time and frame gap in whole microseconds from parsed line settings.
 */
#include "linetiming.h"

#include "lineframing.h"

qint64 LineTiming::characterUs() const {
    if (baud <= 0) return 0;
    return (qint64(bitsPerCharacter) * 1000000 + baud - 1) / baud;
}

qint64 LineTiming::frameGapUs() const {
    if (baud > 19200) return 1750;
    // 8N1 at 9600 baud: 1042 us a character, (7294 + 1) / 2 = 3647 us.
    return (characterUs() * 7 + 1) / 2;
}

std::optional<LineTiming> lineTiming(const QString& settings) {
    const auto parsed = parseLineSettings(settings);
    if (!parsed || parsed->baud <= 0) return std::nullopt;
    LineTiming timing;
    timing.baud = parsed->baud;
    timing.bitsPerCharacter = parsed->framing.bitsPerCharacter();
    return timing;
}
