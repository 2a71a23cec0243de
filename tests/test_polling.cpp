// Cyclic polling: the period entry, the tick and stop, against the in-memory controls.
#include "fakecontrols.h"
#include "polling.h"

#include <QtTest>

namespace {

// A text that is no number names the same range as one out of it: the one the poll takes.
const QString notNumber = QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为50-60000!");
const QString outOfRange =
    QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为50-60000!");

// Each test builds its own Setup, so no state carries over between tests or data rows. The port is
// opened through the fake and the record of calls is then cleared. A later check that no calls
// were made therefore speaks only of the code under test.
struct Setup {
    FakeForm f;
    Setup() {
        f.serial.setPortOpen(true);
        f.serial.calls.clear();
        f.form.state.CommReady = true;
    }
};

} // namespace

// Qt Test runs the private slots as tests; a slot named like a test with _data added fills a
// table, and the test then runs once for each row. The tests call the click and timer handlers
// directly, so no event loop runs and no real time passes.
class TestPolling : public QObject {
    Q_OBJECT
private slots:
    void start_data();
    void start();
    void rejectedStartKeepsPolling();
    void tick_data();
    void tick();
    void counterRunsThroughWrap();
    void tickRepairsDataLength_data();
    void tickRepairsDataLength();
    void tickQueryMessageEveryTick();
    void tickSkippedWhileMessageOpen();
    void stop();
};

// A negative interval marks a refused period, and start() branches on it. For accepted rows the
// message stays empty and is not compared.
void TestPolling::start_data() {
    QTest::addColumn<QString>("period");
    QTest::addColumn<int>("interval"); // -1: rejected
    QTest::addColumn<QString>("message");

    QTest::newRow("abc") << "abc" << -1 << notNumber;
    QTest::newRow("empty") << "" << -1 << notNumber;
    // The range check goes by the whole part: 49.9 is refused as 49, although rounding to the
    // nearest number would have given 50.
    QTest::newRow("49.9 rounds down to 49") << "49.9" << -1 << outOfRange;
    QTest::newRow("-100") << "-100" << -1 << outOfRange;
    QTest::newRow("50") << "50" << 50 << QString();
    // A half goes to the even neighbour: 50.5 gives 50 and 51.5 gives 52. Rounding halves up would
    // give 51 for the first.
    QTest::newRow("50.5 half to even") << "50.5" << 50 << QString();
    QTest::newRow("51.5 half to even") << "51.5" << 52 << QString();
    QTest::newRow("1000") << "1000" << 1000 << QString();
    QTest::newRow("60000") << "60000" << 60000 << QString();
    // The check sees the whole part, 60000, and lets it pass; the interval is then rounded from
    // the full value to 60001. Typed as 60001 the same period is refused, as the next row shows.
    QTest::newRow("60000.7 polls at 60001") << "60000.7" << 60001 << QString();
    QTest::newRow("60001") << "60001" << -1 << outOfRange;
}

void TestPolling::start() {
    QFETCH(QString, period);
    QFETCH(int, interval);
    QFETCH(QString, message);

    Setup s;
    // The timer, labels and count start from values that no row produces, so a value left alone
    // can be told from one that was set. After a refusal 777 must still be there.
    s.f.Timer2.setEnabled(false);
    s.f.Timer2.setInterval(777);
    s.f.lblCounter.setText(QStringLiteral("42"));
    s.f.lblErrCounter.setText(QStringLiteral("17"));
    s.f.form.state.RecvCount = 17;
    s.f.txtTimerSet.setText(period);
    cmdOneM_Click(s.f.form);

    // The counters restart even when the period is refused.
    QCOMPARE(s.f.lblCounter.text(), QStringLiteral("1"));
    QCOMPARE(s.f.lblErrCounter.text(), QStringLiteral("1"));
    QCOMPARE(s.f.form.state.RecvCount, 1);
    if (interval < 0) {
        QCOMPARE(s.f.msgBox.texts(), QStringList{message});
        QCOMPARE(s.f.msgBox.messages.first().icon, MsgIcon::None);
        QVERIFY(s.f.msgBox.messages.first().title.isEmpty());
        QCOMPARE(s.f.Timer2.interval(), 777);
        QVERIFY(!s.f.Timer2.isEnabled());
    } else {
        QVERIFY(s.f.msgBox.messages.isEmpty());
        QCOMPARE(s.f.Timer2.interval(), interval);
        QVERIFY(s.f.Timer2.isEnabled());
    }
    // Starting sends nothing; the first query comes with the first tick.
    QVERIFY(s.f.serial.calls.isEmpty());
}

