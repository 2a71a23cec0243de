/*
 * Builds one row per listed port, adds the line settings stored under its COM number, and prints
 * the whole table at once.
 */
#include "cliports.h"

#include "clioutput.h"
#include "linesetup.h"
#include "portlist.h"
#include "portmap.h"

int portsCommand(const CliOptions& o, const PortMap& map, const SettingsStore& ini) {
    QList<QStringList> rows;
    for (PortRow row : listPorts(map)) {
        row.setup = loadLineSetup(ini, QStringLiteral("COM%1").arg(row.number));
        rows << portFields(row);
    }
    printOut(tableText(o.format, portColumns(), rows));
    return cliexit::Ok;
}
