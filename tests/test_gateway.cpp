// ppmscope-gateway end to end: the program against a real mosquitto on 127.0.0.1 and virtual
// sensors on pseudo-terminals (and one over TCP), watched by a subscriber of our own: topics,
// payloads, QoS, retained flags, the last will, Home Assistant's discovery; a broker outage and
// a SIGKILL that lose nothing; sick sensors and a pulled line beside healthy ones; /metrics.
#include "calibrationsample.h"
#include "calibrationstore.h"
#include "mqtttest.h"
#include "programrun.h"
#include "readingqueue.h"
#include "simthread.h"
#include "tmpfsmount.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <csignal>
#include <memory>
#include <sys/stat.h>

namespace {

// Milliseconds. It bounds each wait and is not a pause: a wait ends as soon as its condition
// holds. Steps that need several retries or many readings take 3 or 5 times as much.
constexpr int Deadline = 20000;

// One [[line.sensor]] table of the configuration: the bus address to poll and the id that ends up
// in topics, log and metrics labels.
struct SensorSpec {
    int address;
    QString id;
    // Milliseconds between polls. onceAndCheckConfig expects this default in the program's words
    // ("every 300 ms"), so the two change together.
    int periodMs = 300;
};
// One [[line]] table with its sensors. The constructor lets the tests write a line as nested
// braces, {port, {{3, "east"}}}, leaving out timeout and name.
struct LineSpec {
    LineSpec(QString port, QList<SensorSpec> sensors, int timeoutMs = 200, QString name = {})
        : port(std::move(port)), sensors(std::move(sensors)), timeoutMs(timeoutMs),
          name(std::move(name)) {}
    QString port;
    QList<SensorSpec> sensors;
    int timeoutMs;
    // Empty leaves the key out of the configuration. The gateway then uses a name of its own,
    // "line1" for the first line, which the tests look for in --once output and metrics labels.
    QString name;
};

// Builds the gateway's TOML. extra lands right behind the [broker] keys, so plain keys in it still
// belong to [broker] until it opens a table of its own such as [metrics]. Strings go in without
// escaping: ports, ids and names must hold no quotes or backslashes.
QString configText(quint16 brokerPort, const QList<LineSpec>& lines, const QString& extra = {}) {
    QString t = QStringLiteral("[broker]\nurl = \"mqtt://127.0.0.1:%1\"\ntopic_prefix = \"test\"\n"
                               "homeassistant = true\ndiagnostics_s = 1\n%2\n")
                    .arg(brokerPort)
                    .arg(extra);
    // The order matters: in TOML a [[line.sensor]] belongs to the latest [[line]] before it, so
    // each line's sensors have to follow their own line directly.
    for (const LineSpec& line : lines) {
        t += QStringLiteral("[[line]]\nport = \"%1\"\nbaud = 19200\ntimeout_ms = %2\n")
                 .arg(line.port)
                 .arg(line.timeoutMs);
        if (!line.name.isEmpty()) t += QStringLiteral("name = \"%1\"\n").arg(line.name);
        for (const SensorSpec& s : line.sensors)
            t += QStringLiteral("[[line.sensor]]\naddress = %1\nid = \"%2\"\nperiod_ms = %3\n")
                     .arg(s.address)
                     .arg(s.id)
                     .arg(s.periodMs);
    }
    return t;
}

std::unique_ptr<SimThread> startBus(const QList<int>& addresses, const QString& link = {},
                                    int stopBits = 1) {
    SimConfig c;
    c.baud = 19200;
    c.linkPath = link;
    // Sensors that answer only in their own framing (two stop bits are what a
    // pseudo-terminal shows of a framing).
    c.baudGate = stopBits != 1;
    c.stopBits = stopBits;
    for (int a : addresses)
        c.sensors.append({uint8_t(a), -1, 0});
    auto sim = std::make_unique<SimThread>(c);
    if (!sim->start()) return nullptr;
    return sim;
}

// A broker and a subscriber to it, for one test.
struct BrokerRig {
    // Declared before the subscriber, so it is destroyed after it: the subscriber goes while its
    // broker still exists.
    MosquittoBroker broker;
    MqttRecorder sub;
    // Says why start() failed. It means something only after start() returned false, since the
    // subscriber's message is put there before that step is tried.
    QString why;
    // Broker first, then the subscriber on the broker's port. Tests call this before they start a
    // gateway, so that the subscription is in place when the reading with seq 1 is published.
    bool start(const QString& filter = QStringLiteral("#")) {
        if (!broker.start(&why)) return false;
        why = QStringLiteral("the subscriber did not subscribe");
        return sub.start(broker.port(), filter);
    }
};

// The gateway as a separate process, its log kept for the test.
class GatewayProcess {
public:
    // Keeps a reference, so the directory must outlive this object: tests declare the
    // QTemporaryDir first. A second GatewayProcess on the same directory finds the state the first
    // one left, which is what the restart tests build on.
    explicit GatewayProcess(const QTemporaryDir& dir) : dir_(dir) {}
    // A failed QVERIFY returns from the test at once, and the gateway must not outlive it. The
    // process also has to end here, before the members go: log_ is destroyed ahead of process_,
    // whose output handler writes to it.
    ~GatewayProcess() { kill(); }

    // The configuration is written beside the test's files; the queue goes to stateDir (by
    // default there too).
    bool start(const QString& config, const QString& stateDir = {}) {
        QFile f(dir_.filePath("gw.toml"));
        if (!f.open(QIODevice::WriteOnly) || f.write(config.toUtf8()) < 0) return false;
        f.close();
        process_ = std::make_unique<QProcess>();
        QObject::connect(process_.get(), &QProcess::readyReadStandardError,
                         [this] { log_ += QString::fromUtf8(process_->readAllStandardError()); });
        process_->start(QStringLiteral(PPM_GATEWAY_BINARY),
                        {"--config", dir_.filePath("gw.toml"), "--state-dir",
                         stateDir.isEmpty() ? dir_.path() : stateDir});
        return process_->waitForStarted(Deadline);
    }
    qint64 pid() const { return process_ ? process_->processId() : 0; }
    bool running() const { return process_ && process_->state() == QProcess::Running; }
    // A new configuration file, then SIGHUP, as systemctl reload does.
    bool reload(const QString& config) {
        QFile f(dir_.filePath("gw.toml"));
        if (!f.open(QIODevice::WriteOnly) || f.write(config.toUtf8()) < 0) return false;
        f.close();
        return pid() > 0 && ::kill(pid_t(pid()), SIGHUP) == 0;
    }
    void kill() {
        if (!process_ || process_->state() == QProcess::NotRunning) return;
        process_->kill();
        process_->waitForFinished(Deadline);
    }
    // SIGTERM; the exit status, -1 when it did not end.
    int terminate() {
        if (!process_) return -1;
        QSignalSpy finished(process_.get(), &QProcess::finished);
        process_->terminate();
        if (finished.isEmpty() && !finished.wait(Deadline)) return -1;
        return process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -2;
    }
    QString log() const { return log_; }

private:
    const QTemporaryDir& dir_;
    std::unique_ptr<QProcess> process_;
    QString log_;
};

// Malformed JSON, or JSON that is not an object, gives an empty object. Each key then reads as its
// default, so a bad payload fails in the caller's checks and not here.
QJsonObject json(const QByteArray& payload) {
    return QJsonDocument::fromJson(payload).object();
}

// The state messages of a sensor, as the subscriber saw them.
QList<QJsonObject> states(const MqttRecorder& r, const QString& id) {
    // In order of arrival, repeats included. "test" is the topic_prefix that configText writes.
    QList<QJsonObject> out;
    for (const MqttMessage& m : r.on(QStringLiteral("test/%1/state").arg(id)))
        out.append(json(m.payload));
    return out;
}

// QoS 1 may bring a reading twice; what matters is that each new seq is the one after the last
// new one: in order, from 1, no gap. Returns the highest seq, or -1 with the reason.
qint64 checkSequence(const QList<QJsonObject>& readings, QString* why) {
    // For example 1, 2, 2, 3 gives 3, while 1, 3 gives -1 with "seq 3 after 1". No readings at all
    // give 0 and leave the reason untouched, so callers compare with a minimum and not just with
    // -1.
    qint64 last = 0;
    for (const QJsonObject& o : readings) {
        const qint64 seq = o.value("seq").toInteger();
        // After a reconnect a whole run may come again, as in 4, 5, 4, 5, 6, so anything up to the
        // last new number is passed over. A payload without seq reads as 0 and is passed over too.
        if (seq <= last) continue; // a repeat
        if (seq != last + 1) {
            *why = QStringLiteral("seq %1 after %2").arg(seq).arg(last);
            return -1;
        }
        last = seq;
    }
    return last;
}

// One HTTP exchange with the metrics endpoint, the raw answer.
QByteArray httpExchange(quint16 port, const QByteArray& request) {
    // Every failure shows in the answer: empty when the connection is refused, cut short when a
    // wait runs out. That lets callers ask again and again while the gateway is still starting.
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(Deadline)) return {};
    s.write(request);
    QByteArray answer;
    // Collects the bytes as they come, since the answer may arrive in several pieces; both waits
    // below look at what has been gathered so far.
    QObject::connect(&s, &QTcpSocket::readyRead, [&] { answer += s.readAll(); });
    // The head first; then the whole body, as Content-Length says.
    waitUntil(
        [&] { return s.state() != QAbstractSocket::ConnectedState || answer.contains("\r\n\r\n"); },
        Deadline);
    const int headerEnd = answer.indexOf("\r\n\r\n");
    // Header names are case-insensitive. Lowering the case changes no lengths, so the offset found
    // here is valid in the original answer.
    const int lengthAt = answer.toLower().indexOf("content-length:");
    if (headerEnd > 0 && lengthAt > 0) {
        const int eol = answer.indexOf("\r\n", lengthAt);
        // 15 is the length of "content-length:". With "Content-Length: 42" at offset 17 the line
        // ends at 35, so 3 bytes are taken from 32: " 42", trimmed to 42.
        const int length = answer.mid(lengthAt + 15, eol - lengthAt - 15).trimmed().toInt();
        // The 4 is the blank line that ends the head. A head of 100 bytes before it and a body of
        // 42 make 146 bytes to wait for.
        waitUntil([&] { return answer.size() >= headerEnd + 4 + length; }, Deadline);
    }
    return answer;
}