// A refused period must not disturb a poll that is running: the timer goes on at the earlier 200,
// while the counter falls from 9 back to 1.
void TestPolling::rejectedStartKeepsPolling() {
    Setup s;
    s.f.txtTimerSet.setText(QStringLiteral("200"));
    cmdOneM_Click(s.f.form);
    s.f.txtTimerSet.setText(QStringLiteral("x"));
    s.f.lblCounter.setText(QStringLiteral("9"));
    cmdOneM_Click(s.f.form);

    QCOMPARE(s.f.Timer2.interval(), 200);
    QVERIFY(s.f.Timer2.isEnabled());
    QCOMPARE(s.f.lblCounter.text(), QStringLiteral("1"));
    QCOMPARE(s.f.msgBox.texts(), QStringList{notNumber});
}

// The handler resets a count above 65535 first and adds one only when the line is ready. So 65535
// still goes up to 65536, and the tick after that goes through 0 to 1.
void TestPolling::tick_data() {
    QTest::addColumn<QString>("counter");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<QString>("after");

    QTest::newRow("1 counts to 2") << "1" << true << "2";
    QTest::newRow("65534") << "65534" << true << "65535";
    QTest::newRow("65535 is not reset") << "65535" << true << "65536";
    QTest::newRow("65536 wraps to 1") << "65536" << true << "1";
    QTest::newRow("not ready: count stays") << "5" << false << "5";
    // The reset does not depend on readiness but the increment does, so 65536 stops at 0 here.
    QTest::newRow("not ready at 65536: 0") << "65536" << false << "0";
}

void TestPolling::tick() {
    QFETCH(QString, counter);
    QFETCH(bool, ready);
    QFETCH(QString, after);

    Setup s;
    s.f.form.state.CommReady = ready;
    s.f.lblCounter.setText(counter);
    Timer2_Timer(s.f.form);

    QCOMPARE(s.f.lblCounter.text(), after);
    if (ready) {
        // Exactly what one press of "单次" sends.
        QCOMPARE(s.f.serial.written, QList<QByteArray>{QByteArray::fromHex("010300000002C40B")});
        QCOMPARE(s.f.form.state.CmdType, int16_t(Query));
        QCOMPARE(s.f.lamp.front(), Lamp::Yellow);
    } else {
        QVERIFY(s.f.serial.calls.isEmpty());
        QVERIFY(s.f.lamp.history.isEmpty());
    }
    QVERIFY(s.f.msgBox.messages.isEmpty());
}

// Three ticks from 65535 show 65536, 1 and 2. Each of them also sends its query, so the wrap costs
// no poll.
void TestPolling::counterRunsThroughWrap() {
    Setup s;
    s.f.lblCounter.setText(QStringLiteral("65535"));
    QStringList seen;
    for (int i = 0; i < 3; ++i) {
        Timer2_Timer(s.f.form);
        seen << s.f.lblCounter.text();
    }
    QCOMPARE(seen, (QStringList{"65536", "1", "2"}));
    QCOMPARE(s.f.serial.written.size(), 3);
}

void TestPolling::tickRepairsDataLength_data() {
    QTest::addColumn<bool>("ready");
    QTest::newRow("ready") << true;
    QTest::newRow("not ready") << false;
}

