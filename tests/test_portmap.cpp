// Which device a port number reaches: the default rule on the host's device
// list, comm.ports, and run-only overrides.
#include "portmap.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// The list is captured by value, so each lookup sees the same devices. deviceListIsTakenAtLookup
// needs a list that changes and writes its own lister.
PortMap::DeviceLister fixed(const QStringList& devices) {
    return [devices] { return devices; };
}
} // namespace

// A port number is looked up in three layers: the override for this run, then the entries of
// comm.ports, then the default rule on the host's devices. devicePath() gives the path alone;
// lookup() also tells which layer it came from.
class TestPortMap : public QObject {
    Q_OBJECT
private slots:
    void defaultRule_data();
    void defaultRule();
    void outOfRangeMapsNothing();
    void deviceListIsTakenAtLookup();
    void parsePortsFile_data();
    void parsePortsFile();
    void portsFileOverridesDefault();
    void missingPortsFileKeepsDefault();
    void runOverrideWinsOverFile();
    void describe();
    void targetsResolve_data();
    void targetsResolve();
};

// The rule puts ttyUSB and ttyACM devices first and everything else after them, each group sorted
// by name. The place in that order, counted from 1, is the port number.
void TestPortMap::defaultRule_data() {
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QStringList>("expected"); // COM1, COM2, ...

    QTest::newRow("nothing") << QStringList() << QStringList();
    QTest::newRow("adapters before onboard ports")
        << QStringList{"/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyS1"}
        << QStringList{"/dev/ttyUSB0", "/dev/ttyS0", "/dev/ttyS1"};
    QTest::newRow("ACM and USB share the first group, by name")
        << QStringList{"/dev/ttyUSB1", "/dev/ttyS4", "/dev/ttyACM0", "/dev/ttyUSB0"}
        << QStringList{"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyS4"};
    // A plain text sort would put ttyS10 before ttyS2 and ttyUSB10 before ttyUSB9.
    QTest::newRow("numbers compare as numbers")
        << QStringList{"/dev/ttyS10", "/dev/ttyS2", "/dev/ttyS1", "/dev/ttyUSB10", "/dev/ttyUSB9"}
        << QStringList{"/dev/ttyUSB9", "/dev/ttyUSB10", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS10"};
    // ttyAMA0 does not belong to the first group in spite of its likeness to ttyACM; it is sorted
    // among the others, between rfcomm0 and ttyS0.
    QTest::newRow("other devices with the onboard ports")
        << QStringList{"/dev/ttyS0", "/dev/rfcomm0", "/dev/ttyAMA0", "/dev/ttyACM1"}
        << QStringList{"/dev/ttyACM1", "/dev/rfcomm0", "/dev/ttyAMA0", "/dev/ttyS0"};
    // If the repeat were kept, ttyUSB0 would take COM2 as well and push ttyS0 to COM3.
    QTest::newRow("a device reported twice counts once")
        << QStringList{"/dev/ttyUSB0", "/dev/ttyS0", "/dev/ttyUSB0"}
        << QStringList{"/dev/ttyUSB0", "/dev/ttyS0"};
}

// The loop runs one port further than the expected list, so even the row without devices checks
// something: COM1 has no path, and its source is None.
void TestPortMap::defaultRule() {
    QFETCH(QStringList, devices);
    QFETCH(QStringList, expected);
    const PortMap map(fixed(devices));
    QStringList got;
    for (int port = 1; port <= expected.size() + 1; ++port)
        got << map.devicePath(port);
    // One past the last device maps to nothing.
    QCOMPARE(got, expected + QStringList{QString()});
    for (int port = 1; port <= expected.size(); ++port)
        QCOMPARE(map.lookup(port).source, PortMap::Source::DefaultRule);
    QCOMPARE(map.lookup(expected.size() + 1).source, PortMap::Source::None);
}

// Valid numbers run from 1 to 255. Entries for 0, 256 and -1 are offered through both setters and
// must not be reachable afterwards, nor may they disturb COM1.
void TestPortMap::outOfRangeMapsNothing() {
    PortMap map(fixed({"/dev/ttyUSB0"}));
    map.setOverride(0, "/dev/ttyS0");
    map.setOverride(256, "/dev/ttyS0");
    map.setFileEntries({{-1, "/dev/ttyS1"}});
    for (int port : {-1, 0, 256, 32767})
        QVERIFY2(map.devicePath(port).isEmpty(), qPrintable(QString::number(port)));
    QCOMPARE(map.devicePath(1), QStringLiteral("/dev/ttyUSB0"));
}

void TestPortMap::deviceListIsTakenAtLookup() {
    // An adapter plugged in after start-up is found without a restart.
    QStringList devices{"/dev/ttyS0"};
    int asked = 0;
    // The lister captures by reference, so the test can change the list behind the map and count
    // how often it is asked.
    PortMap map([&] {
        ++asked;
        return devices;
    });
    QCOMPARE(map.devicePath(1), QStringLiteral("/dev/ttyS0"));
    // The new adapter sorts before the onboard port, so COM1 now means another device and ttyS0
    // moves to COM2. Under the default rule a number is not tied to a device; an entry in
    // comm.ports ties it.
    devices << "/dev/ttyUSB0";
    QCOMPARE(map.devicePath(1), QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(map.devicePath(2), QStringLiteral("/dev/ttyS0"));
    // Three lookups, three questions to the host: the map keeps no copy of the list.
    QCOMPARE(asked, 3);
    // A port named by comm.ports does not need the host's list.
    map.setFileEntries({{1, "/dev/ttyACM3"}});
    QCOMPARE(map.devicePath(1), QStringLiteral("/dev/ttyACM3"));
    QCOMPARE(asked, 3);
}

using PortEntries = QMap<int, QString>;

void TestPortMap::parsePortsFile_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<PortEntries>("expected");

    QTest::newRow("empty") << QByteArray() << PortEntries{};
    QTest::newRow("one line") << QByteArray("COM3=/dev/ttyUSB0\n")
                              << PortEntries{{3, "/dev/ttyUSB0"}};
    QTest::newRow("no final newline, CR LF, blanks")
        << QByteArray("  COM1 =\t/dev/ttyS0  \r\nCOM2=/dev/ttyS1")
        << PortEntries{{1, "/dev/ttyS0"}, {2, "/dev/ttyS1"}};
    QTest::newRow("by-id path, lower case name")
        << QByteArray("com12=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9-if00-port0\n")
        << PortEntries{{12, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9-if00-port0"}};
    QTest::newRow("comments and blank lines")
        << QByteArray("# sensor on the bench\n\n   \n  # COM4=/dev/ttyS9\nCOM4=/dev/ttyUSB2 # "
                      "bench adapter\n")
        << PortEntries{{4, "/dev/ttyUSB2"}};
    // A line counts only if it has COM with a number from 1 to 255 and no blank between, an equals
    // sign, and an absolute path without blanks inside. The two good lines stand last, after bytes
    // that are not valid UTF-8, so a bad line must not end the parsing.
    QTest::newRow("bad lines are skipped, good ones kept")
        << QByteArray("COM0=/dev/ttyS0\n"
                      "COM256=/dev/ttyS0\n"
                      "COM-1=/dev/ttyS0\n"
                      "COMX=/dev/ttyS0\n"
                      "COM5\n"
                      "COM5=\n"
                      "COM5=ttyS0\n"
                      "COM5=/dev/tty S0\n"
                      "PORT5=/dev/ttyS0\n"
                      "COM5:/dev/ttyS0\n"
                      "COM 5=/dev/ttyS0\n"
                      "\xff\xfe garbage\n"
                      "COM6=/dev/ttyS6\n"
                      "COM255=/dev/ttyS7\n")
        << PortEntries{{6, "/dev/ttyS6"}, {255, "/dev/ttyS7"}};
    QTest::newRow("a later line wins")
        << QByteArray("COM2=/dev/ttyS0\nCOM2=/dev/ttyUSB0\n") << PortEntries{{2, "/dev/ttyUSB0"}};
    // A no-break space (pasted from a web page) is a blank like any other, and control
    // characters end a path as blanks do: neither may become part of a device name.
    QTest::newRow("no-break space after the path")
        << QByteArray("COM3=/dev/ttyUSB0\xc2\xa0\nCOM4 =\xc2\xa0/dev/ttyUSB1\xc2\xa0# bench\n")
        << PortEntries{{3, "/dev/ttyUSB0"}, {4, "/dev/ttyUSB1"}};
    // None of these lines gives an entry. A blank with more text after it drops the line instead
    // of cutting the path short, since the shortened path could name another device. COM3 shows
    // that a control character at the end is not trimmed the way a trailing blank is.
    QTest::newRow("unicode blanks and controls inside a path")
        << QByteArray("COM1=/dev/tty\xc2\xa0S0\n"
                      "COM2=/\xc2\x85\xc2\x9b=/\n"
                      "COM3=/dev/ttyS0\x01\n"
                      "COM4=/dev/ttyS0\xe2\x80\x83x\n")
        << PortEntries{};
    // The literal is split because a hex escape takes in all hex digits that follow, and the C of
    // COM1 is one. The mark itself must not hide the first line of the file.
    QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf"
                                                   "COM1=/dev/ttyS0\n")
                                     << PortEntries{{1, "/dev/ttyS0"}};
}

void TestPortMap::parsePortsFile() {
    QFETCH(QByteArray, content);
    // The alias is needed for the macros: the comma in QMap<int, QString> would split it into two
    // macro arguments.
    QFETCH(PortEntries, expected);
    QCOMPARE(PortMap::parsePortsFile(content), expected);
}

// By the rule the devices are ttyUSB0, ttyUSB1 and ttyS0. The file takes COM2 away from ttyUSB1,
// which then has no number, and the others do not move up. The line that makes no sense is
// skipped, and loading still reports success.
void TestPortMap::portsFileOverridesDefault() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(PortMap::portsFileName());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("COM2=/dev/serial/by-id/usb-sensor\nCOM9=/dev/ttyS9\nnonsense\n");
    file.close();

    PortMap map(fixed({"/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyUSB1"}));
    QVERIFY(map.loadPortsFile(path));
    QCOMPARE(map.devicePath(1), QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(map.devicePath(2), QStringLiteral("/dev/serial/by-id/usb-sensor"));
    QCOMPARE(map.lookup(2).source, PortMap::Source::PortsFile);
    // Named devices still count for the rule: COM3 is the third device.
    QCOMPARE(map.devicePath(3), QStringLiteral("/dev/ttyS0"));
    QCOMPARE(map.devicePath(4), QString());
    // The file names a port past the host's devices.
    QCOMPARE(map.devicePath(9), QStringLiteral("/dev/ttyS9"));

    // Loading again replaces the entries instead of adding to them.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("COM9=/dev/ttyACM0\n");
    file.close();
    QVERIFY(map.loadPortsFile(path));
    // COM2 is no longer named in the file, so it falls back to the second device of the rule.
    QCOMPARE(map.devicePath(2), QStringLiteral("/dev/ttyUSB1"));
    QCOMPARE(map.devicePath(9), QStringLiteral("/dev/ttyACM0"));
}

// A failed load returns false but is not without effect: the entries set before are dropped, and
// COM1 goes back to the default rule.
void TestPortMap::missingPortsFileKeepsDefault() {
    QTemporaryDir dir;
    PortMap map(fixed({"/dev/ttyS0"}));
    map.setFileEntries({{1, "/dev/ttyUSB7"}});
    QVERIFY(!map.loadPortsFile(dir.filePath("comm.ports")));
    QVERIFY(map.fileEntries().isEmpty());
    QCOMPARE(map.devicePath(1), QStringLiteral("/dev/ttyS0"));
}

void TestPortMap::runOverrideWinsOverFile() {
    PortMap map(fixed({"/dev/ttyS0"}));
    map.setFileEntries({{1, "/dev/ttyUSB0"}});
    map.setOverride(1, "/dev/pts/7");
    QCOMPARE(map.devicePath(1), QStringLiteral("/dev/pts/7"));
    QCOMPARE(map.lookup(1).source, PortMap::Source::RunOverride);
    // COM5 has neither an entry in the file nor a device on the host; an override needs nothing
    // beneath it.
    map.setOverride(5, "/dev/pts/8");
    QCOMPARE(map.devicePath(5), QStringLiteral("/dev/pts/8"));
    // Clearing the override uncovers the file's entry, not the default rule.
    map.clearOverride(1);
    QCOMPARE(map.devicePath(1), QStringLiteral("/dev/ttyUSB0"));
}

// Each port here comes from a different layer. The source is named only where it is not the
// default rule, and a port that reaches nothing still gets its line.
void TestPortMap::describe() {
    PortMap map(fixed({"/dev/ttyUSB0"}));
    map.setFileEntries({{2, "/dev/ttyS4"}});
    map.setOverride(3, "/dev/pts/2");
    const QStringList expected{
        QStringLiteral("COM1 → /dev/ttyUSB0"),
        QStringLiteral("COM2 → /dev/ttyS4 (comm.ports)"),
        QStringLiteral("COM3 → /dev/pts/2 (this run)"),
        QStringLiteral("COM4 → no device"),
    };
    QCOMPARE(map.describeAll(4), expected);
    for (int port = 1; port <= 4; ++port)
        QCOMPARE(map.describe(port), expected[port - 1]);
}

// A line's target: a port name goes through the map, anything else is the line as given.
void TestPortMap::targetsResolve_data() {
    // The source travels as an int and is cast again for the comparison. For the number, 0 is free
    // to mean no port name because ports start at 1.
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("number"); // 0: no port name
    QTest::addColumn<QString>("reaches");
    QTest::addColumn<int>("source");
    const int file = int(PortMap::Source::PortsFile);
    const int given = int(PortMap::Source::Given);
    QTest::newRow("port name") << "COM3" << 3 << "/dev/ttyUSB0" << file;
    QTest::newRow("port name, small letters") << "com3" << 3 << "/dev/ttyUSB0" << file;
    // This is still a port name, so it ends as None with an empty path; it is not handed through
    // as a path called COM9.
    QTest::newRow("port name mapped to nothing") << "COM9" << 9 << "" << int(PortMap::Source::None);
    QTest::newRow("device path") << "/dev/ttyS4" << 0 << "/dev/ttyS4" << given;
    QTest::newRow("network line") << "tcp://192.0.2.5:4001" << 0 << "tcp://192.0.2.5:4001" << given;
    // A number outside 1 to 255, or one with a leading zero, makes the text no port name at all.
    // It is then passed on unchanged as Given, unlike COM9 above.
    QTest::newRow("beyond the last number") << "COM256" << 0 << "COM256" << given;
    QTest::newRow("no number 0") << "COM0" << 0 << "COM0" << given;
    QTest::newRow("leading zero") << "COM03" << 0 << "COM03" << given;
}

void TestPortMap::targetsResolve() {
    QFETCH(QString, target);
    QFETCH(int, number);
    QFETCH(QString, reaches);
    QFETCH(int, source);
    // The host has no devices here, so only the file's entry for COM3 can make a port name reach
    // anything.
    PortMap map([] { return QStringList(); });
    map.setFileEntries({{3, QStringLiteral("/dev/ttyUSB0")}});
    QCOMPARE(PortMap::portNumber(target).value_or(0), number);
    const PortMap::Entry entry = PortMap::resolve(&map, target);
    QCOMPARE(entry.path, reaches);
    QCOMPARE(int(entry.source), source);
    // Without a map a port name reaches nothing, and a path is still itself.
    QCOMPARE(PortMap::resolve(nullptr, target).path, number ? QString() : target);
}

QTEST_GUILESS_MAIN(TestPortMap)
#include "test_portmap.moc"