QByteArray metricsBody(quint16 port) {
    const QByteArray a = httpExchange(port, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const int at = a.indexOf("\r\n\r\n");
    // No complete head gives an empty body, in which metric() finds nothing and returns -1. So "no
    // answer" and "no such sample" look the same to a test.
    return at < 0 ? QByteArray() : a.mid(at + 4);
}

// A sample's value from the text format, -1 when absent.
double metric(const QByteArray& text, const QByteArray& sample) {
    // The sample is matched as written, labels and their order included. The added space stops a
    // name from matching a longer one that begins with it. "ppmscope_queue_depth 12" gives 12. As
    // -1 also passes a test such as "< 5", waits for a low value need a second condition.
    for (const QByteArray& line : text.split('\n'))
        if (line.startsWith(sample + ' ')) return line.mid(sample.size() + 1).toDouble();
    return -1;
}

// Runs openssl with these arguments; false with its words when it fails.
bool openssl(const QStringList& args, QString* why) {
    QProcess p;
    // openssl reports errors on standard error; merged, they end up in the reason given to the
    // caller.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    // The first test also covers a program that could not be started. The arguments must not be
    // empty, since the message names the first one, the subcommand.
    if (!p.waitForFinished(Deadline) || p.exitStatus() != QProcess::NormalExit ||
        p.exitCode() != 0) {
        *why = QStringLiteral("openssl %1: %2")
                   .arg(args.first(), QString::fromUtf8(p.readAll()).trimmed());
        return false;
    }
    return true;
}

// A throwaway CA with a server certificate for 127.0.0.1 and a client certificate for the
// user "gateway" signed by it (ca.crt, server.crt, server.key, client.crt, client.key), and
// another CA that signed nothing here (other-ca.crt).
bool makeCertificates(const QTemporaryDir& dir, QString* why) {
    auto at = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
    QFile san(at("san.ext"));
    if (!san.open(QIODevice::WriteOnly) || san.write("subjectAltName=IP:127.0.0.1\n") < 0)
        return false;
    san.close();
    for (const char* ca : {"ca", "other-ca"})
        if (!openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                      QStringLiteral("/CN=ppmscope test %1").arg(QLatin1String(ca)), "-keyout",
                      at(ca) + ".key", "-out", at(ca) + ".crt"},
                     why))
            return false;
    return openssl({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
                    at("server.key"), "-out", at("server.csr")},
                   why) &&
           openssl({"x509", "-req", "-in", at("server.csr"), "-CA", at("ca.crt"), "-CAkey",
                    at("ca.key"), "-CAcreateserial", "-days", "2", "-extfile", at("san.ext"),
                    "-out", at("server.crt")},
                   why) &&
           openssl({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=gateway", "-keyout",
                    at("client.key"), "-out", at("client.csr")},
                   why) &&
           openssl({"x509", "-req", "-in", at("client.csr"), "-CA", at("ca.crt"), "-CAkey",
                    at("ca.key"), "-CAcreateserial", "-days", "2", "-out", at("client.crt")},
                   why);
}

// A finished check of `tag` ended on `day` whose as-found errors were these at 0 and 2000 ppm.
CalibrationRecord checkOf(const QString& tag, const QDate& day, double zeroError, double spanError,
                          CalibrationOutcome outcome) {
    // At the workshop's bench, not on the gateway's line.
    return calibrationCheckOf(tag, day, zeroError, spanError, outcome,
                              QStringLiteral("/dev/ttyUSB9"), 7, 2000);
}

} // namespace

