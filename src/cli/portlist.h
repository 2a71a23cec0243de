#pragma once
// The ports command: every COMn that reaches a device, with the stable name udev gives the
// device under /dev/serial/by-id and the kernel driver behind it.
#include "linesetup.h"
#include "portmap.h"

#include <QList>
#include <QStringList>

struct PortRow {
    int number = 0;
    QString device;  // as mapped (a comm.ports entry may name a by-id link)
    QString byId;    // the /dev/serial/by-id name, without the folder; empty when none
    QString driver;  // e.g. ftdi_sio, cdc_acm, serial8250; empty when the kernel names none
    QString source;  // default, comm.ports, run
    LineSetup setup; // as ppmscope.ini keeps it for the port
};

// byIdDir and sysClassTty are the system's folders unless a test gives others.
QList<PortRow> listPorts(const PortMap& map,
                         const QString& byIdDir = QStringLiteral("/dev/serial/by-id"),
                         const QString& sysClassTty = QStringLiteral("/sys/class/tty"));
// port, device, by_id, driver, source, framing, echo, rs485, gap_ms (empty: 3.5 characters)
QStringList portColumns();
QStringList portFields(const PortRow& row);
