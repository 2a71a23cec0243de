// The one keeper of a lost line. Against a port double for the back-off: the loss said once
// with its cause, reopen attempts at the first wait doubling up to the bound, the return said
// once and the waits from the first again; a line that never comes back; the owner's own close
// and open, which are no loss and no return. On a pseudo-terminal with the virtual sensor for
// the wire: the sensor's line goes away and comes back under the same name, and the Line's
// requests are answered again.
#include "eventwait.h"
#include "faketransport.h"
#include "judge.h"
#include "line.h"
#include "linekeeper.h"
#include "portmap.h"
#include "routedserialcontrol.h"
#include "simserver.h"
#include "simthread.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>

namespace {

constexpr int Deadline = 5000;
constexpr qint64 FirstMs = 10;
constexpr qint64 MaxMs = 40;

// Records the wait that led to each attempt to open it.
class RecordingPort : public FakeTransport {
public:
    using FakeTransport::FakeTransport;
    LineKeeper* keeper = nullptr;
    QList<qint64> waits;
    bool setPortOpen(bool open) override {
        if (open && keeper && keeper->waiting()) waits << keeper->nextWaitMs();
        return FakeTransport::setPortOpen(open);
    }
    // The port goes away by itself, saying why.
    void lose(const QString& why) {
        problem = why;
        unopenable.insert(port());
        FakeTransport::setPortOpen(false);
    }
    void plugIn() {
        problem.clear();
        unopenable.remove(port());
    }
};

struct Kept {
    Kept() : keeper(&port) {
        port.keeper = &keeper;
        keeper.setBackoff(FirstMs, MaxMs);
        port.setPortOpen(true);
    }
    RecordingPort port;
    LineKeeper keeper;
    QSignalSpy lost{&keeper, &LineKeeper::lost};
    QSignalSpy back{&keeper, &LineKeeper::back};
};

} // namespace

class TestLineKeeper : public QObject {
    Q_OBJECT
private slots:
    void lostThenBack();
    void neverComesBack();
    void ownerEndsTheWait_data();
    void ownerEndsTheWait();
    void ownerFoundItClosed();
    void sensorLineGoesAndComesBack();
};

void TestLineKeeper::lostThenBack() {
    Kept k;
    k.port.lose(QStringLiteral("/dev/ttyUSB0 已断开（转换器被拔出？）"));
    QCOMPARE(k.lost.size(), 1);
    QCOMPARE(k.lost.first().first().toString(),
             QStringLiteral("/dev/ttyUSB0 已断开（转换器被拔出？）"));
    QVERIFY(k.keeper.waiting());
    QVERIFY(!k.keeper.lineOpen());
    QVERIFY(waitUntil([&] { return k.keeper.attempts() >= 4; }, Deadline));
    QCOMPARE(k.port.waits.mid(0, 4), (QList<qint64>{FirstMs, 2 * FirstMs, MaxMs, MaxMs}));
    QCOMPARE(k.back.size(), 0);

    k.port.plugIn();
    QVERIFY(k.back.wait(Deadline));
    QCOMPARE(k.back.size(), 1);
    QCOMPARE(k.lost.size(), 1); // the failed attempts said nothing
    QVERIFY(k.keeper.lineOpen());
    QVERIFY(!k.keeper.waiting());
    QCOMPARE(k.keeper.nextWaitMs(), -1);

    // Lost again: said again, and the waits start from the first.
    k.port.waits.clear();
    k.port.lose(QStringLiteral("gone again"));
    QCOMPARE(k.lost.size(), 2);
    QCOMPARE(k.lost.last().first().toString(), QStringLiteral("gone again"));
    QVERIFY(waitUntil([&] { return k.keeper.attempts() >= 1; }, Deadline));
    QCOMPARE(k.port.waits.first(), FirstMs);
    k.port.plugIn();
    QVERIFY(k.back.wait(Deadline));
    QCOMPARE(k.back.size(), 2);
}

void TestLineKeeper::neverComesBack() {
    Kept k;
    k.port.lose(QStringLiteral("tcp://192.0.2.5:4001: 连接被拒绝"));
    QVERIFY(waitUntil([&] { return k.keeper.attempts() >= 8; }, Deadline));
    QCOMPARE(k.lost.size(), 1);
    QCOMPARE(k.back.size(), 0);
    QVERIFY(k.keeper.waiting());
    // Never faster than the bound, however long it stays away.
    for (qsizetype i = 2; i < k.port.waits.size(); ++i)
        QCOMPARE(k.port.waits.at(i), MaxMs);
    k.keeper.stop();
    QVERIFY(!k.keeper.waiting());
    QCOMPARE(k.keeper.nextWaitMs(), -1);
}