class TestGateway : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // A skip in initTestCase skips the whole class, including the cases that start no broker.
        if (MosquittoBroker::binary().isEmpty()) QSKIP("mosquitto is not installed");
    }

    void onceAndCheckConfig() {
        auto bus = startBus({3, 4});
        QVERIFY(bus);
        QVERIFY(bus->server()->setSensorFault(4, SimFault::Silent, true));
        QTemporaryDir dir;
        const QString path = dir.filePath("gw.toml");
        auto write = [&](const QString& text) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text.toUtf8());
        };
        const QString port = bus->devicePath();
        write(configText(1883, {{port, {{3, "east"}, {4, "west"}}}}));
        ProgramRun once = runProgram(PPM_GATEWAY_BINARY, {"--config", path, "--once"}, Deadline);
        QCOMPARE(once.status, 4);
        QCOMPARE(once.outLines().size(), 2);
        QJsonObject east, west;
        for (const QString& line : once.outLines()) {
            const QJsonObject o = json(line.toUtf8());
            (o.value("sensor").toString() == "east" ? east : west) = o;
        }
        QCOMPARE(east.value("verdict").toString(), QStringLiteral("ok"));
        QCOMPARE(east.value("line").toString(), QStringLiteral("line1"));
        QVERIFY(east.value("co2_ppm").toInt() > 0);
        QVERIFY(qAbs(east.value("temperature_c").toDouble() - 23) < 10);
        QVERIFY(east.value("humidity_pct").toDouble() > 20 &&
                east.value("humidity_pct").toDouble() < 80);
        QVERIFY(qAbs(east.value("pressure_kpa").toDouble() - 101.3) < 5);
        QVERIFY(east.value("reply_ms").toDouble() > 0);
        QVERIFY(QDateTime::fromString(east.value("time").toString(), Qt::ISODateWithMs).isValid());
        QVERIFY(east.value("time").toString().endsWith('Z'));
        QCOMPARE(west.value("sensor").toString(), QStringLiteral("west"));
        QCOMPARE(west.value("verdict").toString(), QStringLiteral("no_reply"));
        QVERIFY(!west.contains("co2_ppm"));

        write(configText(1883, {{port, {{3, "east"}}}}));
        once = runProgram(PPM_GATEWAY_BINARY, {"--config", path, "--once"}, Deadline);
        QCOMPARE(once.status, 0);
        QCOMPARE(once.outLines().size(), 1);

        // A port that cannot be opened: exit 3, and why, for the line as configured.
        write(configText(1883, {{dir.filePath("no-such-tty"), {{3, "east"}}, 200, "hall"}}));
        const ProgramRun noPort =
            runProgram(PPM_GATEWAY_BINARY, {"--config", path, "--once"}, Deadline);
        QCOMPARE(noPort.status, 3);
        QVERIFY2(
            noPort.err.contains(QStringLiteral("line hall: cannot be opened: %1: no such device")
                                    .arg(dir.filePath("no-such-tty"))),
            qPrintable(noPort.err));
        // The cause once, the line named as configured: no number borrowed for it, and no
        // other program's advice.
        QVERIFY2(!noPort.err.contains(QLatin1String("ppmscope-cli")), qPrintable(noPort.err));
        QVERIFY2(!noPort.err.contains(QLatin1String("COM")), qPrintable(noPort.err));
        // A network line nobody answers on, named as given.
        const QString refused = QStringLiteral("tcp://127.0.0.1:%1").arg(freePort());
        write(configText(1883, {{refused, {{3, "east"}}, 200, "hall"}}));
        const ProgramRun noServer =
            runProgram(PPM_GATEWAY_BINARY, {"--config", path, "--once"}, Deadline);
        QCOMPARE(noServer.status, 3);
        QVERIFY2(noServer.err.contains(QStringLiteral("line hall: cannot be opened: %1 cannot be "
                                                      "reached (--verbose tells more)")
                                           .arg(refused)),
                 qPrintable(noServer.err));
        QVERIFY2(!noServer.err.contains(QLatin1String("COM")), qPrintable(noServer.err));
        write(configText(1883, {{port, {{3, "east"}}}}));

        const ProgramRun check =
            runProgram(PPM_GATEWAY_BINARY, {"--config", path, "--check-config"}, Deadline);
        QCOMPARE(check.status, 0);
        QVERIFY2(check.out.contains(QStringLiteral("sensor east: address 3, every 300 ms")),
                 qPrintable(check.out));

        write(QStringLiteral("[[line]]\nport = \"COM1\"\n[[line.sensor]]\naddress = 1\nid = "
                             "\"Bad\"\nperiod_ms = 1\n"));
        const ProgramRun bad =
            runProgram(PPM_GATEWAY_BINARY, {"--config", path, "--check-config"}, Deadline);
        QCOMPARE(bad.status, 2);
        QCOMPARE(bad.errLines().size(), 2);
        QVERIFY2(bad.errLines()[0].startsWith(path + ":5:6: "), qPrintable(bad.err));
        QVERIFY2(bad.errLines()[1].startsWith(path + ":6:13: "), qPrintable(bad.err));
        // The same file does not run either.
        QCOMPARE(runProgram(PPM_GATEWAY_BINARY, {"--config", path}, Deadline).status, 2);

        // A password in the URL: refused with the fix, and never shown.
        write(configText(1883, {{port, {{3, "east"}}}})
                  .replace(QStringLiteral("mqtt://127.0.0.1"),
                           QStringLiteral("mqtt://gw:S3cretPW@127.0.0.1")));
        for (const QStringList& args :
             {QStringList{"--config", path, "--check-config"}, QStringList{"--config", path}}) {
            const ProgramRun secret = runProgram(PPM_GATEWAY_BINARY, args, Deadline);
            QCOMPARE(secret.status, 2);
            QVERIFY2(secret.err.contains(QStringLiteral("broker.password_file")),
                     qPrintable(secret.err));
            QVERIFY(!(secret.out + secret.err).contains(QStringLiteral("S3cretPW")));
        }
    }

    // Scan, name, run: the scan's block is a configuration the gateway takes as it is.
    void scanPrintsALineTheGatewayRuns() {
        auto bus = startBus({3, 5});
        QVERIFY(bus);
        const ProgramRun scan = runProgram(PPM_CLI_BINARY,
                                           {"--port", bus->devicePath(), "scan", "--to", "6",
                                            "--bauds", "19200", "--format", "gateway"},
                                           Deadline);
        QCOMPARE(scan.status, 0);
        QVERIFY2(
            scan.out.startsWith(
                QStringLiteral("[[line]]\nport = \"%1\"\nbaud = 19200\n").arg(bus->devicePath())),
            qPrintable(scan.out));
        QCOMPARE(scan.out.count(QStringLiteral("[[line.sensor]]")), 2);
        QTemporaryDir dir;
        const QString path = dir.filePath("gw.toml");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(scan.out.toUtf8());
        f.close();
        QCOMPARE(
            runProgram(PPM_GATEWAY_BINARY, {"--config", path, "--check-config"}, Deadline).status,
            0);
        const ProgramRun once =
            runProgram(PPM_GATEWAY_BINARY, {"--config", path, "--once"}, Deadline);
        QCOMPARE(once.status, 0);
        QCOMPARE(once.outLines().size(), 2);
        QVERIFY(once.out.contains(QStringLiteral("\"sensor\":\"sensor-5\"")));
        QVERIFY(!scan.out.contains(QStringLiteral("gap_ms")));
        // Only scan makes such a block.
        QCOMPARE(runProgram(PPM_CLI_BINARY,
                            {"--port", bus->devicePath(), "read", "--format", "gateway"}, Deadline)
                     .status,
                 2);
    }

    // The framing the sensors answered in, the direction control and the gap go into the
    // block, and the gateway polls in that framing (the sensors answer in no other).
    void scanFramingsGoIntoTheBlock() {
        auto bus = startBus({3, 5}, QString(), 2);
        QVERIFY(bus);
        QTemporaryDir dir;
        const ProgramRun scan = runProgram(
            PPM_CLI_BINARY,
            {"--config-dir", dir.path(), "--port", bus->devicePath(), "--gap-ms", "30", "scan",
             "--to", "6", "--bauds", "19200", "--framings", "8N1,8N2", "--format", "gateway"},
            Deadline);
        QVERIFY2(scan.status == 0, qPrintable(scan.err));
        QVERIFY2(scan.out.startsWith(QStringLiteral("[[line]]\nport = \"%1\"\nbaud = 19200\n"
                                                    "framing = \"8N2\"\n")
                                         .arg(bus->devicePath())),
                 qPrintable(scan.out));
        QVERIFY2(scan.out.contains(QStringLiteral("\nrs485 = \"off\"\ngap_ms = 30\n")),
                 qPrintable(scan.out));
        QCOMPARE(scan.out.count(QStringLiteral("[[line.sensor]]")), 2);
        const QString path = dir.filePath("gw.toml");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(scan.out.toUtf8());
        f.close();
        const ProgramRun once =
            runProgram(PPM_GATEWAY_BINARY, {"--config", path, "--once"}, Deadline);
        QVERIFY2(once.status == 0, qPrintable(once.err));
        QCOMPARE(once.outLines().size(), 2);
        // At 8N1 they are silent.
        f.open(QIODevice::WriteOnly);
        f.write(scan.out.toUtf8().replace("framing = \"8N2\"", "framing = \"8N1\""));
        f.close();
        QCOMPARE(runProgram(PPM_GATEWAY_BINARY, {"--config", path, "--once"}, Deadline).status, 4);
    }

    // A line behind a serial device server: the virtual bus served raw over TCP.
    void pollsALineOverTcp() {
        BrokerRig rig;
        QVERIFY2(rig.start(QStringLiteral("test/+/state")), qPrintable(rig.why));
        MosquittoBroker& broker = rig.broker;
        MqttRecorder& sub = rig.sub;
        QProcess sim;
        sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sim.start(QStringLiteral(PPM_SIM_BINARY),
                  {"--tcp", "0", "--baud", "0", "--address", "5,6"});
        QVERIFY(waitUntil([&] { return sim.canReadLine(); }, Deadline));
        const QString url = QString::fromLocal8Bit(sim.readLine()).trimmed();
        QVERIFY2(url.startsWith(QLatin1String("tcp://127.0.0.1:")), qPrintable(url));
        QTemporaryDir dir;
        GatewayProcess gw(dir);
        // A state folder that does not exist yet: made, for the service's user alone.
        const QString state = dir.filePath(QStringLiteral("var/lib/gateway"));
        QVERIFY(
            gw.start(configText(broker.port(), {{url, {{5, "tcp-a"}, {6, "tcp-b"}}, 500}}), state));
        QVERIFY2(waitUntil(
                     [&] {
                         return sub.count("test/tcp-a/state") >= 3 &&
                                sub.count("test/tcp-b/state") >= 3;
                     },
                     Deadline),
                 qPrintable(gw.log()));
        QString problem;
        QVERIFY2(checkSequence(states(sub, "tcp-b"), &problem) >= 3, qPrintable(problem));
        QCOMPARE(gw.terminate(), 0);
        auto mode = [](const QString& path) {
            struct stat st {};
            return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777)
                                                                         : -1;
        };
        QCOMPARE(mode(state), 0700);
        QCOMPARE(mode(state + QStringLiteral("/ppmscope-gateway.sqlite")), 0600);
        sim.terminate();
        sim.waitForFinished(Deadline);
    }

    void publishesTopicsWillAndDiscovery() {
        BrokerRig rig;
        QVERIFY2(rig.start(), qPrintable(rig.why));
        MosquittoBroker& broker = rig.broker;
        MqttRecorder& sub = rig.sub;
        auto bus = startBus({3, 4});
        QVERIFY(bus);
        QVERIFY(bus->server()->setSensorFault(4, SimFault::Silent, true));
        QTemporaryDir dir;
        GatewayProcess gw(dir);
        QVERIFY(
            gw.start(configText(broker.port(), {{bus->devicePath(), {{3, "east"}, {4, "west"}}}})));

        QVERIFY2(waitUntil(
                     [&] {
                         return sub.count("test/east/state") >= 3 &&
                                sub.count("test/west/availability") >= 1 &&
                                sub.count("test/east/diagnostics") >= 1;
                     },
                     Deadline),
                 qPrintable(gw.log()));
        // State: QoS 1, not retained, numbered from 1, live.
        const auto eastStates = sub.on("test/east/state");
        for (const MqttMessage& m : eastStates) {
            QCOMPARE(m.qos, 1);
            QVERIFY(!m.retain);
        }
        const QJsonObject first = json(eastStates.first().payload);
        QCOMPARE(first.value("seq").toInteger(), 1);
        QCOMPARE(first.value("verdict").toString(), QStringLiteral("ok"));
        QCOMPARE(first.value("historical").toBool(true), false);
        for (const char* key :
             {"time", "co2_ppm", "temperature_c", "humidity_pct", "pressure_kpa", "reply_ms"})
            QVERIFY2(first.contains(key), key);
        QCOMPARE(sub.count("test/west/state"), 0);
        // Availability and the gateway's status.
        QCOMPARE(sub.on("test/east/availability").last().payload, QByteArray("online"));
        QCOMPARE(sub.on("test/west/availability").last().payload, QByteArray("offline"));
        QCOMPARE(sub.on("test/east/availability").last().qos, 1);
        QCOMPARE(sub.on("test/gateway/status").last().payload, QByteArray("online"));
        // Diagnostics of the silent one.
        QVERIFY(waitUntil(
            [&] {
                const auto d = sub.on("test/west/diagnostics");
                return !d.isEmpty() &&
                       json(d.last().payload).value("consecutive_failures").toInt() >= 3;
            },
            Deadline));
        const QJsonObject diag = json(sub.on("test/west/diagnostics").last().payload);
        QCOMPARE(diag.value("lost_pct").toDouble(), 100.0);
        QVERIFY(diag.value("verdicts").toObject().value("no_reply").toInt() >= 1);
        QVERIFY(waitUntil([&] { return !sub.on("test/gateway/diagnostics").isEmpty(); }, Deadline));
        QVERIFY(json(sub.on("test/gateway/diagnostics").last().payload).contains("queue_dropped"));

        // Discovery: four entities per sensor, retained (a late subscriber gets them).
        const QString co2 = QStringLiteral("homeassistant/sensor/test_east/co2_ppm/config");
        QCOMPARE(sub.count(co2), 1);
        const QJsonObject config = json(sub.on(co2).first().payload);
        QCOMPARE(config.value("device_class").toString(), QStringLiteral("carbon_dioxide"));
        QCOMPARE(config.value("unit_of_measurement").toString(), QStringLiteral("ppm"));
        QCOMPARE(config.value("state_class").toString(), QStringLiteral("measurement"));
        QCOMPARE(config.value("state_topic").toString(), QStringLiteral("test/east/state"));
        QCOMPARE(
            config.value("availability").toArray().first().toObject().value("topic").toString(),
            QStringLiteral("test/east/availability"));
        // The gateway's id (from the topic prefix) in the ids; no deprecated object_id; where
        // the config comes from; the device it is connected via, announced as well.
        QCOMPARE(config.value("unique_id").toString(), QStringLiteral("test_east_co2_ppm"));
        QCOMPARE(config.value("default_entity_id").toString(),
                 QStringLiteral("sensor.test_east_co2_ppm"));
        QVERIFY(!config.contains("object_id"));
        QCOMPARE(config.value("origin").toObject().value("name").toString(),
                 QStringLiteral("ppmscope-gateway"));
        QVERIFY(!config.value("origin").toObject().value("sw_version").toString().isEmpty());
        const QJsonObject device = config.value("device").toObject();
        QCOMPARE(device.value("identifiers").toArray().first().toString(),
                 QStringLiteral("test_east"));
        QCOMPARE(device.value("via_device").toString(), QStringLiteral("test_gateway"));
        const QString gatewayConfig =
            QStringLiteral("homeassistant/binary_sensor/test_gateway/status/config");
        QCOMPARE(sub.count(gatewayConfig), 1);
        const QJsonObject gateway = json(sub.on(gatewayConfig).first().payload);
        QCOMPARE(gateway.value("device").toObject().value("identifiers").toArray().first(),
                 QJsonValue("test_gateway"));
        QCOMPARE(gateway.value("state_topic").toString(), QStringLiteral("test/gateway/status"));
        QCOMPARE(gateway.value("payload_off").toString(), QStringLiteral("offline"));
        const QJsonObject temp =
            json(sub.on("homeassistant/sensor/test_east/temperature_c/config").first().payload);
        QCOMPARE(temp.value("device_class").toString(), QStringLiteral("temperature"));
        QCOMPARE(json(sub.on("homeassistant/sensor/test_west/humidity_pct/config").first().payload)
                     .value("device_class")
                     .toString(),
                 QStringLiteral("humidity"));
        QCOMPARE(json(sub.on("homeassistant/sensor/test_west/pressure_kpa/config").first().payload)
                     .value("unit_of_measurement")
                     .toString(),
                 QStringLiteral("kPa"));

        MqttRecorder late;
        QVERIFY(late.start(broker.port()));
        QVERIFY(waitUntil(
            [&] {
                return late.count(co2) == 1 && late.count("test/gateway/status") == 1 &&
                       late.count("test/west/availability") == 1;
            },
            Deadline));
        QVERIFY(late.on(co2).first().retain);
        QVERIFY(late.on("test/gateway/status").first().retain);
        QVERIFY(late.on("test/west/availability").first().retain);
        QCOMPARE(late.on("test/west/availability").first().payload, QByteArray("offline"));

        // Home Assistant starting again asks for discovery once more.
        QVERIFY(sub.publish("homeassistant/status", "online"));
        QVERIFY(waitUntil([&] { return sub.count(co2) == 2; }, Deadline));

        // Killed: the broker sends the last will.
        gw.kill();
        QVERIFY(waitUntil([&] { return sub.on("test/gateway/status").last().payload == "offline"; },
                          Deadline));
    }

    // A calibrations.sqlite shared with the calibration tools: each configured sensor's next
    // due day and last as-found error, retained on its own topic with two Home Assistant
    // entities, and on /metrics; the database taken away, the figures go and the gateway
    // polls on.
    void calibrationFiguresFromASharedDatabase() {
        BrokerRig rig;
        QVERIFY2(rig.start(), qPrintable(rig.why));
        MqttRecorder& sub = rig.sub;
        auto bus = startBus({1, 2});
        QVERIFY(bus);
        QTemporaryDir dir;
        const QString database = dir.filePath(CalibrationStore::fileName());
        {
            CalibrationStore store;
            QVERIFY2(store.open(database), qPrintable(store.error()));
            // east: passed twice, the last as-found error the larger of its two points.
            CalibrationRecord older =
                checkOf("east", QDate(2025, 6, 1), 1, 4, CalibrationOutcome::Passed);
            CalibrationRecord last =
                checkOf("east", QDate(2026, 6, 1), 5, -20, CalibrationOutcome::Passed);
            // west: failed, so no due day of its own; "spare" is no sensor of this gateway.
            CalibrationRecord failed =
                checkOf("west", QDate(2026, 3, 2), 30, 2, CalibrationOutcome::Failed);
            CalibrationRecord spare =
                checkOf("spare", QDate(2026, 1, 5), 9, 9, CalibrationOutcome::Passed);
            for (CalibrationRecord* r : {&older, &last, &failed, &spare})
                QVERIFY2(store.save(*r), qPrintable(store.error()));
        }
        const quint16 metricsPort = freePort();
        const QString config = configText(
            rig.broker.port(), {{bus->devicePath(), {{1, "east"}, {2, "west"}}}},
            QStringLiteral("[metrics]\nlisten = \"127.0.0.1:%1\"\n[calibration]\ndatabase = "
                           "\"%2\"\n")
                .arg(metricsPort)
                .arg(database));
        GatewayProcess gw(dir);
        QVERIFY(gw.start(config));

        QVERIFY2(waitUntil(
                     [&] {
                         return sub.count("test/east/calibration") >= 1 &&
                                sub.count("test/west/calibration") >= 1;
                     },
                     Deadline),
                 qPrintable(gw.log()));
        QVERIFY(sub.count("test/spare/calibration") == 0);
        const QJsonObject east = json(sub.on("test/east/calibration").last().payload);
        QCOMPARE(east.value("calibration_due").toString(), QStringLiteral("2027-06-01"));
        QCOMPARE(east.value("calibration_as_found_error_ppm").toDouble(), -20.0);
        const QJsonObject west = json(sub.on("test/west/calibration").last().payload);
        QVERIFY(west.value("calibration_due").isNull());
        QCOMPARE(west.value("calibration_as_found_error_ppm").toDouble(), 30.0);

        // Two entities per sensor, on that topic.
        const QString due = QStringLiteral("homeassistant/sensor/test_east/calibration_due/config");
        const QString found =
            QStringLiteral("homeassistant/sensor/test_west/calibration_as_found_error_ppm/config");
        QVERIFY(waitUntil([&] { return sub.count(due) >= 1 && sub.count(found) >= 1; }, Deadline));
        const QJsonObject dueConfig = json(sub.on(due).last().payload);
        QCOMPARE(dueConfig.value("device_class").toString(), QStringLiteral("date"));
        QCOMPARE(dueConfig.value("state_topic").toString(),
                 QStringLiteral("test/east/calibration"));
        QCOMPARE(dueConfig.value("value_template").toString(),
                 QStringLiteral("{{ value_json.calibration_due }}"));
        QCOMPARE(dueConfig.value("device").toObject().value("identifiers").toArray().first(),
                 QJsonValue("test_east"));
        const QJsonObject foundConfig = json(sub.on(found).last().payload);
        QCOMPARE(foundConfig.value("unit_of_measurement").toString(), QStringLiteral("ppm"));
        QCOMPARE(foundConfig.value("state_topic").toString(),
                 QStringLiteral("test/west/calibration"));

        // Retained: a late subscriber has them.
        MqttRecorder late;
        QVERIFY(late.start(rig.broker.port()));
        QVERIFY(waitUntil([&] { return late.count("test/east/calibration") == 1; }, Deadline));
        QVERIFY(late.on("test/east/calibration").first().retain);
        QCOMPARE(json(late.on("test/east/calibration").first().payload), east);

        // The metrics: the due day as the start of that day, UTC; no due day for west.
        const QByteArray body = metricsBody(metricsPort);
        QCOMPARE(metric(body, "ppmscope_calibration_due_timestamp_seconds{sensor=\"east\"}"),
                 double(QDate(2027, 6, 1).startOfDay(Qt::UTC).toSecsSinceEpoch()));
        QCOMPARE(metric(body, "ppmscope_calibration_as_found_error_ppm{sensor=\"east\"}"), -20.0);
        QCOMPARE(metric(body, "ppmscope_calibration_as_found_error_ppm{sensor=\"west\"}"), 30.0);
        QVERIFY(!body.contains("ppmscope_calibration_due_timestamp_seconds{sensor=\"west\"}"));
        QVERIFY(!body.contains("sensor=\"spare\""));

        // The database taken away and the configuration read again (SIGHUP): one line in the
        // log, no figures, the retained ones cleared, the readings go on.
        QVERIFY(QFile::rename(database, dir.filePath("moved.sqlite")));
        const int readings = sub.count("test/east/state");
        QVERIFY(gw.reload(config));
        QVERIFY2(waitUntil(
                     [&] {
                         return !sub.on("test/east/calibration").isEmpty() &&
                                sub.on("test/east/calibration").last().payload.isEmpty();
                     },
                     Deadline),
                 qPrintable(gw.log()));
        QVERIFY(gw.log().contains(QStringLiteral("calibration database %1").arg(database)));
        QVERIFY(!metricsBody(metricsPort).contains("ppmscope_calibration_as_found_error_ppm{"));
        QVERIFY(waitUntil([&] { return sub.count("test/east/state") > readings + 2; }, Deadline));
        QVERIFY(gw.running());
        QCOMPARE(gw.terminate(), 0);
    }

    // Two buildings on one broker, their sensors both called "east": two devices in Home
    // Assistant, each with its own ids, under a discovery prefix of the integrator's choice.
    // A sensor taken out of a gateway's file has its discovery cleared at the next start; the
    // other gateway's stay.
    void twoGatewaysOnOneBroker() {
        BrokerRig rig;
        QVERIFY2(rig.start(), qPrintable(rig.why));
        auto busA = startBus({3});
        auto busB = startBus({3});
        QVERIFY(busA && busB);
        auto configFor = [&](const QString& port, const QString& sensor, const QString& prefix,
                             const QString& more) {
            return configText(rig.broker.port(), {{port, {{3, sensor}}}},
                              QStringLiteral("discovery_prefix = \"ha\"\n") + more)
                .replace(QStringLiteral("topic_prefix = \"test\""),
                         QStringLiteral("topic_prefix = \"%1\"").arg(prefix));
        };
        QTemporaryDir dirA, dirB;
        auto gwA = std::make_unique<GatewayProcess>(dirA);
        GatewayProcess gwB(dirB);
        QVERIFY(gwA->start(configFor(busA->devicePath(), "east", "site/f1", {})));
        QVERIFY(gwB.start(configFor(busB->devicePath(), "east", "site/f2",
                                    QStringLiteral("[gateway]\nid = \"building-b\"\n"))));
        const QString a = QStringLiteral("ha/sensor/site-f1_east/co2_ppm/config");
        const QString b = QStringLiteral("ha/sensor/building-b_east/co2_ppm/config");
        QVERIFY2(
            waitUntil([&] { return rig.sub.count(a) >= 1 && rig.sub.count(b) >= 1; }, Deadline),
            qPrintable(gwA->log() + gwB.log()));
        {
            MqttRecorder late;
            QVERIFY(late.start(rig.broker.port(), QStringLiteral("ha/#")));
            QVERIFY(waitUntil([&] { return late.count(a) == 1 && late.count(b) == 1; }, Deadline));
            const QJsonObject ca = json(late.on(a).first().payload);
            const QJsonObject cb = json(late.on(b).first().payload);
            QVERIFY(late.on(a).first().retain && late.on(b).first().retain);
            QVERIFY(ca.value("unique_id") != cb.value("unique_id"));
            QVERIFY(ca.value("default_entity_id") != cb.value("default_entity_id"));
            QCOMPARE(ca.value("state_topic").toString(), QStringLiteral("site/f1/east/state"));
            QCOMPARE(cb.value("state_topic").toString(), QStringLiteral("site/f2/east/state"));
            QVERIFY(ca.value("device").toObject().value("identifiers") !=
                    cb.value("device").toObject().value("identifiers"));
            QCOMPARE(cb.value("device").toObject().value("via_device").toString(),
                     QStringLiteral("building-b_gateway"));
            QCOMPARE(late.count("ha/binary_sensor/site-f1_gateway/status/config"), 1);
            QCOMPARE(late.count("ha/binary_sensor/building-b_gateway/status/config"), 1);
            QCOMPARE(late.count("homeassistant/sensor/site-f1_east/co2_ppm/config"), 0);
        }

        // The first building's sensor is renamed: its old entities go, the other building's
        // stay.
        QCOMPARE(gwA->terminate(), 0);
        gwA = std::make_unique<GatewayProcess>(dirA);
        QVERIFY(gwA->start(configFor(busA->devicePath(), "north", "site/f1", {})));
        QVERIFY2(waitUntil(
                     [&] {
                         const auto cleared = rig.sub.on(a);
                         return !cleared.isEmpty() && cleared.last().payload.isEmpty();
                     },
                     Deadline),
                 qPrintable(gwA->log()));
        MqttRecorder late;
        QVERIFY(late.start(rig.broker.port(), QStringLiteral("ha/#")));
        QVERIFY(waitUntil(
            [&] {
                return late.count("ha/sensor/site-f1_north/co2_ppm/config") == 1 &&
                       late.count(b) == 1 &&
                       late.count("ha/sensor/building-b_east/pressure_kpa/config") == 1;
            },
            Deadline));
        for (const MqttMessage& m : late.messages())
            QVERIFY2(!m.topic.contains(QLatin1String("site-f1_east")), qPrintable(m.topic));
        QCOMPARE(gwA->terminate(), 0);
        QCOMPARE(gwB.terminate(), 0);
    }

    // SIGHUP: a sensor added and one removed, the line kept open, the staying sensor's
    // readings without a gap; then a file that does not check, which changes nothing.
    void reloadAppliesANewConfiguration() {
        BrokerRig rig;
        QVERIFY2(rig.start(), qPrintable(rig.why));
        auto bus = startBus({1, 2, 3});
        QVERIFY(bus);
        QTemporaryDir dir;
        GatewayProcess gw(dir);
        const QString port = bus->devicePath();
        QVERIFY(gw.start(
            configText(rig.broker.port(), {{port, {{1, "stay", 100}, {2, "gone", 100}}}})));
        QVERIFY2(waitUntil(
                     [&] {
                         return rig.sub.count("test/stay/state") >= 5 &&
                                rig.sub.count("test/gone/state") >= 5 &&
                                rig.sub.count("homeassistant/sensor/test_gone/co2_ppm/config") == 1;
                     },
                     Deadline),
                 qPrintable(gw.log()));

        QVERIFY(gw.reload(
            configText(rig.broker.port(), {{port, {{1, "stay", 100}, {3, "new", 100}}}})));
        QVERIFY2(waitUntil([&] { return rig.sub.count("test/new/state") >= 5; }, Deadline),
                 qPrintable(gw.log()));
        QVERIFY2(gw.log().contains(QStringLiteral("sensors added: new, removed: gone")),
                 qPrintable(gw.log()));
        // The removed sensor's retained topics are cleared, the new one's announced.
        auto cleared = [&](const QString& topic) {
            const auto m = rig.sub.on(topic);
            return !m.isEmpty() && m.last().payload.isEmpty();
        };
        QVERIFY(waitUntil(
            [&] {
                return cleared("homeassistant/sensor/test_gone/co2_ppm/config") &&
                       cleared("test/gone/availability");
            },
            Deadline));
        QVERIFY(rig.sub.count("homeassistant/sensor/test_new/co2_ppm/config") >= 1);
        const qsizetype goneAfter = rig.sub.count("test/gone/state");
        QCOMPARE(states(rig.sub, "new").first().value("seq").toInteger(), 1);

        // A file with a mistake: said with its place, and everything goes on as it was.
        QVERIFY(gw.reload(QStringLiteral("[[line]]\nport = \"%1\"\n[[line.sensor]]\naddress = 1\n"
                                         "id = \"Stay\"\n")
                              .arg(port)));
        QVERIFY2(
            waitUntil([&] { return gw.log().contains("running configuration is kept"); }, Deadline),
            qPrintable(gw.log()));
        QVERIFY2(gw.log().contains(dir.filePath("gw.toml") + ":5:6: "), qPrintable(gw.log()));
        const qsizetype newBefore = rig.sub.count("test/new/state");
        QVERIFY(
            waitUntil([&] { return rig.sub.count("test/new/state") >= newBefore + 5; }, Deadline));
        QVERIFY(gw.running());
        // Until now the line's settings stayed: it was never closed.
        QCOMPARE(gw.log().count(QStringLiteral("line line1: open")), 1);
        QVERIFY2(!gw.log().contains(QStringLiteral("line line1: closed")), qPrintable(gw.log()));

        // A line setting changed: the line is opened anew, its sensors go on where they were.
        const qsizetype stayBefore = rig.sub.count("test/stay/state");
        QVERIFY(gw.reload(
            configText(rig.broker.port(), {{port, {{1, "stay", 100}, {3, "new", 100}}, 300}})));
        QVERIFY2(waitUntil(
                     [&] {
                         return gw.log().count(QStringLiteral("line line1: open")) == 2 &&
                                rig.sub.count("test/stay/state") >= stayBefore + 5;
                     },
                     Deadline),
                 qPrintable(gw.log()));

        // Other topics: a new connection, nothing left behind under the old prefix, and the
        // sequence goes on under the new one.
        QVERIFY(gw.reload(
            configText(rig.broker.port(), {{port, {{1, "stay", 100}, {3, "new", 100}}, 300}})
                .replace(QStringLiteral("topic_prefix = \"test\""),
                         QStringLiteral("topic_prefix = \"moved\""))));
        QVERIFY2(waitUntil(
                     [&] {
                         return rig.sub.count("moved/stay/state") >= 5 &&
                                cleared("test/gateway/status") &&
                                cleared("test/stay/availability") &&
                                cleared("homeassistant/sensor/test_stay/co2_ppm/config") &&
                                rig.sub.count("homeassistant/sensor/moved_stay/co2_ppm/config") >=
                                    1;
                     },
                     Deadline),
                 qPrintable(gw.log()));
        QCOMPARE(rig.sub.on("moved/gateway/status").last().payload, QByteArray("online"));
        QVERIFY2(!gw.log().contains(QStringLiteral("lost")), qPrintable(gw.log()));
        QCOMPARE(gw.terminate(), 0);
        QCOMPARE(rig.sub.count("test/gone/state"), goneAfter);
        // The staying sensor: one sequence from 1, no gap, none started again.
        QString problem;
        auto stay = states(rig.sub, "stay");
        for (const MqttMessage& m : rig.sub.on(QStringLiteral("moved/stay/state")))
            stay.append(json(m.payload));
        QVERIFY2(checkSequence(stay, &problem) >= 10, qPrintable(problem));
        QCOMPARE(stay.first().value("seq").toInteger(), 1);
        for (int i = 1; i < stay.size(); ++i)
            QVERIFY2(stay[i].value("seq").toInteger() > stay[i - 1].value("seq").toInteger() ||
                         stay[i].value("historical").toBool(),
                     qPrintable(QStringLiteral("seq %1 after %2")
                                    .arg(stay[i].value("seq").toInteger())
                                    .arg(stay[i - 1].value("seq").toInteger())));
    }

    void brokerOutageAndKillLoseNothing() {
        BrokerRig rig;
        QVERIFY2(rig.start(QStringLiteral("test/+/state")), qPrintable(rig.why));
        MosquittoBroker& broker = rig.broker;
        MqttRecorder& sub = rig.sub;
        QString why;
        auto bus = startBus({1, 2});
        QVERIFY(bus);
        // With the broker away, nothing can be learned from messages, so the test follows the
        // gateway through its metrics endpoint.
        const quint16 metricsPort = freePort();
        QTemporaryDir dir;
        const QString config =
            configText(broker.port(), {{bus->devicePath(), {{1, "a", 200}, {2, "b", 200}}}},
                       QStringLiteral("[metrics]\nlisten = \"127.0.0.1:%1\"\n").arg(metricsPort));
        // Both helpers give -1 when the endpoint does not answer. A comparison with 0 or 1
        // excludes that, and so does a lower bound; an upper bound alone does not.
        auto depth = [&] { return metric(metricsBody(metricsPort), "ppmscope_queue_depth"); };
        auto connected = [&] {
            return metric(metricsBody(metricsPort), "ppmscope_broker_connected");
        };
        auto gw = std::make_unique<GatewayProcess>(dir);
        QVERIFY(gw->start(config));
        QVERIFY(waitUntil([&] { return sub.count("test/a/state") >= 5; }, Deadline));

        // The broker goes away for about 10 s worth of readings (two sensors, five a second).
        broker.stop();
        // Exactly 0: the gateway itself says that it has lost the broker. An endpoint that does
        // not answer would give -1.
        QVERIFY(waitUntil([&] { return connected() == 0; }, Deadline));
        QVERIFY2(waitUntil([&] { return depth() >= 100; }, 3 * Deadline), qPrintable(gw->log()));
        QVERIFY(broker.start(&why));
        // Below 5 and not 0, because new readings keep passing through the queue while the old
        // ones drain.
        QVERIFY(waitUntil([&] { return depth() < 5 && connected() == 1; }, 3 * Deadline));
        QVERIFY(gw->log().contains(QStringLiteral("lost")));

        // Then the gateway is killed while the broker is away, and started again.
        broker.stop();
        // Readings must be waiting at the moment of the kill. SIGKILL leaves no time to save them,
        // so they have to be on disk already.
        QVERIFY(waitUntil([&] { return connected() == 0 && depth() >= 20; }, 3 * Deadline));
        gw->kill();
        gw = std::make_unique<GatewayProcess>(dir);
        QVERIFY(gw->start(config));
        // The 20 kept readings and a few new ones. The number alone does not show that the old
        // ones survived; the sequence check below looks for the gap that a lost reading would
        // leave.
        QVERIFY(waitUntil([&] { return depth() >= 25; }, Deadline));
        QVERIFY(broker.start(&why));
        // The lower bound is needed here: without it the -1 of an endpoint that does not answer
        // would count as an empty queue.
        QVERIFY(waitUntil([&] { return depth() >= 0 && depth() < 5; }, 3 * Deadline));
        // The subscriber catches up on its own session after the broker's restart; then each
        // sensor's newest readings come live again.
        auto liveAgain = [&](const char* id) {
            const auto r = states(sub, id);
            // Live again means that the newest reading is explicitly not historical. A missing
            // flag counts as historical, so it cannot end the wait early.
            return !r.isEmpty() && !r.last().value("historical").toBool(true);
        };
        QVERIFY(waitUntil([&] { return liveAgain("a") && liveAgain("b"); }, 3 * Deadline));
        QCOMPARE(gw->terminate(), 0);

        for (const QString& id : {QStringLiteral("a"), QStringLiteral("b")}) {
            const auto readings = states(sub, id);
            QString problem;
            const qint64 highest = checkSequence(readings, &problem);
            // Catches both results that are not a count: -1 for a gap and 0 for no readings.
            QVERIFY2(highest > 0, qPrintable(id + ": " + problem));
            // The two sensors are polled equally often and share the queue, so each should account
            // for half of what waited: 50 from the first outage and 10 from the second, 60 in all.
            QVERIFY(highest >= 100 / 2 + 20 / 2);
            // Each reading keeps the time it was taken: in seq order, the times go forward.
            int historical = 0;
            QDateTime previous;
            qint64 lastSeq = 0;
            for (const QJsonObject& o : readings) {
                historical += o.value("historical").toBool() ? 1 : 0;
                const QDateTime t =
                    QDateTime::fromString(o.value("time").toString(), Qt::ISODateWithMs);
                QVERIFY(t.isValid());
                // A repeat carries the same time as before and would fail the strict comparison
                // below.
                if (o.value("seq").toInteger() <= lastSeq) continue; // a repeat
                lastSeq = o.value("seq").toInteger();
                // The first reading has nothing to be compared with. After that the times must
                // grow strictly, which they would not if readings were stamped when sent in a
                // burst, or out of order.
                QVERIFY(!previous.isValid() || t > previous);
                previous = t;
            }
            // About 60 readings per sensor waited in the two outages, 50 and 10; asking for 40
            // leaves some room.
            QVERIFY2(
                historical >= 40,
                qPrintable(
                    QStringLiteral("%1 historical of %2").arg(historical).arg(readings.size())));
        }
    }

    // SIGTERM while the broker is away: the gateway ends (exit 0) with what it could not send
    // kept on disk, and sends it, in order and flagged historical, once started again. (How
    // soon it ends is measured in bench/gateway_bench.py.)
    void sigtermKeepsTheQueue() {
        BrokerRig rig;
        QVERIFY2(rig.start(QStringLiteral("test/+/state")), qPrintable(rig.why));
        MosquittoBroker& broker = rig.broker;
        MqttRecorder& sub = rig.sub;
        QString why;
        auto bus = startBus({1});
        QVERIFY(bus);
        const quint16 metricsPort = freePort();
        QTemporaryDir dir;
        // At one reading every 100 ms, the 20 that the test waits for gather in about two seconds.
        const QString config =
            configText(broker.port(), {{bus->devicePath(), {{1, "a", 100}}}},
                       QStringLiteral("[metrics]\nlisten = \"127.0.0.1:%1\"\n").arg(metricsPort));
        auto depth = [&] { return metric(metricsBody(metricsPort), "ppmscope_queue_depth"); };
        GatewayProcess gw(dir);
        QVERIFY(gw.start(config));
        QVERIFY(waitUntil([&] { return sub.count("test/a/state") >= 3; }, Deadline));
        broker.stop();
        QVERIFY2(waitUntil([&] { return depth() >= 20; }, 3 * Deadline), qPrintable(gw.log()));
        // The broker is still away here, so the gateway must not wait for it in order to end
        // cleanly.
        QCOMPARE(gw.terminate(), 0);

        QVERIFY(broker.start(&why));
        // Taken while no gateway runs, so whatever comes on top of it was sent by the second one.
        const qsizetype before = states(sub, QStringLiteral("a")).size();
        GatewayProcess again(dir);
        QVERIFY(again.start(config));
        // What was kept, then a reading of its own again.
        QVERIFY(waitUntil(
            [&] {
                const auto r = states(sub, QStringLiteral("a"));
                // More than 20 new messages, the last of them live: the 20 kept readings are
                // through and polling has gone on.
                return r.size() > before + 20 && !r.last().value("historical").toBool(true);
            },
            3 * Deadline));
        // Ended before the log is read, so that a failure message can include what the gateway
        // said while stopping.
        const int status = again.terminate();
        QVERIFY2(status == 0,
                 qPrintable(QStringLiteral("status %1: %2").arg(status).arg(again.log())));
        const auto readings = states(sub, QStringLiteral("a"));
        QString problem;
        const qint64 highest = checkSequence(readings, &problem);
        // At least 3 readings arrived before the outage and at least 20 waited through it, which
        // makes 23 the lowest acceptable number.
        QVERIFY2(highest >= 3 + 20, qPrintable(problem));
        int historical = 0;
        for (const QJsonObject& o : readings)
            historical += o.value("historical").toBool() ? 1 : 0;
        QVERIFY2(historical >= 20, qPrintable(QString::number(historical)));
    }

    void aFailingDiskCostsNoReadingWhileTheBrokerIsUp_data() {
        QTest::addColumn<QString>("fault");
        QTest::newRow("full") << "disk_full";
        QTest::newRow("read-only") << "read_only";
        QTest::newRow("damaged file") << "damaged";
    }

    // The state folder on a small tmpfs of the test's own: filled up, read-only, or holding a
    // damaged queue. While the broker is up, the subscriber sees every seq; while neither
    // works, the readings are counted as dropped with the disk's reason and seq goes on, so
    // the gap it sees is the one the metrics count. A damaged queue is kept aside and the
    // gateway works as ever.
    void aFailingDiskCostsNoReadingWhileTheBrokerIsUp() {
        QFETCH(QString, fault);
        QTemporaryDir dir;
        const QString state = dir.filePath(QStringLiteral("state"));
        QVERIFY(QDir().mkpath(state));
        TmpfsMount disk;
        QString why;
        if (!disk.start(state, 1024, &why)) QSKIP(qPrintable(why));
        const QString queueFile = QDir(state).filePath(QStringLiteral("ppmscope-gateway.sqlite"));
        if (fault == QLatin1String("disk_full")) {
            disk.fill();
        } else if (fault == QLatin1String("read_only")) {
            ReadingQueue q;
            QVERIFY(q.open(queueFile, 1 << 20));
            q.close();
            QVERIFY2(disk.setReadOnly(true, &why), qPrintable(why));
        } else {
            QFile f(queueFile);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(4096, '\x42'));
        }
        BrokerRig rig;
        QVERIFY2(rig.start(QStringLiteral("test/+/state")), qPrintable(rig.why));
        auto bus = startBus({1});
        QVERIFY(bus);
        const quint16 metricsPort = freePort();
        GatewayProcess gw(dir);
        QVERIFY(gw.start(
            configText(rig.broker.port(), {{bus->devicePath(), {{1, "a", 100}}}},
                       QStringLiteral("[metrics]\nlisten = \"127.0.0.1:%1\"\n").arg(metricsPort)),
            state));
        auto metricNow = [&](const QByteArray& name) {
            return metric(metricsBody(metricsPort), name);
        };
        QVERIFY2(waitUntil([&] { return rig.sub.count("test/a/state") >= 10; }, Deadline),
                 qPrintable(gw.log()));
        QString problem;
        QVERIFY2(checkSequence(states(rig.sub, "a"), &problem) >= 10, qPrintable(problem));
        QCOMPARE(states(rig.sub, "a").first().value("seq").toInteger(), 1);
        QCOMPARE(states(rig.sub, "a").first().value("historical").toBool(true), false);
        const bool damaged = fault == QLatin1String("damaged");
        const QByteArray storing =
            damaged ? QByteArray("ppmscope_queue_storing{reason=\"\"}")
                    : "ppmscope_queue_storing{reason=\"" + fault.toLatin1() + "\"}";
        QCOMPARE(metricNow(storing), damaged ? 1.0 : 0.0);
        if (damaged) {
            QVERIFY2(gw.log().contains(
                         QStringLiteral("was damaged: kept aside as %1.damaged-").arg(queueFile)),
                     qPrintable(gw.log()));
            QCOMPARE(QDir(state).entryList({"*.damaged-*"}).size(), 1);
        } else {
            // One line for the state, not one per reading.
            QCOMPARE(gw.log().count(QStringLiteral("cannot keep readings")), 1);
        }

        // Now the broker goes too.
        const QByteArray dropped =
            "ppmscope_queue_dropped_total{reason=\"" + fault.toLatin1() + "\"}";
        rig.broker.stop();
        QVERIFY(waitUntil([&] { return metricNow("ppmscope_broker_connected") == 0; }, Deadline));
        if (damaged)
            QVERIFY(waitUntil([&] { return metricNow("ppmscope_queue_depth") >= 10; }, Deadline));
        else
            QVERIFY(waitUntil([&] { return metricNow(dropped) >= 10; }, Deadline));
        QVERIFY2(rig.broker.start(&why), qPrintable(why));
        const qint64 reconnectedAt = states(rig.sub, "a").size();
        QVERIFY2(waitUntil(
                     [&] {
                         const auto r = states(rig.sub, "a");
                         return r.size() > reconnectedAt + 5 &&
                                !r.last().value("historical").toBool(true);
                     },
                     3 * Deadline),
                 qPrintable(gw.log()));
        const double counted = damaged ? 0 : metricNow(dropped);
        QCOMPARE(gw.terminate(), 0);
        // The seqs the subscriber never saw, against what the metrics counted as dropped (a
        // reading sent just as the broker went may have reached it without its PUBACK coming
        // back: counted, yet seen).
        QSet<qint64> seen;
        qint64 highest = 0;
        for (const QJsonObject& o : states(rig.sub, "a")) {
            seen.insert(o.value("seq").toInteger());
            highest = qMax(highest, o.value("seq").toInteger());
        }
        const qint64 missing = highest - seen.size();
        if (damaged) {
            QVERIFY2(checkSequence(states(rig.sub, "a"), &problem) > 0, qPrintable(problem));
            QCOMPARE(missing, 0);
        } else {
            QVERIFY2(
                missing >= 10 && missing <= counted && counted <= missing + 3,
                qPrintable(QStringLiteral("%1 missing, %2 counted").arg(missing).arg(counted)));
        }
    }

    void tlsAndPasswords_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("ca");
        QTest::addColumn<QString>("says"); // in the log; empty: connects and publishes
        QTest::newRow("right password, right CA") << "s3cret"
                                                  << "ca.crt"
                                                  << "";
        // Each failing row has one thing wrong and the rest right, so the reason found in the log
        // can only come from that one thing. Here the certificate is accepted and the login is
        // refused.
        QTest::newRow("wrong password") << "guess"
                                        << "ca.crt"
                                        << "not authorised";
        QTest::newRow("a CA that did not sign the broker's certificate")
            << "s3cret"
            << "other-ca.crt"
            << "the TLS handshake failed";
    }

    // mqtts:// with a CA file, a user and a password file, against mosquitto with a TLS
    // listener and a password file. What cannot connect says why once in the log, the
    // metrics say the broker is not connected, and the readings wait on disk: the gateway
    // started again with the right settings sends every one, from seq 1, flagged historical.
    void tlsAndPasswords() {
        QFETCH(QString, password);
        QFETCH(QString, ca);
        QFETCH(QString, says);
        // Only this test needs these tools, so it is skipped by itself and the others still run.
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("mosquitto_passwd")).isEmpty())
            QSKIP("openssl and mosquitto_passwd are needed (scripts/deps.sh installs them)");
        QTemporaryDir certs;
        QString why;
        QVERIFY2(makeCertificates(certs, &why), qPrintable(why));
        const QString passwords = certs.filePath(QStringLiteral("passwords"));
        QProcess passwd;
        // -c creates the file and -b takes the password from the command line, so there is no
        // prompt. The user name must be the one in configWith below.
        passwd.start(QStringLiteral("mosquitto_passwd"),
                     {"-c", "-b", passwords, "gateway", "s3cret"});
        QVERIFY(passwd.waitForFinished(Deadline) && passwd.exitCode() == 0);

        BrokerRig rig;
        // Has to come before the start, which launches the broker. The test's own subscriber
        // connects to the plain port, so it works in every row, whatever password or CA the
        // gateway is given.
        rig.broker.setSecure({certs.filePath(QStringLiteral("ca.crt")),
                              certs.filePath(QStringLiteral("server.crt")),
                              certs.filePath(QStringLiteral("server.key")), passwords});
        QVERIFY2(rig.start(QStringLiteral("test/+/state")), qPrintable(rig.why));
        auto bus = startBus({1});
        QVERIFY(bus);
        QTemporaryDir dir;
        const quint16 metricsPort = freePort();
        // Writes the password file and returns a configuration that points to it, or an empty
        // string when the file cannot be written. Each call overwrites the same file, so call it
        // just before starting the gateway that is to use it. The file ends in a newline, which
        // the gateway must not count as part of the password.
        auto configWith = [&](const QString& pw, const QString& caFile) {
            QFile f(dir.filePath(QStringLiteral("password")));
            if (!f.open(QIODevice::WriteOnly) || f.write(pw.toUtf8() + "\n") < 0) return QString();
            f.close();
            // The keys for CA, user and password come first in the extra text so that they still
            // belong to [broker]; [metrics] follows. configText writes a plain mqtt url, so the
            // finished text is changed to mqtts and the secure port.
            return configText(rig.broker.port(), {{bus->devicePath(), {{1, "a", 100}}}},
                              QStringLiteral("ca_file = \"%1\"\nusername = \"gateway\"\n"
                                             "password_file = \"%2\"\n"
                                             "[metrics]\nlisten = \"127.0.0.1:%3\"\n")
                                  .arg(certs.filePath(caFile), f.fileName())
                                  .arg(metricsPort))
                .replace(QStringLiteral("mqtt://127.0.0.1:%1").arg(rig.broker.port()),
                         QStringLiteral("mqtts://127.0.0.1:%1").arg(rig.broker.securePort()));
        };
        auto metricNow = [&](const char* name) { return metric(metricsBody(metricsPort), name); };

        GatewayProcess gw(dir);
        QVERIFY(gw.start(configWith(password, ca)));
        // The row with the right settings ends here. The others go on to the refusal and the
        // recovery.
        if (says.isEmpty()) {
            QVERIFY2(waitUntil([&] { return rig.sub.count("test/a/state") >= 3; }, 3 * Deadline),
                     qPrintable(gw.log()));
            QCOMPARE(metricNow("ppmscope_broker_connected"), 1.0);
            QCOMPARE(gw.terminate(), 0);
            QVERIFY2(!gw.log().contains(QLatin1String("cannot connect")), qPrintable(gw.log()));
            return;
        }
        QVERIFY2(waitUntil([&] { return gw.log().contains(says); }, 3 * Deadline),
                 qPrintable(gw.log()));
        // The gateway has not been connected even once, yet it goes on polling and keeps the
        // readings.
        QVERIFY2(waitUntil([&] { return metricNow("ppmscope_queue_depth") >= 20; }, 3 * Deadline),
                 qPrintable(gw.log()));
        QCOMPARE(metricNow("ppmscope_broker_connected"), 0.0);
        // Had a message slipped through despite the refusal, the subscriber on the plain port
        // would have seen it.
        QCOMPARE(rig.sub.count("test/a/state"), 0);
        QCOMPARE(gw.terminate(), 0);
        // Said once, though it was tried again and again.
        QVERIFY2(gw.log().count(QLatin1String("cannot connect")) == 1, qPrintable(gw.log()));

        // Same directory, so it takes over the queue of the refused gateway, and the right
        // password replaces the wrong one in the file.
        GatewayProcess mended(dir);
        QVERIFY(mended.start(configWith(QStringLiteral("s3cret"), QStringLiteral("ca.crt"))));
        QVERIFY2(waitUntil(
                     [&] {
                         const auto r = states(rig.sub, QStringLiteral("a"));
                         return !r.isEmpty() && !r.last().value("historical").toBool(true);
                     },
                     3 * Deadline),
                 qPrintable(mended.log()));
        QCOMPARE(mended.terminate(), 0);
        const auto readings = states(rig.sub, QStringLiteral("a"));
        QString problem;
        QVERIFY2(checkSequence(readings, &problem) >= 20, qPrintable(problem));
        // The oldest reading was taken before there had been any connection. It must come first,
        // and flagged as late.
        QCOMPARE(readings.first().value("seq").toInteger(), 1);
        QVERIFY(readings.first().value("historical").toBool());
    }

    void tlsWithAClientCertificate_data() {
        QTest::addColumn<bool>("withCertificate");
        QTest::newRow("certificate given") << true;
        QTest::newRow("no certificate") << false;
    }

    // A broker that asks every client for a certificate signed by its CA: the gateway with
    // cert_file and key_file is let in (as the certificate's user) and publishes; without them
    // the handshake fails, said once, with what to give.
    void tlsWithAClientCertificate() {
        QFETCH(bool, withCertificate);
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            QSKIP("openssl is needed (scripts/deps.sh installs it)");
        QTemporaryDir certs;
        QString why;
        QVERIFY2(makeCertificates(certs, &why), qPrintable(why));
        BrokerRig rig;
        MosquittoBroker::Secure secure{certs.filePath("ca.crt"), certs.filePath("server.crt"),
                                       certs.filePath("server.key"), QString()};
        secure.requireCertificate = true;
        rig.broker.setSecure(secure);
        QVERIFY2(rig.start(QStringLiteral("test/+/state")), qPrintable(rig.why));
        auto bus = startBus({1});
        QVERIFY(bus);
        QTemporaryDir dir;
        QString tls = QStringLiteral("ca_file = \"%1\"\n").arg(certs.filePath("ca.crt"));
        if (withCertificate)
            tls += QStringLiteral("cert_file = \"%1\"\nkey_file = \"%2\"\n")
                       .arg(certs.filePath("client.crt"), certs.filePath("client.key"));
        const QString config =
            configText(rig.broker.port(), {{bus->devicePath(), {{1, "a", 100}}}}, tls)
                .replace(QStringLiteral("mqtt://127.0.0.1:%1").arg(rig.broker.port()),
                         QStringLiteral("mqtts://127.0.0.1:%1").arg(rig.broker.securePort()));
        GatewayProcess gw(dir);
        QVERIFY(gw.start(config));
        if (withCertificate) {
            QVERIFY2(waitUntil([&] { return rig.sub.count("test/a/state") >= 3; }, 3 * Deadline),
                     qPrintable(gw.log()));
            QVERIFY2(!gw.log().contains(QLatin1String("cannot connect")), qPrintable(gw.log()));
        } else {
            QVERIFY2(
                waitUntil([&] { return gw.log().contains("cert_file, key_file"); }, 3 * Deadline),
                qPrintable(gw.log()));
            QCOMPARE(rig.sub.count("test/a/state"), 0);
        }
        QCOMPARE(gw.terminate(), 0);
        QVERIFY2(gw.log().count(QLatin1String("cannot connect")) <= 1, qPrintable(gw.log()));
    }

    void sickSensorsAndAPulledLineBesideHealthyOnes() {
        BrokerRig rig;
        QVERIFY2(rig.start(), qPrintable(rig.why));
        MosquittoBroker& broker = rig.broker;
        MqttRecorder& sub = rig.sub;
        auto bus = startBus({1, 2, 3});
        QVERIFY(bus);
        QVERIFY(bus->server()->setSensorFault(2, SimFault::Silent, true));
        QVERIFY(bus->server()->setSensorFault(3, SimFault::BadCrc, true));
        QTemporaryDir dir;
        // A path chosen by the test, so that a simulator started later can appear under the same
        // name and the gateway finds the line again without a new configuration.
        const QString link = dir.filePath("bus2");
        auto bus2 = startBus({9}, link);
        QVERIFY(bus2);
        // The silent sensor costs up to 200 ms in each round. That leaves 300 of the 500 ms for
        // its two neighbours.
        const int period = 500, timeout = 200;
        GatewayProcess gw(dir);
        QVERIFY(gw.start(configText(
            broker.port(), {{bus->devicePath(),
                             {{1, "good", period}, {2, "silent", period}, {3, "crc", period}},
                             timeout},
                            {link, {{9, "other", period}}, timeout, "far"}})));
        // The latest word on a sensor, or empty while there is none, which equals neither "online"
        // nor "offline".
        auto lastAvailability = [&](const char* id) {
            const auto a = sub.on(QStringLiteral("test/%1/availability").arg(id));
            return a.isEmpty() ? QByteArray() : a.last().payload;
        };
        QVERIFY2(waitUntil(
                     [&] {
                         return lastAvailability("silent") == "offline" &&
                                lastAvailability("crc") == "offline";
                     },
                     Deadline),
                 qPrintable(gw.log()));
        // The gateway logs a change right after publishing it: its words may reach the pipe a
        // moment after the broker's message reached the test.
        auto logSays = [&](const QString& text) {
            return waitUntil([&] { return gw.log().contains(text); }, Deadline);
        };
        QVERIFY2(logSays(QStringLiteral("sensor silent: offline")), qPrintable(gw.log()));
        QVERIFY2(logSays(QStringLiteral(
                     "sensor crc: offline (3 failed polls in a row, the last: bad_crc)")),
                 qPrintable(gw.log()));

        // The line is pulled out of the second bus: its sensor goes offline, the first line's
        // healthy sensor does not notice.
        const qsizetype goodBefore = sub.count("test/good/state");
        // Queued, so closeLine runs in the event loop of the thread that the server belongs to and
        // not in the test's thread.
        QMetaObject::invokeMethod(bus2->server(), "closeLine", Qt::QueuedConnection);
        QVERIFY2(waitUntil([&] { return lastAvailability("other") == "offline"; }, Deadline),
                 qPrintable(gw.log()));
        QVERIFY2(logSays(QStringLiteral("line far: closed")), qPrintable(gw.log()));
        // Dropped before the new one is started: a plain assignment would start the second
        // simulator while the first still existed, both with the same link.
        bus2.reset();
        bus2 = startBus({9}, link);
        QVERIFY(bus2);
        // The gateway was not restarted, so it has to open the line again by itself.
        QVERIFY2(waitUntil([&] { return lastAvailability("other") == "online"; }, 3 * Deadline),
                 qPrintable(gw.log()));

        // The sick ones heal and come back.
        bus->server()->setSensorFault(2, SimFault::Silent, false);
        bus->server()->setSensorFault(3, SimFault::BadCrc, false);
        QVERIFY2(waitUntil(
                     [&] {
                         return lastAvailability("silent") == "online" &&
                                lastAvailability("crc") == "online";
                     },
                     5 * Deadline),
                 qPrintable(gw.log()));
        QVERIFY(sub.count("test/good/state") > goodBefore);
        // Twelve readings give eleven gaps, enough for the ten that the median below asks for.
        QVERIFY(waitUntil([&] { return sub.count("test/good/state") >= 12; }, Deadline));

        // The healthy sensor kept its period throughout: its readings' own times, taken by the
        // gateway, show gaps of one period, a sick neighbour's timeout at most on top.
        QList<double> gaps;
        QDateTime previous;
        for (const QJsonObject& o : states(sub, "good")) {
            const QDateTime t =
                QDateTime::fromString(o.value("time").toString(), Qt::ISODateWithMs);
            if (previous.isValid()) gaps.append(double(previous.msecsTo(t)));
            previous = t;
        }
        QVERIFY(gaps.size() >= 10);
        // The median and not the largest gap: one late poll on a busy machine should not fail the
        // test, a lasting slowdown should.
        std::sort(gaps.begin(), gaps.end());
        // With eleven gaps this is index 5, the middle one; with an even number it is the upper of
        // the two in the middle.
        const double median = gaps[gaps.size() / 2];
        // From 450 to 700 ms: one tenth below the period of 500, and one timeout of 200 above it.
        QVERIFY2(median >= period * 0.9 && median <= period + timeout,
                 qPrintable(QStringLiteral("median gap %1 ms").arg(median)));
        QString problem;
        QVERIFY2(checkSequence(states(sub, "good"), &problem) > 0, qPrintable(problem));
        QCOMPARE(gw.terminate(), 0);
        // A clean end has to leave "offline" as well, not just a kill.
        QVERIFY(waitUntil([&] { return sub.on("test/gateway/status").last().payload == "offline"; },
                          Deadline));
    }

    void metricsParsedAndMalformedRequests() {
        auto bus = startBus({1, 2});
        QVERIFY(bus);
        QVERIFY(bus->server()->setSensorFault(2, SimFault::Silent, true));
        const quint16 metricsPort = freePort();
        QTemporaryDir dir;
        GatewayProcess gw(dir);
        // No broker at all: the endpoint answers all the same.
        QVERIFY(gw.start(
            configText(freePort(), {{bus->devicePath(), {{1, "one"}, {2, "two"}}}},
                       QStringLiteral("[metrics]\nlisten = \"127.0.0.1:%1\"\n").arg(metricsPort))));
        QVERIFY(waitUntil(
            [&] {
                return metric(metricsBody(metricsPort),
                              "ppmscope_sensor_online{sensor=\"two\",line=\"line1\"}") == 0;
            },
            Deadline));

        // A client that sends half a request and stalls holds nobody up.
        QTcpSocket slow;
        slow.connectToHost(QHostAddress::LocalHost, metricsPort);
        QVERIFY(slow.waitForConnected(Deadline));
        slow.write("GET /metr");
        slow.flush();
        const QByteArray body = metricsBody(metricsPort);
        QVERIFY(body.contains("ppmscope_co2_ppm{sensor=\"one\",line=\"line1\"}"));

        // Parsed by Prometheus' own text-format parser.
        QProcess parser;
        // Debian's own interpreter, which the python3-prometheus-client package serves.
        parser.start("/usr/bin/python3",
                     {"-c", "import sys\n"
                            "from prometheus_client.parser import text_string_to_metric_families\n"
                            "for f in text_string_to_metric_families(sys.stdin.read()):\n"
                            "    for s in f.samples:\n"
                            "        print(f.type, s.name, ','.join(k+'='+v for k,v in "
                            "sorted(s.labels.items())), s.value)\n"});
        QVERIFY(parser.waitForStarted(Deadline));
        parser.write(body);
        parser.closeWriteChannel();
        QVERIFY(parser.waitForFinished(Deadline));
        QVERIFY2(parser.exitCode() == 0, parser.readAllStandardError().constData());
        const QString parsed = QString::fromUtf8(parser.readAllStandardOutput());
        QVERIFY2(parsed.contains(
                     QRegularExpression("^gauge ppmscope_co2_ppm line=line1,sensor=one [0-9.]+$",
                                        QRegularExpression::MultilineOption)),
                 qPrintable(parsed));
        QVERIFY(parsed.contains(QRegularExpression(
            "^counter ppmscope_transactions_total line=line1,sensor=two,verdict=no_reply [1-9]",
            QRegularExpression::MultilineOption)));
        QVERIFY(parsed.contains(QRegularExpression(
            "^histogram ppmscope_reply_seconds_bucket le=\\+Inf,line=line1 [1-9]",
            QRegularExpression::MultilineOption)));
        QVERIFY(parsed.contains("gauge ppmscope_queue_depth  0.0") ||
                parsed.contains("gauge ppmscope_queue_depth  "));
        QVERIFY(parsed.contains("gauge ppmscope_broker_connected  0.0"));
        QVERIFY(parsed.contains("gauge ppmscope_line_open line=line1 1.0"));

        QVERIFY(parsed.contains(QRegularExpression(
            "^gauge ppmscope_last_reading_timestamp_seconds line=line1,sensor=one 1[0-9.e+]+$",
            QRegularExpression::MultilineOption)));
        QVERIFY(parsed.contains(QRegularExpression("^gauge ppmscope_humidity_ratio "
                                                   "line=line1,sensor=one 0\\.[0-9]+$",
                                                   QRegularExpression::MultilineOption)));
        // A sensor that never answered has no value at all.
        QVERIFY(!body.contains("ppmscope_co2_ppm{sensor=\"two\""));

        // HEAD is answered as GET would be, without the figures.
        const QByteArray head =
            httpExchange(metricsPort, "HEAD /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
        QVERIFY2(head.startsWith("HTTP/1.1 200"), head.constData());
        QVERIFY(!head.contains("ppmscope_queue_depth"));

        // Only GET and HEAD /metrics are answered.
        const QByteArray post = httpExchange(
            metricsPort, "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
        QVERIFY2(post.startsWith("HTTP/1.1 404") || post.startsWith("HTTP/1.1 405"),
                 post.constData());
        const QByteArray other =
            httpExchange(metricsPort, "GET /other HTTP/1.1\r\nHost: x\r\n\r\n");
        QVERIFY2(other.startsWith("HTTP/1.1 404"), other.constData());
        const QByteArray garbage = httpExchange(metricsPort, "\x01\x02 nonsense \xff\r\n\r\n");
        QVERIFY(!garbage.contains("ppmscope_"));
        // And it still answers.
        QVERIFY(metricsBody(metricsPort).contains("ppmscope_queue_depth"));
        QCOMPARE(gw.terminate(), 0);
    }
};

// No display is needed, but an event loop is: the process output, the sockets and the signal spies
// all depend on it.
QTEST_GUILESS_MAIN(TestGateway)
#include "test_gateway.moc"
