// One line's poller against virtual sensors on a pseudo-terminal: the back-off rules, offline
// after exactly three failures in a row, back online at the first clean answer, and a healthy
// neighbour polled all along; a line missing at start opened once it appears.
#include "eventwait.h"
#include "judge.h"
#include "linepoller.h"
#include "pty.h"
#include "simthread.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class TestLinePoller : public QObject {
    Q_OBJECT
private slots:
    void backoff_data() {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("periodMs");
        QTest::addColumn<qint64>("sensorMs");
        QTest::newRow("first failure: its period") << 1 << 1000 << qint64(1000);
        QTest::newRow("second failure: its period") << 2 << 1000 << qint64(1000);
        QTest::newRow("offline: twice the period") << 3 << 1000 << qint64(2000);
        // Doubling starts at the third failure: 3 gives 2000, 4 gives 4000, 5 gives 8000.
        QTest::newRow("then doubling") << 5 << 1000 << qint64(8000);
        // Seven doublings of 1000 would be 128000, so the cap of 60000 applies.
        QTest::newRow("up to a minute") << 9 << 1000 << qint64(60000);
        QTest::newRow("a long period: a minute at most") << 3 << 50000 << qint64(60000);
        // Doubling once per failure would overflow 64 bits long before 1000, so the result has to
        // be capped without computing the full power.
        QTest::newRow("many failures do not overflow") << 1000 << 10000 << qint64(60000);
    }
    void backoff() {
        QFETCH(int, failures);
        QFETCH(int, periodMs);
        QFETCH(qint64, sensorMs);
        QCOMPARE(LinePoller::sensorBackoffMs(failures, periodMs), sensorMs);
    }

    void reopenBackoff() {
        QCOMPARE(LinePoller::reopenBackoffMs(1), 1000);
        QCOMPARE(LinePoller::reopenBackoffMs(2), 2000);
        QCOMPARE(LinePoller::reopenBackoffMs(6), 32000);
        // The sequence doubles from 1000 at the first failure; the seventh would be 64000 and is
        // cut to 60000.
        QCOMPARE(LinePoller::reopenBackoffMs(7), 60000);
        QCOMPARE(LinePoller::reopenBackoffMs(500), 60000);
    }

    void offlineAfterThreeFailuresOnlineAtTheFirstAnswer() {
        SimConfig c;
        c.baud = 19200;
        c.sensors = {{1, -1, 0}, {2, -1, uint32_t(SimFault::Silent)}};
        SimThread sim(c);
        QVERIFY(sim.start());
        LineConfig line;
        line.port = sim.devicePath();
        line.name = QStringLiteral("l");
        line.baud = 19200;
        line.timeoutMs = 100;
        line.sensors = {{1, QStringLiteral("good"), 200}, {2, QStringLiteral("mute"), 200}};
        LinePoller poller(line);
        QList<SensorReading> polls;
        QList<QPair<QString, bool>> changes;
        // Stays -1 until the offline change arrives, so a count of zero polls can be told from no
        // change at all.
        int pollsWhenOffline = -1;
        connect(&poller, &LinePoller::polled, this, [&](const SensorReading& r) { polls << r; });
        connect(&poller, &LinePoller::availabilityChanged, this,
                [&](const QString& id, bool online) {
                    changes << qMakePair(id, online);
                    if (id == QLatin1String("mute") && !online) {
                        // Counted inside the handler, because polls go on after the sensor is
                        // offline and a later count could be higher. It comes to three only if the
                        // third failed poll is reported before the availability change.
                        pollsWhenOffline = 0;
                        for (const SensorReading& r : polls)
                            pollsWhenOffline += r.sensorId == QLatin1String("mute") ? 1 : 0;
                    }
                });
        poller.start();
        QVERIFY(waitUntil(
            [&] { return changes.contains(qMakePair(QStringLiteral("mute"), false)); }, 10000));
        QCOMPARE(pollsWhenOffline, LinePoller::OfflineAfterFailures);
        // A sensor's first good answer is itself announced as a change to online.
        QCOMPARE(changes.first(), qMakePair(QStringLiteral("good"), true));
        for (const SensorReading& r : polls)
            QCOMPARE(r.ok(), r.sensorId == QLatin1String("good"));

        // Clears the fault while the poller is running. The mute sensor is then on a back-off of
        // at least 400 ms (twice its 200 ms period), so its recovery shows only at its next poll.
        QVERIFY(sim.server()->setSensorFault(2, SimFault::Silent, false));
        QVERIFY(waitUntil([&] { return changes.contains(qMakePair(QStringLiteral("mute"), true)); },
                          10000));
        QCOMPARE(poller.sensors()[1].failures, 0);
        // The neighbour never went offline.
        QVERIFY(!changes.contains(qMakePair(QStringLiteral("good"), false)));
        // Stopped while the lists captured by reference still exist: they are declared after the
        // poller and so are destroyed before it.
        poller.stop();
    }

    // A reply after its poll's timeout, within the line's late guard (late_guard_ms): the
    // poll went out as no reply, and the reply comes as late, with no values, never as a
    // reading.
    void lateReplyIsNoReading() {
        PtyPair wire;
        QVERIFY(wire.isValid());
        LineConfig line;
        line.port = wire.slavePath();
        line.name = QStringLiteral("l");
        line.timeoutMs = 100;
        line.lateGuardMs = 60000; // the late reply ends it
        // With a period of ten minutes no second poll falls due during the test, which the final
        // count of one relies on.
        line.sensors = {{1, QStringLiteral("slow"), 600000}};
        LinePoller poller(line);
        QList<SensorReading> polls;
        QList<SensorReading> late;
        connect(&poller, &LinePoller::polled, this, [&](const SensorReading& r) { polls << r; });
        connect(&poller, &LinePoller::lateReply, this, [&](const SensorReading& r) { late << r; });
        poller.start();
        // The request is taken off the wire but left unanswered, so the poll runs into its 100 ms
        // timeout.
        QCOMPARE(wire.readCount(8, 10000), measurementRequest(1));
        QVERIFY(waitUntil([&] { return !polls.isEmpty(); }, 10000));
        QCOMPARE(polls.first().verdict, Verdict::NoReply);
        // Written only after the timeout was reported. The frame is complete, 0E announcing the 14
        // data bytes that follow, so the missing values below come from its lateness and not from
        // damage.
        QVERIFY(wire.write(withCrc(QByteArray::fromHex("01030E02640000091A0000C35000002710"))));
        QVERIFY(waitUntil([&] { return !late.isEmpty(); }, 10000));
        QCOMPARE(late.first().sensorId, QStringLiteral("slow"));
        QCOMPARE(late.first().line, QStringLiteral("l"));
        QCOMPARE(late.first().verdict, Verdict::Ok);
        // The time counts from the request, not from the timeout, so it cannot be below the 100 ms
        // already waited.
        QVERIFY(late.first().replyMs >= 100);
        QVERIFY(!late.first().co2Ppm);
        QVERIFY(!late.first().temperatureC);
        QCOMPARE(polls.size(), 1); // no reading of its own
        poller.stop();
    }

    // A line whose device is not there yet when the gateway starts: said closed once, its
    // sensor offline, and opened by itself once the device appears (under the name the
    // configuration gives), said open once, its sensor polled and online.
    void lineMissingAtStartComesLater() {
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("bus"));
        LineConfig line;
        line.port = link;
        line.name = QStringLiteral("l");
        line.baud = 19200;
        line.timeoutMs = 100;
        line.sensors = {{1, QStringLiteral("late"), 100}};
        LinePoller poller(line);
        QList<bool> lineStates;
        QList<bool> online;
        connect(&poller, &LinePoller::lineOpenChanged, this,
                [&](const QString&, bool open) { lineStates << open; });
        connect(&poller, &LinePoller::availabilityChanged, this,
                [&](const QString&, bool isOnline) { online << isOnline; });
        poller.start();
        QCOMPARE(lineStates, QList<bool>{false});
        QCOMPARE(online, QList<bool>{false});

        SimConfig c;
        c.baud = 19200;
        c.linkPath = link;
        c.sensors = {{1, -1, 0}};
        SimThread sim(c);
        QVERIFY(sim.start());
        QVERIFY(waitUntil([&] { return online.size() == 2; }, 10000));
        QCOMPARE(lineStates, (QList<bool>{false, true}));
        QCOMPARE(online, (QList<bool>{false, true}));
        QVERIFY(poller.lineOpen());
        poller.stop();
    }

    // A new list of sensors on an open line: the one that stays keeps its state (no new
    // "online"), the removed one is polled no more, the new one at once.
    void sensorsChangedInPlace() {
        SimConfig c;
        c.baud = 19200;
        c.sensors = {{1, -1, 0}, {2, -1, 0}, {3, -1, 0}};
        SimThread sim(c);
        QVERIFY(sim.start());
        LineConfig line;
        line.port = sim.devicePath();
        line.name = QStringLiteral("l");
        line.baud = 19200;
        line.timeoutMs = 100;
        line.sensors = {{1, QStringLiteral("stay"), 100}, {2, QStringLiteral("gone"), 100}};
        LinePoller poller(line);
        QStringList polled;
        QList<QPair<QString, bool>> changes;
        connect(&poller, &LinePoller::polled, this,
                [&](const SensorReading& r) { polled << r.sensorId; });
        connect(&poller, &LinePoller::availabilityChanged, this,
                [&](const QString& id, bool online) { changes << qMakePair(id, online); });
        QSignalSpy opened(&poller, &LinePoller::lineOpenChanged);
        poller.start();
        QVERIFY(waitUntil([&] { return polled.count("stay") >= 3 && polled.count("gone") >= 3; },
                          10000));
        poller.setSensors({{1, QStringLiteral("stay"), 100}, {3, QStringLiteral("new"), 100}});
        const qsizetype goneBefore = polled.count("gone");
        const qsizetype stayBefore = polled.count("stay");
        QVERIFY(waitUntil([&] { return polled.count("new") >= 3; }, 10000));
        QVERIFY(polled.count("stay") > stayBefore);
        QCOMPARE(polled.count("gone"), goneBefore);
        QCOMPARE(changes.count(qMakePair(QStringLiteral("stay"), true)), 1);
        QCOMPARE(opened.count(), 1); // opened once, never closed
        QCOMPARE(poller.config().sensors.size(), 2);
        QCOMPARE(poller.sensors()[1].config.id, QStringLiteral("new"));
        poller.stop();
    }
};

QTEST_GUILESS_MAIN(TestLinePoller)
#include "test_linepoller.moc"
