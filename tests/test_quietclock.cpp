// The line's microsecond single-shot: fires once, never after stop(), a restart replaces the
// pending shot.
#include "quietclock.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

class TestQuietClock : public QObject {
    Q_OBJECT
private slots:
    void firesOnce();
    void stoppedNeverFires();
    void restartReplacesThePendingShot();
};

void TestQuietClock::firesOnce() {
    QuietClock clock;
    QSignalSpy fired(&clock, &QuietClock::timeout);
    clock.start(1500); // 1.5 ms
    QVERIFY(clock.isActive());
    QVERIFY(fired.wait(5000));
    QVERIFY(!clock.isActive());
    // A later shot of a QTimer started after it marks the end of what could still come.
    QTimer later;
    QSignalSpy done(&later, &QTimer::timeout);
    later.start(50);
    QVERIFY(done.wait(5000));
    QCOMPARE(fired.size(), 1);
}

void TestQuietClock::stoppedNeverFires() {
    QuietClock clock;
    QSignalSpy fired(&clock, &QuietClock::timeout);
    clock.start(20000); // 20 ms
    clock.stop();
    QVERIFY(!clock.isActive());
    QTimer later;
    QSignalSpy done(&later, &QTimer::timeout);
    later.start(100); // well past the 20 ms it would have fired at
    QVERIFY(done.wait(5000));
    QCOMPARE(fired.size(), 0);
}

void TestQuietClock::restartReplacesThePendingShot() {
    QuietClock clock;
    QSignalSpy fired(&clock, &QuietClock::timeout);
    clock.start(1000);
    clock.start(30000); // replaces the 1 ms shot
    QVERIFY(fired.wait(5000));
    QTimer later;
    QSignalSpy done(&later, &QTimer::timeout);
    later.start(100);
    QVERIFY(done.wait(5000));
    QCOMPARE(fired.size(), 1);
}

QTEST_GUILESS_MAIN(TestQuietClock)
#include "test_quietclock.moc"
