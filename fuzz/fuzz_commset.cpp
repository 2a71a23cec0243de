// The comm.set reader on any bytes. Whatever it accepts must survive being written
// back and read again unchanged, or a saved setting would drift from run to run.
#include "commsetfile.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzInitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray content = fuzzBytes(data, size);
    const auto setting = parseCommSet(content);
    if (!setting) return 0;

    // Accepted content has a comma in its first line.
    const qsizetype lineEnd = content.indexOf('\n');
    const QByteArray firstLine = lineEnd < 0 ? content : content.first(lineEnd);
    FUZZ_CHECK(firstLine.contains(','), content.toHex(' '));

    const QByteArray written = formatCommSet(*setting);
    FUZZ_CHECK(written.endsWith("\r\n") && written.count(',') == 1, written);
    const auto again = parseCommSet(written);
    FUZZ_CHECK(again.has_value(), written);
    FUZZ_CHECK(again->port == setting->port && again->rate == setting->rate,
               content.toHex(' ') + " -> " + written);
    return 0;
}
