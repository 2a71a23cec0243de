// The comm.ports reader on any bytes: whatever it maps is a port the tool can name
// (COM1..COM255) and an absolute device path with nothing of the line's syntax left in it.
#include "fuzzsupport.h"
#include "portmap.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzInitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray content = fuzzBytes(data, size);
    const QMap<int, QString> entries = PortMap::parsePortsFile(content);

    // At most one entry per line.
    FUZZ_CHECK(entries.size() <= content.count('\n') + 1, content.toHex(' '));
    // The file is the only source here: a lookup must give each entry back as it is.
    PortMap map([] { return QStringList(); });
    map.setFileEntries(entries);
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        const QByteArray detail = "COM" + QByteArray::number(it.key()) + " = " +
                                  it.value().toUtf8() + " from " + content.toHex(' ');
        FUZZ_CHECK(it.key() >= 1 && it.key() <= PortMap::MaxPort, detail);
        FUZZ_CHECK(it.value().startsWith(QLatin1Char('/')), detail);
        for (const QChar c : it.value())
            FUZZ_CHECK(!c.isSpace() && c != QLatin1Char('#') &&
                           c.category() != QChar::Other_Control,
                       detail);
        const PortMap::Entry found = map.lookup(it.key());
        FUZZ_CHECK(found.path == it.value() && found.source == PortMap::Source::PortsFile, detail);
    }
    return 0;
}
