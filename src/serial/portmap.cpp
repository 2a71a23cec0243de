/*
 * Decides which device path a COM number stands for. A mapping set for this run wins over one from
 * the ports file, and that over the default rule, which numbers the sorted devices from 1.
 * setOverride and loadPortsFile fill the first two sources; the devices are asked for again when a
 * lookup needs them, so default numbers follow what the lister reports at that moment. The
 * describing and listing methods all go through lookup and so keep the same precedence.
 */
#include "portmap.h"

#include "networkline.h"
#include "seriallog.h"
#include "settingsfile.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <algorithm>

namespace {
// Natural order: runs of digits compare by value, so ttyS2 comes before ttyS10.
bool naturalLess(const QString& a, const QString& b) {
    int i = 0;
    int j = 0;
    // ttyS2 and ttyS10 match up to the digits, where the runs "2" and "10" decide by length, 1
    // against 2. Comparing text instead of converting to a number means a long run cannot
    // overflow.
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            int ie = i;
            int je = j;
            while (ie < a.size() && a[ie].isDigit())
                ++ie;
            while (je < b.size() && b[je].isDigit())
                ++je;
            // Compare the runs without leading zeros by length, then digit by digit.
            QStringView da = QStringView(a).mid(i, ie - i);
            QStringView db = QStringView(b).mid(j, je - j);
            // One digit is kept, so "000" becomes "0" and equals "0" instead of turning into an
            // empty run.
            while (da.size() > 1 && da.front() == u'0')
                da = da.mid(1);
            while (db.size() > 1 && db.front() == u'0')
                db = db.mid(1);
            if (da.size() != db.size()) return da.size() < db.size();
            if (const int c = da.compare(db); c != 0) return c < 0;
            // Runs of equal value may differ in length, as "07" and "7" do, so each index skips
            // its own run.
            i = ie;
            j = je;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j];
        ++i;
        ++j;
    }
    // What is left is compared, not the full lengths: ttyS07 and ttyS7a are both six long, but
    // nothing is left of the first and "a" of the second, so ttyS07 comes first.
    return a.size() - i < b.size() - j;
}

bool isAdapter(const QString& name) {
    return name.startsWith(QLatin1String("ttyUSB")) || name.startsWith(QLatin1String("ttyACM"));
}
} // namespace

PortMap::PortMap(DeviceLister lister) : lister_(std::move(lister)) {}

QStringList PortMap::hostDevices() {
    QStringList paths;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : ports)
        paths << info.systemLocation();
    return paths;
}

// USB adapters come before the other devices, and within each group the file name decides. ttyS0,
// ttyUSB1 and ttyUSB0 become ttyUSB0, ttyUSB1, ttyS0, so the default rule makes ttyUSB0 COM1 and
// ttyS0 COM3.
QStringList PortMap::defaultOrder(QStringList devices) {
    // A path listed twice would otherwise take two COM numbers and push the later devices up.
    devices.removeDuplicates();
    std::sort(devices.begin(), devices.end(), [](const QString& a, const QString& b) {
        const QString na = QFileInfo(a).fileName();
        const QString nb = QFileInfo(b).fileName();
        const bool ua = isAdapter(na);
        const bool ub = isAdapter(nb);
        if (ua != ub) return ua;
        if (naturalLess(na, nb)) return true;
        if (naturalLess(nb, na)) return false;
        return naturalLess(a, b); // same name in two directories: keep the order stable
    });
    return devices;
}

