// The receive rules every serial back end shares (receivecore.h), one table run against both:
// the local port on a real pseudo-terminal, and the network line on a TCP connection of
// 127.0.0.1 whose far end is a QTcpServer of the test. Each rule plays the far end of the cable
// and checks what Input, the receive events, the drop, the stamps and the bound make of it.
#include "eventwait.h"
#include "portmap.h"
#include "pty.h"
#include "qtserialcontrol.h"
#include "serialbytes.h"
#include "tcpserialcontrol.h"

#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <memory>

namespace {

constexpr int16_t Port = 7;
constexpr int Deadline = 5000; // upper bound for anything that must happen

// One serial control with the far end of its line in the test's hand.
class Wire {
public:
    virtual ~Wire() = default;
    // Open, and the far end connected.
    virtual bool open() = 0;
    virtual SerialControl& ctl() = 0;
    // The far end sends.
    virtual bool send(const QByteArray& bytes) = 0;
    // What the far end received, once count bytes came.
    virtual QByteArray received(int count) = 0;

protected:
    static std::shared_ptr<PortMap> mapTo(const QString& target) {
        auto map = std::make_shared<PortMap>([] { return QStringList(); });
        map->setOverride(Port, target);
        return map;
    }
};

class LocalWire : public Wire {
public:
    LocalWire() : ctl_(mapTo(pty_.slavePath())) {}
    bool open() override {
        return pty_.isValid() && ctl_.setCommPort(Port) && ctl_.setPortOpen(true) &&
               ctl_.portOpen() == true;
    }
    SerialControl& ctl() override { return ctl_; }
    bool send(const QByteArray& bytes) override { return pty_.write(bytes); }
    QByteArray received(int count) override { return pty_.readCount(count, Deadline); }

private:
    PtyPair pty_;
    QtSerialControl ctl_;
};

class NetworkWire : public Wire {
public:
    bool open() override {
        if (!server_.listen(QHostAddress::LocalHost, 0)) return false;
        ctl_ = std::make_unique<TcpSerialControl>(
            mapTo(QStringLiteral("tcp://127.0.0.1:%1").arg(server_.serverPort())));
        if (!ctl_->setCommPort(Port) || !ctl_->setPortOpen(true)) return false;
        if (!waitUntil([this] { return !ctl_->connecting() && server_.hasPendingConnections(); },
                       Deadline))
            return false;
        far_ = server_.nextPendingConnection();
        return far_ && ctl_->portOpen() == true;
    }
    SerialControl& ctl() override { return *ctl_; }
    // Handed to the kernel at once; the event loop runs only for what the kernel cannot take
    // yet (a flood).
    bool send(const QByteArray& bytes) override {
        if (far_->write(bytes) != bytes.size()) return false;
        far_->flush();
        return far_->bytesToWrite() == 0 ||
               waitUntil([this] { return far_->bytesToWrite() == 0; }, Deadline);
    }
    QByteArray received(int count) override {
        waitUntil([this, count] { return far_->bytesAvailable() >= count; }, Deadline);
        return far_->readAll();
    }

private:
    QTcpServer server_;
    std::unique_ptr<TcpSerialControl> ctl_;
    QTcpSocket* far_ = nullptr;
};

std::unique_ptr<Wire> makeWire(const QString& backEnd) {
    if (backEnd == QLatin1String("local")) return std::make_unique<LocalWire>();
    return std::make_unique<NetworkWire>();
}

// Until n bytes wait (fetched from the operating system as a handler's question would).
bool waiting(SerialControl& ctl, int n) {
    return waitUntil([&ctl, n] { return ctl.bytesWaiting() >= n; }, Deadline);
}

// Every receive event's code, at the moment it is delivered.
struct Events {
    explicit Events(SerialControl& ctl) {
        QObject::connect(&ctl, &SerialControl::onComm, &ctl,
                         [this, &ctl] { codes << ctl.commEvent().value_or(-1); });
    }
    // Until n events in all were delivered.
    bool reach(int n) const {
        return waitUntil([this, n] { return codes.size() >= n; }, Deadline);
    }
    // Lets every event queued so far be delivered.
    static void settle() { QCoreApplication::processEvents(); }
    QList<int16_t> codes;
};

using Rule = void (*)(Wire&);

// RThreshold n: one Receive once n bytes wait, not before, not one per byte; again for the
// next n.
void thresholdAtNBytes(Wire& w) {
    SerialControl& ctl = w.ctl();
    Events events(ctl);
    QVERIFY(ctl.setRThreshold(5));
    for (int round = 0; round < 2; ++round) {
        const QByteArray reply = sequence(5 + round);
        QVERIFY(w.send(reply.left(4)));
        QVERIFY(waiting(ctl, 4));
        Events::settle();
        QCOMPARE(events.codes.size(), round);
        QVERIFY(w.send(reply.mid(4)));
        QVERIFY(events.reach(round + 1));
        Events::settle();
        QCOMPARE(events.codes.size(), round + 1); // one event, not one per byte
        QCOMPARE(events.codes.last(), CommEventCode::Receive);
        QCOMPARE(ctl.commEvent(), std::optional<int16_t>(CommEventCode::Receive));
        QCOMPARE(take(ctl), reply);
    }
}

// RThreshold 0: the bytes arrive and wait, raising nothing.
void thresholdZeroRaisesNothing(Wire& w) {
    SerialControl& ctl = w.ctl();
    Events events(ctl);
    QVERIFY(ctl.setRThreshold(1));
    QVERIFY(ctl.setRThreshold(0));
    QVERIFY(w.send("abc"));
    QVERIFY(waiting(ctl, 3));
    Events::settle();
    QVERIFY(events.codes.isEmpty());
    QCOMPARE(take(ctl), QByteArray("abc"));
}

// Arming a threshold that what waits already meets raises the event from the event loop,
// never inside the call; a threshold raised again before its turn cancels it.
void armingIsQueuedAndCancelled(Wire& w) {
    SerialControl& ctl = w.ctl();
    Events events(ctl);
    QVERIFY(w.send("12345"));
    QVERIFY(waiting(ctl, 5));
    QVERIFY(ctl.setRThreshold(5));
    QCOMPARE(events.codes.size(), 0); // not from inside the call
    QVERIFY(ctl.setRThreshold(6));
    Events::settle();
    QCOMPARE(events.codes.size(), 0); // out of reach again by its turn
    QVERIFY(ctl.setRThreshold(5));
    QVERIFY(events.reach(1));
    QCOMPARE(events.codes, QList<int16_t>{CommEventCode::Receive});
    QCOMPARE(take(ctl), QByteArray("12345"));
    Events::settle();
    QCOMPARE(events.codes.size(), 1); // taken: no second event for the same bytes
}

// InputLen n takes at most n, oldest first; the rest stays and raises the event again while it
// meets the threshold. InputLen 0 takes everything.
void inputLenTakesPart(Wire& w) {
    SerialControl& ctl = w.ctl();
    Events events(ctl);
    QVERIFY(w.send("abcdefghi"));
    QVERIFY(waiting(ctl, 9));
    QVERIFY(ctl.setInputLen(4));
    QVERIFY(ctl.setRThreshold(4));
    QVERIFY(events.reach(1));
    QCOMPARE(take(ctl), QByteArray("abcd"));
    QVERIFY(events.reach(2)); // five left, still at the threshold
    QCOMPARE(take(ctl), QByteArray("efgh"));
    Events::settle();
    QCOMPARE(events.codes.size(), 2); // one left, below the threshold
    QCOMPARE(ctl.bytesWaiting(), 1);
    QVERIFY(ctl.setInputLen(0));
    QCOMPARE(take(ctl), QByteArray("i"));
    QVERIFY(!ctl.setInputLen(-1));
    QVERIFY(ctl.setInputMode(0));
    QVERIFY(ctl.setInputMode(1));
    QVERIFY(!ctl.setInputMode(2));
}

// InBufferCount 0 drops what waits, also bytes the event loop has not read yet, and cancels a
// receive event already queued for them; the line goes on.
void inBufferCountDrops(Wire& w) {
    SerialControl& ctl = w.ctl();
    Events events(ctl);
    QVERIFY(w.send("stale"));
    QVERIFY(waiting(ctl, 5));
    QVERIFY(ctl.setRThreshold(5)); // queued
    QVERIFY(ctl.setInBufferCount(0));
    QCOMPARE(ctl.bytesWaiting(), 0);
    QCOMPARE(ctl.peek(), QByteArray());
    Events::settle();
    QCOMPARE(events.codes.size(), 0);
    QVERIFY(!ctl.setInBufferCount(3)); // only 0 means something

    QVERIFY(ctl.setRThreshold(3));
    QVERIFY(w.send("new"));
    QVERIFY(events.reach(1));
    QCOMPARE(take(ctl), QByteArray("new"));
}

// The stamps: when Output was handed to the driver, and when the newest waiting byte was read.
void wireStamps(Wire& w) {
    SerialControl& ctl = w.ctl();
    Events events(ctl);
    QVERIFY(ctl.setRThreshold(2));
    QVERIFY(ctl.setOutput("ask"));
    const WireTime wrote = ctl.lastWriteTime();
    QVERIFY(wrote.isValid());
    QCOMPARE(w.received(3), QByteArray("ask"));
    QVERIFY(w.send("ok"));
    QVERIFY(events.reach(1));
    const WireTime read = ctl.lastReadTime();
    QVERIFY(read.isValid());
    QVERIFY(read.monoUs >= wrote.monoUs);
    QCOMPARE(ctl.peek(), QByteArray("ok"));
    QCOMPARE(take(ctl), QByteArray("ok"));
    QCOMPARE(ctl.lastReadTime().monoUs, read.monoUs); // taking is not reading
}

// At most MaxBufferedInput bytes wait untaken; the oldest go and are counted, so the newest
// (a reply after a flood) is still read whole.
void inputBound(Wire& w) {
    SerialControl& ctl = w.ctl();
    const qsizetype bound = SerialControl::MaxBufferedInput;
    const int over = 100;
    const QByteArray flood(bound + over - 4, 'x');
    QVERIFY(w.send(flood));
    QVERIFY(w.send("tail"));
    QVERIFY(waitUntil(
        [&] { return ctl.bytesWaiting() + qint64(ctl.droppedInput()) >= bound + over; }, Deadline));
    QCOMPARE(ctl.bytesWaiting(), int(bound));
    QCOMPARE(ctl.droppedInput(), quint64(over));
    const QByteArray kept = take(ctl);
    QCOMPARE(kept.size(), bound);
    QVERIFY(kept.endsWith("xxtail"));
}

// A drop made by a quiet fetch (bytesWaiting() asked while the event loop was busy) is
// announced all the same: whoever counts what the bound gave up hears of it, though nothing
// more arrives.
void quietDropIsAnnounced(Wire& w) {
    SerialControl& ctl = w.ctl();
    quint64 droppedAtLastArrival = 0;
    QObject::connect(&ctl, &SerialControl::bytesArrived, &ctl,
                     [&] { droppedAtLastArrival = ctl.droppedInput(); });
    QVERIFY(w.send(QByteArray(SerialControl::MaxBufferedInput + 500, 'x')));
    // No event loop here: each question fetches what has reached this side, quietly.
    const QDeadlineTimer deadline(Deadline);
    while (ctl.droppedInput() == 0 && !deadline.hasExpired())
        ctl.bytesWaiting(), QThread::usleep(200);
    QVERIFY(ctl.droppedInput() > 0);
    QVERIFY(waitUntil([&] { return droppedAtLastArrival == ctl.droppedInput(); }, Deadline));
    QCOMPARE(take(ctl).size(), SerialControl::MaxBufferedInput);
}

// A handler of the arrival signal that asks how many bytes wait (the line watch does, on every
// arrival) fetches the rest of a reply that has come meanwhile. No second arrival is signalled
// while the first is on its way: the rest must not be left behind, and the receive event must
// come all the same.
void restFetchedInsideTheArrivalSignal(Wire& w) {
    SerialControl& ctl = w.ctl();
    Events events(ctl);
    QVERIFY(ctl.setRThreshold(9));
    const QByteArray reply = sequence(9);
    int arrivals = 0;
    int seen = 0;
    bool sent = false;
    QObject::connect(&ctl, &SerialControl::bytesArrived, &ctl, [&] {
        if (++arrivals > 1) return;
        sent = w.send(reply.mid(4));
        // Asked until the rest is in: each question fetches what the far end's bytes have
        // reached this side with; nothing else in this thread reads them.
        const QDeadlineTimer deadline(Deadline);
        while ((seen = ctl.bytesWaiting()) < 9 && !deadline.hasExpired())
            QThread::usleep(200);
    });
    QVERIFY(w.send(reply.left(4)));
    QVERIFY(events.reach(1));
    QVERIFY(sent);
    QCOMPARE(seen, 9);
    QCOMPARE(arrivals, 1); // the rest came in without a signal of its own
    QCOMPARE(events.codes, QList<int16_t>{CommEventCode::Receive});
    QCOMPARE(take(ctl), reply);
}

struct NamedRule {
    const char* name;
    Rule rule;
};

const NamedRule Rules[] = {
    {"threshold at n bytes", thresholdAtNBytes},
    {"threshold 0 raises nothing", thresholdZeroRaisesNothing},
    {"arming is queued and cancelled", armingIsQueuedAndCancelled},
    {"InputLen takes part", inputLenTakesPart},
    {"InBufferCount 0 drops", inBufferCountDrops},
    {"wire stamps", wireStamps},
    {"input bound", inputBound},
    {"a quiet drop is announced", quietDropIsAnnounced},
    {"rest fetched inside the arrival signal", restFetchedInsideTheArrivalSignal},
};

} // namespace