// A length that is no number is replaced by 1 without a message, whether or not the line is ready.
// The frame expected when ready already carries that 1, so the repair has to come before the query
// is built.
void TestPolling::tickRepairsDataLength() {
    QFETCH(bool, ready);

    Setup s;
    s.f.form.state.CommReady = ready;
    s.f.txtDataLength.setText(QStringLiteral("two"));
    Timer2_Timer(s.f.form);

    QCOMPARE(s.f.txtDataLength.text(), QStringLiteral("1"));
    QVERIFY(s.f.msgBox.messages.isEmpty());
    if (ready)
        QCOMPARE(s.f.serial.written, QList<QByteArray>{QByteArray::fromHex("010300000001840A")});
    else
        QVERIFY(s.f.serial.written.isEmpty());
}

// A bad function code is reported again at each tick, with no memory of the last report. The
// counter reaches 2 although nothing was written: it counts ticks on a ready line, not frames
// sent.
void TestPolling::tickQueryMessageEveryTick() {
    Setup s;
    s.f.txtFunID.setText(QStringLiteral("x"));
    Timer2_Timer(s.f.form);
    Timer2_Timer(s.f.form);

    const QString fun = QStringLiteral("你输入的功能码格式有误!");
    QCOMPARE(s.f.msgBox.texts(), (QStringList{fun, fun}));
    QCOMPARE(s.f.lblCounter.text(), QStringLiteral("2"));
    QVERIFY(s.f.serial.written.isEmpty());
}

// The counter and the length are both set to values a normal tick would change. That they stay as
// they are shows that the check for an open box comes before the reset and the repair.
void TestPolling::tickSkippedWhileMessageOpen() {
    Setup s;
    s.f.msgBox.open = true;
    s.f.lblCounter.setText(QStringLiteral("65536"));
    s.f.txtDataLength.setText(QStringLiteral("two"));
    Timer2_Timer(s.f.form);

    QCOMPARE(s.f.lblCounter.text(), QStringLiteral("65536"));
    QCOMPARE(s.f.txtDataLength.text(), QStringLiteral("two"));
    QVERIFY(s.f.serial.calls.isEmpty());
    QVERIFY(s.f.msgBox.messages.isEmpty());

    // Once the box is closed the next tick runs as usual.
    s.f.msgBox.open = false;
    Timer2_Timer(s.f.form);
    QCOMPARE(s.f.lblCounter.text(), QStringLiteral("1"));
    QCOMPARE(s.f.serial.written.size(), 1);
}

// Stopping only switches the timer off. The interval, both counters, the readiness, the last
// command and the lamp stay as the last tick left them. The counter reads 2 because the start sets
// 1 and the single tick adds one.
void TestPolling::stop() {
    Setup s;
    s.f.txtTimerSet.setText(QStringLiteral("250"));
    cmdOneM_Click(s.f.form);
    Timer2_Timer(s.f.form);
    // The tick above has sent a query; without this the last check would find that call instead of
    // one made by the stop.
    s.f.serial.calls.clear();
    const int16_t cmd = s.f.form.state.CmdType;
    const int lampChanges = s.f.lamp.history.size();

    cmdStopOnce_Click(s.f.form);

    QVERIFY(!s.f.Timer2.isEnabled());
    QCOMPARE(s.f.Timer2.interval(), 250);
    QCOMPARE(s.f.lblCounter.text(), QStringLiteral("2"));
    QCOMPARE(s.f.lblErrCounter.text(), QStringLiteral("1"));
    QVERIFY(s.f.form.state.CommReady);
    QCOMPARE(s.f.form.state.CmdType, cmd);
    QCOMPARE(s.f.lamp.history.size(), lampChanges);
    QVERIFY(s.f.serial.calls.isEmpty());
}

// The guiless main creates a QCoreApplication, so the fakes used here must do without real
// widgets.
QTEST_GUILESS_MAIN(TestPolling)
#include "test_polling.moc"