void TestLineKeeper::ownerEndsTheWait_data() {
    QTest::addColumn<bool>("lostFirst");
    QTest::addColumn<bool>("ownerOpens");
    QTest::newRow("a close of the owner's is no loss") << false << false;
    QTest::newRow("the owner opens it while it is lost") << true << true;
}

// What the owner does itself is neither a loss nor a return: nothing is said, nothing tried.
void TestLineKeeper::ownerEndsTheWait() {
    QFETCH(bool, lostFirst);
    QFETCH(bool, ownerOpens);
    Kept k;
    if (lostFirst) {
        k.port.lose(QStringLiteral("gone"));
        QVERIFY(k.keeper.waiting());
        k.port.plugIn();
    }
    k.port.setPortOpen(ownerOpens);
    QCOMPARE(k.port.isOpen(), ownerOpens);
    QVERIFY(!k.keeper.waiting());
    QCOMPARE(k.keeper.nextWaitMs(), -1);
    QCOMPARE(k.lost.size(), lostFirst ? 1 : 0);
    QCOMPARE(k.back.size(), 0);
    QCOMPARE(k.keeper.attempts(), 0);
}

// A failed open, or a loss the owner saw in a reply first: reopened as a lost line, with no
// lost() of the keeper's (the owner has said it), and back() once it opens.
void TestLineKeeper::ownerFoundItClosed() {
    RecordingPort port;
    LineKeeper keeper(&port);
    port.keeper = &keeper;
    keeper.setBackoff(FirstMs, MaxMs);
    QSignalSpy lost(&keeper, &LineKeeper::lost);
    QSignalSpy back(&keeper, &LineKeeper::back);
    port.unopenable.insert(port.port());
    QVERIFY(!port.setPortOpen(true));
    keeper.reopen();
    QVERIFY(keeper.waiting());
    QVERIFY(waitUntil([&] { return keeper.attempts() >= 2; }, Deadline));
    port.plugIn();
    QVERIFY(back.wait(Deadline));
    QCOMPARE(back.size(), 1);
    QCOMPARE(lost.size(), 0);
    QVERIFY(port.isOpen());
}

// The virtual sensor's line (a pseudo-terminal behind a link) goes away and comes back under
// the same name: the keeper says each once, and the Line's next request is answered.
void TestLineKeeper::sensorLineGoesAndComesBack() {
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("co2"));
    SimConfig c;
    c.baud = 9600;
    c.linkPath = link;
    c.sensors = {{1, -1, 0}};
    auto sim = std::make_unique<SimThread>(c);
    QVERIFY(sim->start());
    constexpr int16_t Port = 7;
    auto map = std::make_shared<PortMap>([] { return QStringList(); });
    map->setOverride(Port, link);
    RoutedSerialControl serial(map);
    Line line(&serial);
    LineKeeper keeper(&serial);
    keeper.setBackoff(50, 400);
    QSignalSpy lost(&keeper, &LineKeeper::lost);
    QSignalSpy back(&keeper, &LineKeeper::back);
    QVERIFY(serial.setTarget(QStringLiteral("COM%1").arg(Port)));
    QVERIFY(serial.setSettings(QStringLiteral("9600,N,8,1")));
    QVERIFY(serial.setPortOpen(true));
    auto answered = [&] {
        std::optional<Verdict> verdict;
        const auto heard =
            connect(&line, &Line::completed, this,
                    [&](quint64, const Transaction& t) { verdict = t.reading.verdict; });
        line.submit(requestFrame(1, 0x03, 0, 2));
        const bool done = waitUntil([&] { return verdict.has_value(); }, Deadline);
        disconnect(heard);
        return done && *verdict == Verdict::Ok;
    };
    QVERIFY(answered());

    QMetaObject::invokeMethod(sim->server(), "closeLine", Qt::QueuedConnection);
    QVERIFY(lost.wait(Deadline));
    QVERIFY2(!lost.first().first().toString().isEmpty(), "the cause goes with the loss");
    QVERIFY(!keeper.lineOpen());
    sim.reset();
    sim = std::make_unique<SimThread>(c);
    QVERIFY(sim->start());
    QVERIFY(back.wait(Deadline));
    QVERIFY(keeper.lineOpen());
    QVERIFY(answered());
    QCOMPARE(lost.size(), 1);
    QCOMPARE(back.size(), 1);
}

QTEST_GUILESS_MAIN(TestLineKeeper)
#include "test_linekeeper.moc"
