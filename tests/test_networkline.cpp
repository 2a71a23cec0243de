// Network lines where a port is named: the tcp:// and rfc2217:// strings themselves, and the
// same in comm.ports, beside device paths.
#include "networkline.h"
#include "portmap.h"

#include <QtTest>

using PortEntries = QMap<int, QString>;

// Checks the parsing of network line strings and their use as port targets. The parse table goes
// through looksLikeNetworkLine and parseNetworkLine, and accepted lines are also turned back into
// text. The remaining tests feed such strings to PortMap, once as the bytes of a ports file and
// once as ready-made entries whose description is compared.
class TestNetworkLine : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void portsFile_data();
    void portsFile();
    void describedAsNamed();
};

void TestNetworkLine::parse_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("rfc2217");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("claims"); // looks like a network line, valid or not

    QTest::newRow("raw, IPv4") << "tcp://192.0.2.5:4001" << true << false << "192.0.2.5" << 4001
                               << true;
    QTest::newRow("RFC 2217, host name") << "rfc2217://moxa-hall3.example.org:950" << true << true
                                         << "moxa-hall3.example.org" << 950 << true;
    QTest::newRow("scheme in capitals")
        << "TCP://10.0.0.1:1" << true << false << "10.0.0.1" << 1 << true;
    // The brackets only separate the address from the port, so host is expected without them. The
    // round trip in parse() needs text() to put them back.
    QTest::newRow("IPv6 in brackets")
        << "rfc2217://[2001:db8::5]:4002" << true << true << "2001:db8::5" << 4002 << true;
    // Ports run from 1 to 65535. This row and the next two hold both edges: 65535 passes, 0 and
    // 65536 are refused.
    QTest::newRow("highest port") << "tcp://h:65535" << true << false << "h" << 65535 << true;
    QTest::newRow("port 0") << "tcp://h:0" << false << false << "" << 0 << true;
    QTest::newRow("port too high") << "tcp://h:65536" << false << false << "" << 0 << true;
    QTest::newRow("no port") << "tcp://192.0.2.5" << false << false << "" << 0 << true;
    QTest::newRow("no host") << "tcp://:4001" << false << false << "" << 0 << true;
    QTest::newRow("a path after the port")
        << "tcp://192.0.2.5:4001/x" << false << false << "" << 0 << true;
    QTest::newRow("IPv6 without brackets") << "tcp://::1:4001" << false << false << "" << 0 << true;
    QTest::newRow("another scheme")
        << "telnet://192.0.2.5:23" << false << false << "" << 0 << false;
    QTest::newRow("a device path") << "/dev/ttyUSB0" << false << false << "" << 0 << false;
    QTest::newRow("COMn") << "COM3" << false << false << "" << 0 << false;
}

void TestNetworkLine::parse() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(bool, rfc2217);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, claims);
    // Compared before the early return below, so refused rows are checked for their claim too.
    QCOMPARE(looksLikeNetworkLine(text), claims);
    const auto line = parseNetworkLine(text);
    QCOMPARE(bool(line), valid);
    // For a refused row the host and port columns are only fillers and are not compared.
    if (!line) return;
    QCOMPARE(line->mode == NetworkLine::Mode::Rfc2217, rfc2217);
    QCOMPARE(line->host, host);
    QCOMPARE(int(line->port), port);
    QCOMPARE(line->text().toLower(), text.toLower()); // names itself as it was named
}

void TestNetworkLine::portsFile_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<PortEntries>("expected");
    // Blanks around the equals sign and the trailing # remark must not end up in the target.
    QTest::newRow("raw and RFC 2217 beside a device")
        << QByteArray("COM3=/dev/ttyUSB0\nCOM7 = tcp://192.0.2.5:4001  # hall 3\n"
                      "COM8=rfc2217://[::1]:4002\n")
        << PortEntries{
               {3, "/dev/ttyUSB0"}, {7, "tcp://192.0.2.5:4001"}, {8, "rfc2217://[::1]:4002"}};
    // Four lines fail in four ways: no port, a scheme that is not known, port 99999 above 65535,
    // and a single slash. COM5 must still arrive, so a bad line may not end the reading.
    QTest::newRow("malformed network lines are skipped")
        << QByteArray("COM1=tcp://192.0.2.5\nCOM2=udp://192.0.2.5:4001\nCOM3=tcp://h:99999\n"
                      "COM4=tcp:/h:1\nCOM5=tcp://h:1\n")
        << PortEntries{{5, "tcp://h:1"}};
}

void TestNetworkLine::portsFile() {
    QFETCH(QByteArray, content);
    QFETCH(PortEntries, expected);
    QCOMPARE(PortMap::parsePortsFile(content), expected);
}

void TestNetworkLine::describedAsNamed() {
    // What the port list's tooltip shows.
    PortMap map([] { return QStringList{"/dev/ttyS0"}; });
    // The device from the enumerator takes COM1, and this entry adds COM2. Only the entry from the
    // file carries the "(comm.ports)" suffix.
    map.setFileEntries({{2, "tcp://192.0.2.5:4001"}});
    QCOMPARE(map.describeAll(2),
             (QStringList{"COM1 → /dev/ttyS0", "COM2 → tcp://192.0.2.5:4001 (comm.ports)"}));
}

QTEST_GUILESS_MAIN(TestNetworkLine)
#include "test_networkline.moc"
