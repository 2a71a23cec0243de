// The receive rules every serial back end shares (receivecore.h), one table run against both:
// the local port on a real pseudo-terminal, and the network line on a TCP connection of
// 127.0.0.1 whose far end is a QTcpServer of the test. Each rule plays the far end of the cable
// and checks what take(), the arrival signal, the drop, the stamps and the bound make of it.
#include "eventwait.h"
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

constexpr int Deadline = 5000; // upper bound for anything that must happen

// One transport with the far end of its line in the test's hand.
class Wire {
public:
    virtual ~Wire() = default;
    // Open, and the far end connected.
    virtual bool open() = 0;
    virtual Transport& ctl() = 0;
    // The far end sends.
    virtual bool send(const QByteArray& bytes) = 0;
    // What the far end received, once count bytes came.
    virtual QByteArray received(int count) = 0;
};

class LocalWire : public Wire {
public:
    bool open() override {
        return pty_.isValid() && ctl_.setTarget(pty_.slavePath()) && ctl_.setPortOpen(true) &&
               ctl_.portOpen() == true;
    }
    Transport& ctl() override { return ctl_; }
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
        ctl_ = std::make_unique<TcpSerialControl>();
        if (!ctl_->setTarget(QStringLiteral("tcp://127.0.0.1:%1").arg(server_.serverPort())) ||
            !ctl_->setPortOpen(true))
            return false;
        if (!waitUntil([this] { return !ctl_->connecting() && server_.hasPendingConnections(); },
                       Deadline))
            return false;
        far_ = server_.nextPendingConnection();
        return far_ && ctl_->portOpen() == true;
    }
    Transport& ctl() override { return *ctl_; }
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
bool waiting(Transport& ctl, int n) {
    return waitUntil([&ctl, n] { return ctl.bytesWaiting() >= n; }, Deadline);
}

// Every arrival signalled.
struct Arrivals {
    explicit Arrivals(Transport& ctl) {
        QObject::connect(&ctl, &Transport::bytesArrived, &ctl, [this] { ++count; });
    }
    bool reach(int n) const {
        return waitUntil([this, n] { return count >= n; }, Deadline);
    }
    // Lets every signal queued so far be delivered.
    static void settle() { QCoreApplication::processEvents(); }
    int count = 0;
};

using Rule = void (*)(Wire&);

// Bytes are announced as they arrive and wait until taken: take() hands over every one,
// oldest first, and nothing twice; a second part joins what still waits.
void arrivalsWaitUntilTaken(Wire& w) {
    Transport& ctl = w.ctl();
    Arrivals arrivals(ctl);
    const QByteArray reply = sequence(9);
    QVERIFY(w.send(reply.left(4)));
    QVERIFY(arrivals.reach(1));
    QVERIFY(waiting(ctl, 4));
    QCOMPARE(ctl.peek(), reply.left(4));
    QVERIFY(w.send(reply.mid(4)));
    QVERIFY(waiting(ctl, 9));
    QCOMPARE(take(ctl), reply);
    QCOMPARE(ctl.bytesWaiting(), 0);
    QCOMPARE(take(ctl), QByteArray());
    QVERIFY(w.send("next"));
    QVERIFY(waiting(ctl, 4));
    QCOMPARE(take(ctl), QByteArray("next"));
}

// drop() gives up what waits, also bytes the event loop has not read yet; the line goes on.
void dropGivesUpWhatWaits(Wire& w) {
    Transport& ctl = w.ctl();
    Arrivals arrivals(ctl);
    QVERIFY(w.send("stale"));
    QVERIFY(waiting(ctl, 5));
    ctl.drop();
    QCOMPARE(ctl.bytesWaiting(), 0);
    QCOMPARE(ctl.peek(), QByteArray());
    QCOMPARE(take(ctl), QByteArray());

    const int before = arrivals.count;
    QVERIFY(w.send("new"));
    QVERIFY(arrivals.reach(before + 1));
    QVERIFY(waiting(ctl, 3));
    QCOMPARE(take(ctl), QByteArray("new"));
}

