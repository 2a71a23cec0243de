// The gateway's configuration: a good file read whole, and each mistake reported at its own
// line and column with a message that names it.
#include "gatewaycheck.h"
#include "gatewayconfig.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {
const char* const GoodFile = "# two lines of a building\n"
                             "[broker]\n"
                             "url = \"mqtts://broker.example:8884\"\n"
                             "topic_prefix = \"site/a\"\n"
                             "homeassistant = true\n"
                             "username = \"gw\"\n"
                             "diagnostics_s = 30\n"
                             "\n"
                             "[metrics]\n"
                             "listen = \"127.0.0.1:9532\"\n"
                             "\n"
                             "[queue]\n"
                             "max_mb = 5\n"
                             "\n"
                             "[calibration]\n"
                             "database = \"/srv/workshop/calibrations.sqlite\"\n"
                             "\n"
                             "[[line]]\n"
                             "port = \"COM3\"\n"
                             "baud = 19200\n"
                             "framing = \"8e1\"\n"
                             "rs485 = \"rts-on-send,before=2,after=1\"\n"
                             "gap_ms = 50\n"
                             "timeout_ms = 250\n"
                             "late_guard_ms = 0\n"
                             "echo = \"on\"\n"
                             "\n"
                             "[[line.sensor]]\n"
                             "address = 3\n"
                             "id = \"floor2-east\"\n"
                             "period_ms = 5000\n"
                             "\n"
                             "[[line.sensor]]\n"
                             "address = 4\n"
                             "id = \"floor2_west\"\n"
                             "\n"
                             "[[line]]\n"
                             "port = \"tcp://10.0.0.7:4001\"\n"
                             "name = \"hall\"\n"
                             "\n"
                             "[[line.sensor]]\n"
                             "address = 3\n"
                             "id = \"hall-1\"\n";

const char* const OneLine = "\n"
                            "[[line]]\n"
                            "port = \"/dev/ttyUSB0\"\n"
                            "\n"
                            "[[line.sensor]]\n"
                            "address = 3\n"
                            "id = \"a\"\n";
} // namespace

class TestGatewayConfig : public QObject {
    Q_OBJECT
private slots:
    void readsAWholeFile() {
        const ConfigResult r = parseGatewayConfig(GoodFile, QStringLiteral("gw.toml"));
        QVERIFY2(r.config, qPrintable(r.errors.isEmpty() ? QString() : r.errors.first().text()));
        const GatewayConfig& c = *r.config;
        QCOMPARE(c.broker.host, QStringLiteral("broker.example"));
        QCOMPARE(c.broker.port, 8884);
        QVERIFY(c.broker.tls);
        QCOMPARE(c.broker.topicPrefix, QStringLiteral("site/a"));
        QVERIFY(c.broker.homeAssistant);
        QCOMPARE(c.broker.diagnosticsS, 30);
        QCOMPARE(c.metricsHost, QStringLiteral("127.0.0.1"));
        QCOMPARE(c.metricsPort, 9532);
        QCOMPARE(c.queueMaxBytes, 5LL * 1024 * 1024);
        QCOMPARE(c.calibrationDatabase, QStringLiteral("/srv/workshop/calibrations.sqlite"));
        // Absent: nothing of it published.
        const ConfigResult bare = parseGatewayConfig(OneLine, QStringLiteral("gw.toml"));
        QVERIFY(bare.config);
        QVERIFY(bare.config->calibrationDatabase.isEmpty());
        QCOMPARE(c.lines.size(), 2);
        QCOMPARE(c.lines[0].name, QStringLiteral("line1"));
        QCOMPARE(c.lines[0].baud, 19200);
        QCOMPARE(c.lines[0].timeoutMs, 250);
        QCOMPARE(c.lines[0].lateGuardMs, 0);
        QCOMPARE(c.lines[1].lateGuardMs, -1); // one reply timeout, as the Line's own default
        QCOMPARE(c.lines[0].setup.framing.key(), QStringLiteral("8E1"));
        QCOMPARE(c.lines[0].setup.rs485.text(), QStringLiteral("rts-on-send,before=2,after=1"));
        QCOMPARE(c.lines[0].setup.gapMs, 50);
        QCOMPARE(c.lines[1].setup, LineSetup{}); // 8N1, off, 3.5 characters
        QCOMPARE(c.lines[0].setup.echo, LineEcho::On);
        QCOMPARE(c.lines[1].setup.echo, LineEcho::Auto); // found out from the line, as by default
        QCOMPARE(c.lines[0].sensors.size(), 2);
        QCOMPARE(c.lines[0].sensors[0].periodMs, 5000);
        QCOMPARE(c.lines[0].sensors[1].periodMs, 10000); // the default
        QCOMPARE(c.lines[1].name, QStringLiteral("hall"));
        QCOMPARE(c.lines[1].baud, 9600);
        QCOMPARE(c.lines[1].sensors[0].id, QStringLiteral("hall-1"));
        // The same address on two lines is two sensors.
        QCOMPARE(c.lines[1].sensors[0].address, 3);
    }