class TestReceiveRules : public QObject {
    Q_OBJECT
private slots:
    void rules_data();
    void rules();
    void closedLineTakesNothing_data();
    void closedLineTakesNothing();
};

void TestReceiveRules::rules_data() {
    QTest::addColumn<QString>("backEnd");
    QTest::addColumn<int>("rule");
    for (const char* backEnd : {"local", "network"})
        for (int i = 0; i < int(std::size(Rules)); ++i)
            QTest::addRow("%s: %s", backEnd, Rules[i].name) << QString::fromLatin1(backEnd) << i;
}

void TestReceiveRules::rules() {
    QFETCH(QString, backEnd);
    QFETCH(int, rule);
    const auto wire = makeWire(backEnd);
    QVERIFY(wire->open());
    Rules[rule].rule(*wire);
}

void TestReceiveRules::closedLineTakesNothing_data() {
    QTest::addColumn<QString>("backEnd");
    QTest::newRow("local") << "local";
    QTest::newRow("network") << "network";
}

// Closing gives up what waited; a closed line has no Input and nothing waiting.
void TestReceiveRules::closedLineTakesNothing() {
    QFETCH(QString, backEnd);
    const auto wire = makeWire(backEnd);
    QVERIFY(wire->open());
    SerialControl& ctl = wire->ctl();
    QVERIFY(wire->send("left"));
    QVERIFY(waiting(ctl, 4));
    QVERIFY(ctl.setPortOpen(false));
    QCOMPARE(ctl.input(), std::nullopt);
    QCOMPARE(ctl.bytesWaiting(), 0);
    QCOMPARE(ctl.peek(), QByteArray());
    QVERIFY(ctl.setInBufferCount(0));
}

QTEST_GUILESS_MAIN(TestReceiveRules)
#include "test_receiverules.moc"