QMap<int, QString> PortMap::parsePortsFile(const QByteArray& content) {
    // "COM3 = /dev/ttyUSB0" or "COM7 = tcp://192.0.2.5:4001", optionally followed by blanks
    // and a "# comment". A blank is any Unicode blank, as for trimmed() (a no-break space
    // pasted from a web page is one), and a control character ends the path like a blank:
    // neither names a device.
    static const QRegularExpression line(
        QStringLiteral(
            R"(^\s*COM(\d{1,3})\s*=\s*(/[^\s#\p{Cc}]*|[A-Za-z][A-Za-z0-9+.-]*://[^\s#\p{Cc}]*)\s*(?:#.*)?$)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    QMap<int, QString> entries;
    const QStringList lines = QString::fromUtf8(content).split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString text = lines[i];
        // trimmed() does not remove a byte order mark, and with one in front the first line would
        // not match.
        if (i == 0 && text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
        text.remove(QLatin1Char('\r'));
        const QString trimmed = text.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#'))) continue;
        const auto m = line.match(trimmed);
        // 0 stands for a line that did not match, so the range check below rejects it together
        // with COM0 and numbers above MaxPort.
        const int port = m.hasMatch() ? m.captured(1).toInt() : 0;
        // A URL counts only as a network line this tool can reach: a typo in the scheme or
        // the port is reported here rather than as a missing device at every open.
        const bool badUrl = m.hasMatch() && !m.captured(2).startsWith(QLatin1Char('/')) &&
                            !parseNetworkLine(m.captured(2));
        if (port < 1 || port > MaxPort || badUrl) {
            qCDebug(lcSerial).noquote()
                << QStringLiteral("comm.ports line %1 ignored: %2").arg(i + 1).arg(trimmed);
            continue;
        }
        // When a port is named twice, the later line wins.
        entries[port] = m.captured(2);
    }
    return entries;
}

bool PortMap::loadPortsFile(const QString& path) {
    // Cleared before reading, so a failed load leaves no entries from an earlier file behind.
    fileEntries_.clear();
    const SettingsFileKind kind = settingsFileKind(path);
    if (kind == SettingsFileKind::Special)
        qCWarning(lcSerial).noquote() << settingsFileRefusal(path, kind);
    // A few kilobytes are plenty for 255 lines; a runaway file is not read whole, and a FIFO
    // in its place is not opened.
    const auto text = readSettingsFile(path, 64 * 1024);
    if (!text) {
        qCDebug(lcSerial).noquote()
            << QStringLiteral("no %1; the default port rule applies").arg(path);
        return false;
    }
    fileEntries_ = parsePortsFile(*text);
    qCDebug(lcSerial).noquote()
        << QStringLiteral("%1: %2 port(s) mapped").arg(path).arg(fileEntries_.size());
    return true;
}

void PortMap::setOverride(int port, const QString& path) {
    // A port out of range is ignored without a message. The path is stored as given, with no check
    // that it exists.
    if (port >= 1 && port <= MaxPort) overrides_[port] = path;
}

PortMap::Entry PortMap::lookup(int port) const {
    if (port < 1 || port > MaxPort) return {};
    // The lister is not called when a mapping already answers. Without a lister the list is empty,
    // and the default rule finds nothing.
    if (overrides_.contains(port) || fileEntries_.contains(port) || !lister_)
        return lookup(port, {});
    return lookup(port, defaultOrder(lister_()));
}

// Takes the sorted devices from the caller, so one listing can serve many ports.
PortMap::Entry PortMap::lookup(int port, const QStringList& ordered) const {
    if (port < 1 || port > MaxPort) return {};
    if (const auto it = overrides_.find(port); it != overrides_.end())
        return {*it, Source::RunOverride};
    if (const auto it = fileEntries_.find(port); it != fileEntries_.end())
        return {*it, Source::PortsFile};
    // Ports count from 1 and the list from 0, so COM2 is ordered[1]. The position is that in the
    // whole list: mapping COM1 elsewhere does not shift the device of COM2.
    if (port <= ordered.size()) return {ordered[port - 1], Source::DefaultRule};
    return {};
}

const char* PortMap::sourceName(Source source) {
    switch (source) {
    case Source::RunOverride:
        return "run-only mapping";
    case Source::PortsFile:
        return "comm.ports";
    case Source::DefaultRule:
        return "default rule";
    case Source::Given:
        return "as given";
    case Source::None:
        break;
    }
    return "no mapping";
}

// The source is named just for overrides and ports file entries; a default-rule path stands alone,
// as would a Given one.
QString PortMap::describe(int port, const Entry& entry, const Words& words) {
    const QString name = QStringLiteral("COM%1").arg(port);
    switch (entry.source) {
    case Source::None:
        return name + QStringLiteral(" → ") + words.noDevice;
    case Source::RunOverride:
        return name + QStringLiteral(" → ") + entry.path +
               QStringLiteral(" (%1)").arg(words.thisRun);
    case Source::PortsFile:
        return name + QStringLiteral(" → ") + entry.path + QStringLiteral(" (comm.ports)");
    case Source::DefaultRule:
        break;
    }
    return name + QStringLiteral(" → ") + entry.path;
}

QString PortMap::describe(int port) const {
    return describe(port, lookup(port));
}

QStringList PortMap::describeAll(int count, const Words& words) const {
    // Listed once for all the lines, so they describe the same set of devices even if one is
    // plugged in meanwhile.
    const QStringList ordered = lister_ ? defaultOrder(lister_()) : QStringList();
    QStringList texts;
    for (int port = 1; port <= count; ++port)
        texts << describe(port, lookup(port, ordered), words);
    return texts;
}

QMap<int, PortMap::Entry> PortMap::mapped() const {
    const QStringList ordered = lister_ ? defaultOrder(lister_()) : QStringList();
    int last = int(ordered.size());
    // lastKey() needs a map that is not empty. With two devices and a file entry for COM7, last
    // becomes 7.
    if (!overrides_.isEmpty()) last = qMax(last, overrides_.lastKey());
    if (!fileEntries_.isEmpty()) last = qMax(last, fileEntries_.lastKey());
    QMap<int, Entry> entries;
    for (int port = 1; port <= qMin(last, int(MaxPort)); ++port) {
        const Entry entry = lookup(port, ordered);
        // Gaps are left out: in that example COM3 to COM6 have no path and get no entry.
        if (!entry.path.isEmpty()) entries.insert(port, entry);
    }
    return entries;
}

std::optional<int> PortMap::portNumber(const QString& name) {
    // A leading zero is not accepted, so "COM07" is no port name here, though the ports file reads
    // it as port 7.
    static const QRegularExpression com(QStringLiteral("^COM([1-9][0-9]{0,2})$"),
                                        QRegularExpression::CaseInsensitiveOption);
    const auto m = com.match(name);
    if (!m.hasMatch()) return std::nullopt;
    const int n = m.captured(1).toInt();
    if (n > MaxPort) return std::nullopt;
    return n;
}

// A COM name with no map or no mapping gives an empty Entry, not the name itself as a path.
// Whatever portNumber() does not take passes through unchanged, including a COM number above
// MaxPort. map may be null and is only read.
PortMap::Entry PortMap::resolve(const PortMap* map, const QString& target) {
    if (const auto n = portNumber(target)) return map ? map->lookup(*n) : Entry{};
    return {target, Source::Given};
}