// The stamps: when a write was handed to the driver, and when the newest waiting byte was read.
void wireStamps(Wire& w) {
    Transport& ctl = w.ctl();
    QVERIFY(ctl.write("ask"));
    const WireTime wrote = ctl.lastWriteTime();
    QVERIFY(wrote.isValid());
    QCOMPARE(w.received(3), QByteArray("ask"));
    QVERIFY(w.send("ok"));
    QVERIFY(waiting(ctl, 2));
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
    Transport& ctl = w.ctl();
    const qsizetype bound = Transport::MaxBufferedInput;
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
    Transport& ctl = w.ctl();
    quint64 droppedAtLastArrival = 0;
    QObject::connect(&ctl, &Transport::bytesArrived, &ctl,
                     [&] { droppedAtLastArrival = ctl.droppedInput(); });
    QVERIFY(w.send(QByteArray(Transport::MaxBufferedInput + 500, 'x')));
    // No event loop here: each question fetches what has reached this side, quietly.
    const QDeadlineTimer deadline(Deadline);
    while (ctl.droppedInput() == 0 && !deadline.hasExpired())
        ctl.bytesWaiting(), QThread::usleep(200);
    QVERIFY(ctl.droppedInput() > 0);
    QVERIFY(waitUntil([&] { return droppedAtLastArrival == ctl.droppedInput(); }, Deadline));
    QCOMPARE(take(ctl).size(), Transport::MaxBufferedInput);
}

// A handler of the arrival signal that asks how many bytes wait (the Line does, as an answer
// settles) fetches the rest of a reply that has come meanwhile. No second arrival is signalled
// for it: the rest must not be left behind, and take() hands over the reply whole.
void restFetchedInsideTheArrivalSignal(Wire& w) {
    Transport& ctl = w.ctl();
    const QByteArray reply = sequence(9);
    int arrivals = 0;
    int seen = 0;
    bool sent = false;
    QObject::connect(&ctl, &Transport::bytesArrived, &ctl, [&] {
        if (++arrivals > 1) return;
        sent = w.send(reply.mid(4));
        // Asked until the rest is in: each question fetches what the far end's bytes have
        // reached this side with; nothing else in this thread reads them.
        const QDeadlineTimer deadline(Deadline);
        while ((seen = ctl.bytesWaiting()) < 9 && !deadline.hasExpired())
            QThread::usleep(200);
    });
    QVERIFY(w.send(reply.left(4)));
    QVERIFY(waitUntil([&] { return arrivals > 0; }, Deadline));
    QVERIFY(sent);
    QCOMPARE(seen, 9);
    QCOMPARE(take(ctl), reply);
    QCoreApplication::processEvents();
    QCOMPARE(arrivals, 1); // the rest came in without a signal of its own
}

struct NamedRule {
    const char* name;
    Rule rule;
};

const NamedRule Rules[] = {
    {"arrivals wait until taken", arrivalsWaitUntilTaken},
    {"drop gives up what waits", dropGivesUpWhatWaits},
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

// Closing gives up what waited; a closed line hands over nothing and drops nothing.
void TestReceiveRules::closedLineTakesNothing() {
    QFETCH(QString, backEnd);
    const auto wire = makeWire(backEnd);
    QVERIFY(wire->open());
    Transport& ctl = wire->ctl();
    QVERIFY(wire->send("left"));
    QVERIFY(waiting(ctl, 4));
    QVERIFY(ctl.setPortOpen(false));
    QCOMPARE(ctl.take(), QByteArray());
    QCOMPARE(ctl.bytesWaiting(), 0);
    QCOMPARE(ctl.peek(), QByteArray());
    ctl.drop();
    QVERIFY(!ctl.write("x"));
}

QTEST_GUILESS_MAIN(TestReceiveRules)
#include "test_receiverules.moc"
