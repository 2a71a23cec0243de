// A pulled-out adapter coming back: the window's port opens again by itself, only for the same
// device (its by-id name), and the operator is told. A pseudo-terminal plays the adapter, a
// link in a folder of the test's plays /dev/serial/by-id.
#include "eventwait.h"
#include "portmap.h"
#include "portreturn.h"
#include "pty.h"
#include "qtserialcontrol.h"
#include "routedserialcontrol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {
constexpr int16_t Port = 7;
constexpr int Deadline = 5000;
} // namespace

class TestPortReturn : public QObject {
    Q_OBJECT
private slots:
    void sameDeviceComesBack();
    void operatorCloseIsNoLoss();
    void networkLineConnectsAgain();
};

void TestPortReturn::sameDeviceComesBack() {
    QTemporaryDir byId;
    const QString name = byId.filePath(QStringLiteral("usb-FTDI_FT232R_A1B2C3-if00-port0"));
    auto first = std::make_unique<PtyPair>();
    QVERIFY(first->isValid());
    QVERIFY(QFile::link(first->slavePath(), name));
    auto map = std::make_shared<PortMap>([] { return QStringList(); });
    map->setOverride(Port, name);
    QtSerialControl serial(map);
    int reopened = 0;
    QStringList said;
    PortReturn watch(
        &serial, [&] { ++reopened; }, [&](const QString& text) { said << text; }, nullptr,
        byId.path());
    QVERIFY(serial.setTarget(QStringLiteral("COM%1").arg(Port)));
    QVERIFY(serial.setPortOpen(true));
    QCOMPARE(PortReturn::stableName(serial.devicePath(), byId.path()), name);

    first->closeMaster(); // pulled out
    QVERIFY(waitUntil([&] { return !serial.portOpen().value_or(false); }, Deadline));
    QVERIFY(waitUntil([&] { return watch.waitingFor() == name; }, Deadline));
    QVERIFY(QFile::remove(name));
    first.reset();
    QVERIFY(!serial.lineProblem().isEmpty()); // the status bar says why meanwhile

    PtyPair second; // plugged in again, under the same by-id name
    QVERIFY(second.isValid());
    QVERIFY(QFile::link(second.slavePath(), name));
    QVERIFY(waitUntil([&] { return serial.portOpen().value_or(false); }, Deadline + 2000));
    QCOMPARE(serial.devicePath(), QFileInfo(second.slavePath()).canonicalFilePath());
    QCOMPARE(reopened, 1);
    QCOMPARE(said.size(), 1);
    QVERIFY2(said.first().contains(name), qPrintable(said.first()));
    QVERIFY(watch.waitingFor().isEmpty());
    // And it works: bytes written reach the far end.
    QVERIFY(serial.write("\x01\x03"));
    QCOMPARE(second.readCount(2, Deadline), QByteArray("\x01\x03"));
}

void TestPortReturn::operatorCloseIsNoLoss() {
    PtyPair pty;
    QVERIFY(pty.isValid());
    auto map = std::make_shared<PortMap>([] { return QStringList(); });
    map->setOverride(Port, pty.slavePath());
    QtSerialControl serial(map);
    int reopened = 0;
    PortReturn watch(
        &serial, [&] { ++reopened; }, nullptr, nullptr, QStringLiteral("/nonexistent"));
    QVERIFY(serial.setTarget(QStringLiteral("COM%1").arg(Port)));
    QVERIFY(serial.setPortOpen(true));
    QVERIFY(serial.setPortOpen(false));
    QVERIFY(watch.waitingFor().isEmpty());
    QCOMPARE(reopened, 0);
    QVERIFY(!serial.portOpen().value_or(true));
}

// A tcp:// line whose server goes away is connected again once the server is back, and the
// operator told once; another port chosen while it waits is not taken for it.
void TestPortReturn::networkLineConnectsAgain() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const quint16 port = server.serverPort();
    auto map = std::make_shared<PortMap>([] { return QStringList(); });
    map->setOverride(Port, QStringLiteral("tcp://127.0.0.1:%1").arg(port));
    RoutedSerialControl serial(map);
    int reopened = 0;
    QStringList said;
    PortReturn watch(
        &serial, [&] { ++reopened; }, [&](const QString& text) { said << text; }, nullptr,
        QStringLiteral("/nonexistent"));
    QVERIFY(serial.setTarget(QStringLiteral("COM%1").arg(Port)));
    QVERIFY(serial.setPortOpen(true));
    QVERIFY(waitUntil([&] { return !serial.connecting(); }, Deadline));
    QVERIFY(serial.portOpen().value_or(false));
    QVERIFY(waitUntil([&] { return server.hasPendingConnections(); }, Deadline));

    // The server goes: its connection closed, nobody listening.
    server.nextPendingConnection()->abort();
    server.close();
    QVERIFY(waitUntil([&] { return !watch.waitingFor().isEmpty(); }, Deadline));
    QVERIFY(watch.waitingFor().contains(QString::number(port)));
    QCOMPARE(reopened, 0);
    QVERIFY(server.listen(QHostAddress::LocalHost, port));
    QVERIFY(waitUntil([&] { return reopened == 1; }, PortReturn::NetworkMaxMs));
    QVERIFY(serial.portOpen().value_or(false) && !serial.connecting());
    QCOMPARE(said.size(), 1);
    QVERIFY2(said.first().contains(QString::number(port)), qPrintable(said.first()));
    QVERIFY(watch.waitingFor().isEmpty());

    // Gone again, and meanwhile the operator opens a local port instead.
    QVERIFY(waitUntil([&] { return server.hasPendingConnections(); }, Deadline));
    server.nextPendingConnection()->abort();
    server.close();
    QVERIFY(waitUntil([&] { return !watch.waitingFor().isEmpty(); }, Deadline));
    PtyPair pty;
    QVERIFY(pty.isValid());
    map->setOverride(Port + 1, pty.slavePath());
    QVERIFY(serial.setPortOpen(false));
    QVERIFY(serial.setTarget(QStringLiteral("COM%1").arg(Port + 1)));
    QVERIFY(serial.setPortOpen(true));
    QVERIFY(watch.waitingFor().isEmpty());
    QCOMPARE(reopened, 1);
    QCOMPARE(said.size(), 1);
}

QTEST_GUILESS_MAIN(TestPortReturn)
#include "test_portreturn.moc"
