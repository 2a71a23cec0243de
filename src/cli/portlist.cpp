/*
 * Builds the rows of the port listing and turns them into text columns. listPorts first indexes
 * the by-id links by the device they resolve to, then walks the port map and looks up each local
 * device's link name and kernel driver; network lines skip both lookups. It leaves a row's setup
 * at its defaults, yet portFields prints from it, so a caller has to fill it in between.
 */
#include "portlist.h"

#include "networkline.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString canonical(const QString& path) {
    // canonicalFilePath is empty for a path that does not exist; keeping the path as given leaves
    // a missing device with a usable key.
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? path : c;
}

QString sourceName(PortMap::Source source) {
    switch (source) {
    case PortMap::Source::RunOverride:
        return QStringLiteral("run");
    case PortMap::Source::PortsFile:
        return QStringLiteral("comm.ports");
    case PortMap::Source::DefaultRule:
        return QStringLiteral("default");
    case PortMap::Source::None:
        break;
    }
    return QString();
}

} // namespace

QList<PortRow> listPorts(const PortMap& map, const QString& byIdDir, const QString& sysClassTty) {
    QMap<QString, QString> byId; // canonical device -> by-id name
    const QDir ids(byIdDir);
    // QDir::System is needed because the links lead to device nodes, which are not regular files.
    // When two links resolve to one device, the later name in sort order replaces the earlier.
    for (const QFileInfo& link : ids.entryInfoList(QDir::System | QDir::Files, QDir::Name))
        byId.insert(canonical(link.absoluteFilePath()), link.fileName());

    QList<PortRow> rows;
    const QMap<int, PortMap::Entry> mapped = map.mapped();
    for (auto it = mapped.cbegin(); it != mapped.cend(); ++it) {
        const PortMap::Entry& entry = it.value();
        PortRow row;
        row.number = it.key();
        row.device = entry.path;
        row.source = sourceName(entry.source);
        if (const auto line = parseNetworkLine(entry.path)) {
            // A serial device server's line: no local device, by-id name or driver to look up.
            row.driver = line->mode == NetworkLine::Mode::Raw ? QStringLiteral("network (raw)")
                         : line->mode == NetworkLine::Mode::Rfc2217
                             ? QStringLiteral("network (RFC 2217)")
                             : QStringLiteral("network (Modbus TCP)");
            rows << row;
            continue;
        }
        // The mapped path may itself be a link, while sysfs goes by the kernel's name: a link to
        // /dev/ttyUSB0 is looked up as ttyUSB0/device/driver, and the last part of that link's
        // target is the driver's name.
        const QString real = canonical(entry.path);
        row.byId = byId.value(real);
        const QFileInfo driver(sysClassTty + QLatin1Char('/') + QFileInfo(real).fileName() +
                               QStringLiteral("/device/driver"));
        if (driver.isSymLink()) row.driver = QFileInfo(driver.symLinkTarget()).fileName();
        rows << row;
    }
    return rows;
}

QStringList portColumns() {
    return {QStringLiteral("port"),   QStringLiteral("device"), QStringLiteral("by_id"),
            QStringLiteral("driver"), QStringLiteral("source"), QStringLiteral("framing"),
            QStringLiteral("echo"),   QStringLiteral("rs485"),  QStringLiteral("gap_ms")};
}

QStringList portFields(const PortRow& row) {
    // The order must match portColumns, since nothing but position ties a field to its heading. A
    // gap of 0 prints as "0"; only a negative one gives an empty field.
    return {QStringLiteral("COM%1").arg(row.number),
            row.device,
            row.byId,
            row.driver,
            row.source,
            row.setup.framing.key(),
            lineEchoKey(row.setup.echo),
            row.setup.rs485.text(),
            row.setup.gapMs >= 0 ? QString::number(row.setup.gapMs) : QString()};
}
