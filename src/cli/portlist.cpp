#include "portlist.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString canonical(const QString& path) {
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
    // The highest number anything maps: every default device, every file and run entry.
    int last = int(PortMap::defaultOrder(PortMap::hostDevices()).size());
    for (int n = 1; n <= PortMap::MaxPort; ++n)
        if (!map.devicePath(n).isEmpty() && n > last) last = n;

    QMap<QString, QString> byId; // canonical device -> by-id name
    const QDir ids(byIdDir);
    for (const QFileInfo& link : ids.entryInfoList(QDir::System | QDir::Files, QDir::Name))
        byId.insert(canonical(link.absoluteFilePath()), link.fileName());

    QList<PortRow> rows;
    for (int n = 1; n <= last; ++n) {
        const PortMap::Entry entry = map.lookup(n);
        if (entry.path.isEmpty()) continue;
        PortRow row;
        row.number = n;
        row.device = entry.path;
        row.source = sourceName(entry.source);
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
    return {QStringLiteral("port"), QStringLiteral("device"), QStringLiteral("by_id"),
            QStringLiteral("driver"), QStringLiteral("source")};
}

QStringList portFields(const PortRow& row) {
    return {QStringLiteral("COM%1").arg(row.number), row.device, row.byId, row.driver, row.source};
}
