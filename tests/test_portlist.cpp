// The ports command's table: each mapped COMn with the /dev/serial/by-id name that reaches the
// same device and the kernel driver behind it, found in folders laid out as udev and sysfs do.
#include "portlist.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestPortList : public QObject {
    Q_OBJECT
private slots:
    void byIdAndDriver();
};

void TestPortList::byIdAndDriver() {
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QDir dir(root.path());
    // Two "devices", one with a by-id link and a driver, one with neither.
    for (const char* name : {"dev/ttyUSB0", "dev/ttyS4"}) {
        QVERIFY(dir.mkpath(QFileInfo(dir.filePath(name)).path()));
        QFile device(dir.filePath(name));
        QVERIFY(device.open(QIODevice::WriteOnly));
    }
    const QString usb = dir.filePath("dev/ttyUSB0");
    const QString s4 = dir.filePath("dev/ttyS4");
    QVERIFY(dir.mkpath("dev/serial/by-id"));
    const QString byId = dir.filePath("dev/serial/by-id/usb-FTDI_FT232R_A1234567-if00-port0");
    QVERIFY(QFile::link(usb, byId));
    QVERIFY(dir.mkpath("sys/class/tty/ttyUSB0/device"));
    QVERIFY(dir.mkpath("sys/bus/usb-serial/drivers/ftdi_sio"));
    QVERIFY(QFile::link(dir.filePath("sys/bus/usb-serial/drivers/ftdi_sio"),
                        dir.filePath("sys/class/tty/ttyUSB0/device/driver")));

    // The host reports two devices that the default rule orders USB first; comm.ports takes
    // COM2 and COM5, and the run COM3.
    PortMap map([] { return QStringList{"/dev/ttyS1", "/dev/ttyUSB7"}; });
    map.setFileEntries({{2, usb}, {5, byId}});
    map.setOverride(3, s4);
    const QList<PortRow> rows =
        listPorts(map, dir.filePath("dev/serial/by-id"), dir.filePath("sys/class/tty"));

    QList<QStringList> fields;
    for (const PortRow& row : rows)
        fields << portFields(row);
    const QString name = QStringLiteral("usb-FTDI_FT232R_A1234567-if00-port0");
    const QList<QStringList> expected{
        {"COM1", "/dev/ttyUSB7", "", "", "default", "8N1", "auto", "off", ""},
        {"COM2", usb, name, "ftdi_sio", "comm.ports", "8N1", "auto", "off", ""},
        {"COM3", s4, "", "", "run", "8N1", "auto", "off", ""},
        // Named by its by-id link in comm.ports: the same device, found through the link.
        {"COM5", byId, name, "ftdi_sio", "comm.ports", "8N1", "auto", "off", ""},
    };
    QCOMPARE(fields, expected);
    QCOMPARE(portColumns(), (QStringList{"port", "device", "by_id", "driver", "source", "framing",
                                         "echo", "rs485", "gap_ms"}));
}

QTEST_GUILESS_MAIN(TestPortList)
#include "test_portlist.moc"
