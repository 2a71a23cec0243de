// Requests per second through the gateway's Modbus TCP server beside the same requests on the
// line directly, on one virtual sensor's pseudo-terminal, in one run: what the line's shared
// queue and the server cost, as a ratio. The client is a plain MBAP socket in this process,
// one request at a time (as a building management system polls); the direct line is a Line
// of its own on the same pty, also one request at a time. Both at the sensor's rate (--baud,
// default 19200) and unpaced (0), where the server's own cost shows most.
#include "commands.h"
#include "gatewayconfig.h"
#include "judge.h"
#include "line.h"
#include "lineport.h"
#include "mbap.h"
#include "measure.h"
#include "modbusserver.h"
#include "portmap.h"
#include "routedserialcontrol.h"
#include "simthread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QTextStream>
#include <functional>
#include <memory>

namespace {

const QByteArray kRead = withCrc(QByteArray::fromHex("010300000002"));

struct Run {
    double perSecond = 0;
    int failed = 0;
};

// n + warmup back-to-back reads on a Line of its own on the device.
bool direct(const QString& device, int n, int warmup, Run& out) {
    auto map = std::make_shared<PortMap>([] { return QStringList(); });
    map->setOverride(1, device);
    RoutedSerialControl serial(map);
    if (!serial.setTarget(QStringLiteral("COM1")) ||
        !serial.setSettings(QStringLiteral("19200,N,8,1")) || !serial.setPortOpen(true))
        return false;
    Line line(&serial);
    int done = 0;
    qint64 startNs = 0;
    QObject::connect(&line, &Line::completed, [&](quint64, const Transaction& t, int) {
        ++done;
        if (done == warmup) startNs = monotonicNs();
        if (done > warmup && t.reading.verdict != Verdict::Ok) ++out.failed;
        if (done < n + warmup) line.submit(kRead);
    });
    line.submit(kRead);
    const bool ok = waitUntil([&] { return done >= n + warmup; }, 600000);
    out.perSecond = ok ? n / ((monotonicNs() - startNs) / 1e9) : 0;
    serial.setPortOpen(false);
    return ok;
}

// The same reads as MBAP requests through a ModbusServer in front of a LinePort on the device.
bool throughServer(const QString& device, int n, int warmup, Run& out) {
    LineConfig lineConfig;
    lineConfig.port = device;
    lineConfig.baud = 19200;
    lineConfig.name = QStringLiteral("bench");
    SensorConfig sensor;
    sensor.address = 1;
    sensor.id = QStringLiteral("s1");
    lineConfig.sensors = {sensor};
    LinePort port(lineConfig);
    port.open();
    if (!waitUntil([&] { return port.isOpen(); }, 5000)) return false;
    ModbusServerConfig config;
    config.enabled = true;
    config.port = 0;
    ModbusServer server(config);
    server.addSensor(&port, lineConfig.name, sensor);
    QString why;
    if (!server.listen(&why)) return false;
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.port());
    if (!client.waitForConnected(5000)) return false;
    client.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const QByteArray pdu = QByteArray::fromHex("0300000002");
    mbap::Reader reader;
    int done = 0;
    qint64 startNs = 0;
    quint16 tid = 0;
    QObject::connect(&client, &QTcpSocket::readyRead, [&] {
        reader.append(client.readAll());
        mbap::Adu adu;
        while (reader.next(&adu, nullptr) == mbap::Reader::Result::Adu) {
            ++done;
            if (done == warmup) startNs = monotonicNs();
            if (done > warmup && (adu.transaction != tid || uint8_t(adu.pdu.at(0)) != 0x03))
                ++out.failed;
            if (done < n + warmup) client.write(mbap::encode(++tid, 1, pdu));
        }
    });
    client.write(mbap::encode(tid, 1, pdu));
    const bool ok = waitUntil([&] { return done >= n + warmup; }, 600000);
    out.perSecond = ok ? n / ((monotonicNs() - startNs) / 1e9) : 0;
    client.abort();
    port.close();
    return ok;
}

} // namespace

int runModbusServer(const Options& options) {
    QTextStream out(stdout);
    const int n = options.integer(QStringLiteral("n"), 2000);
    const int warmup = options.integer(QStringLiteral("warmup"), 50);
    const int rounds = options.integer(QStringLiteral("rounds"), 3);
    const int baud = options.integer(QStringLiteral("baud"), 19200);
    for (const int rate : {baud, 0}) {
        SimConfig sim;
        sim.baud = rate;
        SimThread thread(sim);
        QString error;
        if (!thread.start(&error)) {
            out << "cannot start the virtual sensor: " << error << '\n';
            return 1;
        }
        out << "sensor " << (rate > 0 ? QStringLiteral("at %1 baud").arg(rate) : "unpaced")
            << ", N = " << n << " per run\n";
        for (int round = 1; round <= rounds; ++round) {
            Run line;
            Run server;
            // Alternated, so a change of the machine's load meets both.
            if (!direct(thread.devicePath(), n, warmup, line) ||
                !throughServer(thread.devicePath(), n, warmup, server)) {
                out << "round " << round << ": a run did not finish\n";
                return 1;
            }
            out << QStringLiteral("  round %1: direct %2/s, through the Modbus TCP server %3/s, "
                                  "ratio %4 (failed %5 / %6)\n")
                       .arg(round)
                       .arg(line.perSecond, 0, 'f', 1)
                       .arg(server.perSecond, 0, 'f', 1)
                       .arg(server.perSecond / line.perSecond, 0, 'f', 3)
                       .arg(line.failed)
                       .arg(server.failed);
            out.flush();
        }
    }
    return 0;
}