    void summaryShowsTheLineLoad() {
        const ConfigResult r = parseGatewayConfig(GoodFile, QStringLiteral("gw.toml"));
        QVERIFY(r.config);
        const QString text = configSummary(*r.config, QStringLiteral("/var/lib/q.sqlite"));
        // 27 bytes of 11 bits (8E1) at 19200 baud every 5 s and every 10 s: 0.46 %.
        QVERIFY2(text.contains(QStringLiteral("line line1: COM3 at 19200 8E1")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("0.5 % of the line's time")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("sensor hall-1: address 3, every 10000 ms")));
        QVERIFY(text.contains(QStringLiteral("/var/lib/q.sqlite, at most 5 MB")));
        QVERIFY2(
            text.contains(QStringLiteral(
                "calibration: /srv/workshop/calibrations.sqlite, read only, every 10 minutes")),
            qPrintable(text));
        QCOMPARE(pollWireMs(19200), 1000.0 * 27 * 10 / 19200);
        QCOMPARE(pollWireMs(19200, *parseLineFraming("8E1")), 1000.0 * 27 * 11 / 19200);
    }

    void reportsEachMistakeAtItsPlace_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("where"); // line:column
        QTest::addColumn<QString>("says");

        QTest::newRow("toml syntax") << QStringLiteral("[broker\nurl = 1\n") << "1:8"
                                     << "";
        QTest::newRow("no line") << QStringLiteral("[broker]\n") << "1:1"
                                 << "no [[line]]";
        QTest::newRow("unknown key")
            << QStringLiteral("[broker]\nurll = \"mqtt://h\"\n") + OneLine << "2:1"
            << "unknown key \"urll\"";
        QTest::newRow("bad broker url")
            << QStringLiteral("[broker]\nurl = \"http://h\"\n") + OneLine << "2:7"
            << "mqtt://HOST";
        QTest::newRow("prefix with #")
            << QStringLiteral("[broker]\ntopic_prefix = \"a/#\"\n") + OneLine << "2:16"
            << "topic_prefix";
        QTest::newRow("wrong type")
            << QStringLiteral("[broker]\nhomeassistant = \"yes\"\n") + OneLine << "2:17"
            << "true or false";
        QTest::newRow("password without user")
            << QStringLiteral("[broker]\npassword_file = \"/etc/hostname\"\n") + OneLine << "2:17"
            << "needs broker.username";
        QTest::newRow("metrics listen")
            << QStringLiteral("[metrics]\nlisten = \"9532\"\n") + OneLine << "2:10"
            << "HOST:PORT";
        QTest::newRow("no port")
            << QStringLiteral("[[line]]\nbaud = 9600\n[[line.sensor]]\naddress = 1\nid = \"a\"\n")
            << "1:1"
            << "has no port";
        QTest::newRow("relative path")
            << QStringLiteral(
                   "[[line]]\nport = \"ttyUSB0\"\n[[line.sensor]]\naddress = 1\nid = \"a\"\n")
            << "2:8"
            << "absolute device path";
        QTest::newRow("COM0")
            << QStringLiteral(
                   "[[line]]\nport = \"COM0\"\n[[line.sensor]]\naddress = 1\nid = \"a\"\n")
            << "2:8"
            << "COM1 to COM255";
        QTest::newRow("network port out of range")
            << QStringLiteral(
                   "[[line]]\nport = \"tcp://h:70000\"\n[[line.sensor]]\naddress = 1\nid = \"a\"\n")
            << "2:8"
            << "tcp://HOST:PORT";
        QTest::newRow("baud too low")
            << QStringLiteral("[[line]]\nport = \"COM1\"\nbaud = 0\n[[line.sensor]]\naddress = "
                              "1\nid = \"a\"\n")
            << "3:8"
            << "out of range";
        QTest::newRow("late guard below -1")
            << QStringLiteral("[[line]]\nport = \"COM1\"\nlate_guard_ms = -2\n[[line.sensor]]\n"
                              "address = 1\nid = \"a\"\n")
            << "3:17"
            << "late_guard_ms = -2 is out of range (-1 to 60000)";
        QTest::newRow("late guard not a number")
            << QStringLiteral("[[line]]\nport = \"COM1\"\nlate_guard_ms = \"1s\"\n"
                              "[[line.sensor]]\naddress = 1\nid = \"a\"\n")
            << "3:17"
            << "late_guard_ms must be a whole number";
        QTest::newRow("framing not one of ours")
            << QStringLiteral("[[line]]\nport = \"COM1\"\nframing = \"8E2\"\n[[line.sensor]]\n"
                              "address = 1\nid = \"a\"\n")
            << "3:11"
            << "line 1.framing \"8E2\": use \"8N1\", \"8E1\", \"8O1\" or \"8N2\"";
        QTest::newRow("rs485 mode unknown")
            << QStringLiteral("[[line]]\nport = \"COM1\"\nrs485 = \"auto\"\n[[line.sensor]]\n"
                              "address = 1\nid = \"a\"\n")
            << "3:9"
            << "is not a direction mode";
        QTest::newRow("rs485 delay too long")
            << QStringLiteral("[[line]]\nport = \"COM1\"\nrs485 = \"rts-on-send,after=500\"\n"
                              "[[line.sensor]]\naddress = 1\nid = \"a\"\n")
            << "3:9"
            << "after wants milliseconds from 0 to 100";
        QTest::newRow("gap below -1")
            << QStringLiteral("[[line]]\nport = \"COM1\"\ngap_ms = -5\n[[line.sensor]]\n"
                              "address = 1\nid = \"a\"\n")
            << "3:10"
            << "gap_ms = -5 is out of range (-1 to 10000)";
        QTest::newRow("echo not a setting")
            << QStringLiteral("[[line]]\nport = \"COM1\"\necho = \"yes\"\n[[line.sensor]]\n"
                              "address = 1\nid = \"a\"\n")
            << "3:8"
            << "line 1.echo \"yes\": use \"auto\", \"on\" or \"off\"";
        QTest::newRow("echo not a string")
            << QStringLiteral("[[line]]\nport = \"COM1\"\necho = true\n[[line.sensor]]\n"
                              "address = 1\nid = \"a\"\n")
            << "3:8"
            << "line 1.echo must be a string";
        QTest::newRow("no sensors") << QStringLiteral("[[line]]\nport = \"COM1\"\n") << "1:1"
                                    << "no [[line.sensor]]";
        QTest::newRow("address 248")
            << QStringLiteral(
                   "[[line]]\nport = \"COM1\"\n[[line.sensor]]\naddress = 248\nid = \"a\"\n")
            << "4:11"
            << "1 to 247";
        QTest::newRow("address missing")
            << QStringLiteral("[[line]]\nport = \"COM1\"\n[[line.sensor]]\nid = \"a\"\n") << "3:1"
            << "has no address";
        QTest::newRow("id with capitals")
            << QStringLiteral(
                   "[[line]]\nport = \"COM1\"\n[[line.sensor]]\naddress = 1\nid = \"Floor2\"\n")
            << "5:6"
            << "a-z, 0-9";
        QTest::newRow("id missing")
            << QStringLiteral("[[line]]\nport = \"COM1\"\n[[line.sensor]]\naddress = 1\n") << "3:1"
            << "has no id";
        QTest::newRow("period too short")
            << QStringLiteral("[[line]]\nport = \"COM1\"\n[[line.sensor]]\naddress = 1\nid = "
                              "\"a\"\nperiod_ms = 5\n")
            << "6:13"
            << "out of range";
        QTest::newRow("address twice on a line")
            << QStringLiteral(
                   "[[line]]\nport = \"COM1\"\n[[line.sensor]]\naddress = 1\nid = \"a\"\n"
                   "[[line.sensor]]\naddress = 1\nid = \"b\"\n")
            << "7:11"
            << "already used on this line";
        QTest::newRow("id twice in the file")
            << QStringLiteral(
                   "[[line]]\nport = \"COM1\"\n[[line.sensor]]\naddress = 1\nid = \"a\"\n"
                   "[[line]]\nport = \"COM2\"\n[[line.sensor]]\naddress = 1\nid = \"a\"\n")
            << "10:6"
            << "used twice";
        QTest::newRow("port twice")
            << QStringLiteral(
                   "[[line]]\nport = \"COM1\"\n[[line.sensor]]\naddress = 1\nid = \"a\"\n"
                   "[[line]]\nport = \"COM1\"\n[[line.sensor]]\naddress = 2\nid = \"b\"\n")
            << "7:8"
            << "already line 1's";
        QTest::newRow("sensor named gateway")
            << QStringLiteral(
                   "[[line]]\nport = \"COM1\"\n[[line.sensor]]\naddress = 1\nid = \"gateway\"\n")
            << "5:6"
            << "gateway's own topics";
        QTest::newRow("credentials in the url")
            << QStringLiteral("[broker]\nurl = \"mqtt://gw:S3cretPW@host\"\n") + OneLine << "2:7"
            << "give the user as broker.username and the password in a file of its own, named "
               "by broker.password_file";
        QTest::newRow("a CA for a plaintext url")
            << QStringLiteral("[broker]\nurl = \"mqtt://host\"\nca_file = \"/etc/hostname\"\n") +
                   OneLine
            << "3:11"
            << "broker.ca_file is for TLS, but broker.url is mqtt://";
        QTest::newRow("a CA without a url")
            << QStringLiteral("[broker]\nca_file = \"/etc/hostname\"\n") + OneLine << "2:11"
            << "not encrypted";
        QTest::newRow("a certificate without its key")
            << QStringLiteral("[broker]\nurl = \"mqtts://host\"\ncert_file = \"/etc/hostname\"\n") +
                   OneLine
            << "3:13"
            << "go together";
        QTest::newRow("a key file that is not there")
            << QStringLiteral("[broker]\nurl = \"mqtts://host\"\ncert_file = \"/etc/hostname\"\n"
                              "key_file = \"/nonexistent.key\"\n") +
                   OneLine
            << "4:12"
            << "does not exist";
        QTest::newRow("gateway id with underscore")
            << QStringLiteral("[gateway]\nid = \"f1_east\"\n") + OneLine << "2:6"
            << "a-z, 0-9 and '-'";
        QTest::newRow("discovery prefix with +")
            << QStringLiteral("[broker]\ndiscovery_prefix = \"ha/+\"\n") + OneLine << "2:20"
            << "discovery_prefix";
        QTest::newRow("calibration database empty")
            << QStringLiteral("[calibration]\ndatabase = \"\"\n") + OneLine << "2:12"
            << "calibration.database";
        QTest::newRow("calibration key unknown")
            << QStringLiteral("[calibration]\nfile = \"c.sqlite\"\n") + OneLine << "2:1"
            << "file";
        QTest::newRow("calibration not a table")
            << QStringLiteral("calibration = \"c.sqlite\"\n") + OneLine << "1:15"
            << "[calibration] table";
        QTest::newRow("sensor not a table")
            << QStringLiteral("[[line]]\nport = \"COM1\"\nsensor = 3\n") << "3:10"
            << "[[line.sensor]]";
    }
    void reportsEachMistakeAtItsPlace() {
        QFETCH(QString, text);
        QFETCH(QString, where);
        QFETCH(QString, says);
        const ConfigResult r = parseGatewayConfig(text.toUtf8(), QStringLiteral("site.toml"));
        QVERIFY(!r.config);
        QVERIFY(!r.errors.isEmpty());
        QStringList texts;
        for (const ConfigError& e : r.errors)
            texts << e.text();
        const QString all = texts.join(QLatin1Char('\n'));
        bool found = false;
        for (const QString& t : texts)
            found = found ||
                    (t.startsWith(QStringLiteral("site.toml:%1: ").arg(where)) && t.contains(says));
        QVERIFY2(found, qPrintable(all));
    }

    // A password written into the URL is refused and never repeated, whatever the mistake.
    void neverRepeatsAPassword_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("user and password") << "mqtt://gw:S3cretPW@host";
        QTest::newRow("password only") << "mqtts://:S3cretPW@host:8883";
        QTest::newRow("and a bad scheme") << "http://gw:S3cretPW@host";
        QTest::newRow("and a path") << "mqtt://gw:S3cretPW@host/x";
    }
    void neverRepeatsAPassword() {
        QFETCH(QString, url);
        const ConfigResult r = parseGatewayConfig(
            (QStringLiteral("[broker]\nurl = \"%1\"\n").arg(url) + OneLine).toUtf8(), "f.toml");
        QVERIFY(!r.config);
        QVERIFY(!r.errors.isEmpty());
        for (const ConfigError& e : r.errors)
            QVERIFY2(!e.text().contains(QLatin1String("S3cretPW")), qPrintable(e.text()));
    }

    void gatewayIdAndDiscoveryPrefix() {
        const ConfigResult plain = parseGatewayConfig(GoodFile, QStringLiteral("gw.toml"));
        QVERIFY(plain.config);
        QCOMPARE(plain.config->gatewayId, QStringLiteral("site-a")); // from "site/a"
        QCOMPARE(plain.config->broker.discoveryPrefix, QStringLiteral("homeassistant"));
        const ConfigResult set = parseGatewayConfig(
            QByteArray("[gateway]\nid = \"hall-7\"\n[broker]\ndiscovery_prefix = \"ha/a\"\n"
                       "url = \"mqtts://h\"\ncert_file = \"/etc/hostname\"\n"
                       "key_file = \"/etc/hostname\"\n") +
                OneLine,
            QStringLiteral("gw.toml"));
        QVERIFY2(set.config, qPrintable(set.errors.isEmpty() ? QString() : set.errors[0].text()));
        QCOMPARE(set.config->gatewayId, QStringLiteral("hall-7"));
        QCOMPARE(set.config->broker.discoveryPrefix, QStringLiteral("ha/a"));
        QCOMPARE(set.config->broker.certFile, QStringLiteral("/etc/hostname"));
        QCOMPARE(gatewayIdFromPrefix(QStringLiteral("Site/F1_east")),
                 QStringLiteral("site-f1-east"));
        QVERIFY(validGatewayId(gatewayIdFromPrefix(QStringLiteral("a b/#c"))));
    }

    // Two lines on one device, one of them through a link: refused, naming the device.
    void refusesOneDeviceUnderTwoNames() {
        QTemporaryDir dir;
        const QString device = dir.filePath("ttyS9");
        QFile f(device);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        const QString link = dir.filePath("bus-east");
        QVERIFY(QFile::link(device, link));
        const QString text =
            QStringLiteral("[[line]]\nport = \"%1\"\n[[line.sensor]]\naddress = 1\n"
                           "id = \"a\"\n[[line]]\nport = \"%2\"\n[[line.sensor]]\n"
                           "address = 2\nid = \"b\"\n")
                .arg(device, link);
        const ConfigResult r = parseGatewayConfig(text.toUtf8(), QStringLiteral("f.toml"));
        QVERIFY(!r.config);
        QCOMPARE(r.errors.size(), 1);
        QCOMPARE(r.errors[0].line, 7);
        QVERIFY2(r.errors[0].message.contains(QStringLiteral("is already line 1's (both are %1)")
                                                  .arg(QFileInfo(device).canonicalFilePath())),
                 qPrintable(r.errors[0].message));
    }

    void reportsEveryMistakeAtOnce() {
        const ConfigResult r = parseGatewayConfig(
            "[[line]]\nport = \"COM0\"\n[[line.sensor]]\naddress = 300\nid = \"B\"\n", "f.toml");
        QCOMPARE(r.errors.size(), 3);
        QCOMPARE(r.errors[0].line, 2);
        QCOMPARE(r.errors[1].line, 4);
        QCOMPARE(r.errors[2].line, 5);
    }

    // A slash would add a level to an MQTT topic and + is a wildcard there, so neither may appear
    // in an id.
    void idsAreTopicSafe_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "floor2-east" << true;
        QTest::newRow("underscore") << "a_b_9" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("slash") << "a/b" << false;
        QTest::newRow("wildcard") << "a+" << false;
        QTest::newRow("upper") << "A" << false;
        QTest::newRow("blank") << "a b" << false;
    }
    void idsAreTopicSafe() {
        QFETCH(QString, id);
        QFETCH(bool, valid);
        QCOMPARE(validSensorId(id), valid);
    }
};

// The guiless main creates a QCoreApplication, so the test runs without a display. The moc include
// after it is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestGatewayConfig)
#include "test_gatewayconfig.moc"
