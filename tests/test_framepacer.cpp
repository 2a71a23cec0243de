// The window brings the handlers' display changes to its widgets at most once a frame. What
// must hold whatever the batching: every change is readable through the controls at once,
// the widgets show the last change after the frame (never an older one), a change that
// leaves a control as it is touches nothing, and the operator's own typing is not undone.
#include "faketransport.h"
#include "framepacer.h"
#include "frmmain.h"
#include "judge.h"
#include "reception.h"
#include "sharedstate.h"
#include "ui_frmmain.h"
#include "widgetcontrols.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

namespace {

const QByteArray kRequest = QByteArray::fromHex("02 03 00 00 00 02 C4 38");

// A query reply of station 2 whose first register is value.
QByteArray replyWith(uint16_t value) {
    QByteArray body = QByteArray::fromHex("020304");
    body.append(char(value >> 8)).append(char(value & 0xFF)).append(2, char(0));
    return withCrc(body);
}

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// The real window on the in-memory serial control, a query for two registers pending.
struct Station {
    FakeTransport serial;
    FrmMain w{&serial};
    Ui::frmMain& ui = w.widgets();
    Controls& c = w.form().ui;

    Station() {
        // A port in memory needs no gap after an answer: the next request goes in the same
        // turn of the loop.
        w.line().setGuardMs(0);
        w.connectHandlers(QString());
        w.form().state.CmdType = Query;
        serial.setPortOpen(true);
    }
    // The request through the window's line and the sensor's reply handled at once, their
    // posted events delivered in this turn of the loop (no timer runs): two of them come
    // within one frame.
    void answerNow(uint16_t value) {
        const qsizetype sent = serial.written.size();
        const int events = w.form().state.RecvCount;
        w.form().MSComm1->setOutput(kRequest, {Purpose::Query, -1});
        for (int turn = 0; turn < 10 && serial.written.size() == sent; ++turn)
            QCoreApplication::sendPostedEvents();
        serial.receive(replyWith(value));
        for (int turn = 0; turn < 10 && w.form().state.RecvCount == events; ++turn)
            QCoreApplication::sendPostedEvents();
    }
    // Waits for the frame that brings what is waiting to the widgets.
    bool frameApplied() {
        if (!w.pacer().pending()) return false;
        QSignalSpy applied(&w.pacer(), &FramePacer::applied);
        return applied.wait(2000);
    }
    // Waits for the frames that bring everything waiting, the counters included.
    bool allApplied() {
        if (!w.pacer().pending()) return false;
        while (w.pacer().pending())
            if (!frameApplied()) return false;
        return true;
    }
};

} // namespace

class TestFramePacer : public QObject {
    Q_OBJECT
private slots:
    void lastReplyReachesWidgets_data();
    void lastReplyReachesWidgets();
    void oneFrameForManyChanges();
    void countsFollowOnTheirOwnBeat();
    void doneTransactionAppliesInItsTurn();
    void unchangedTextTouchesNothing();
    void backAndForthLeavesWidgetsAlone();
    void operatorTypingWins();
    void adapterGoneBeforeFrame();
    void withoutPacerAppliesAtOnce();
};

// Replies handled in one frame: the controls give each reply's text and value at once, and
// after the frame the widgets show the last one, also when it returns to what the widget
// showed before the frame (a batch that compared with the widget would keep the middle one).
void TestFramePacer::lastReplyReachesWidgets_data() {
    QTest::addColumn<QList<int>>("values");
    QTest::newRow("one reply") << QList<int>{612};
    QTest::newRow("three replies, last differs") << QList<int>{612, 613, 700};
    QTest::newRow("back to the value shown before") << QList<int>{500, 612, 500};
    QTest::newRow("same value twice") << QList<int>{612, 612};
}

void TestFramePacer::lastReplyReachesWidgets() {
    QFETCH(QList<int>, values);
    Station s;
    s.answerNow(500); // what the widgets show before the frame
    QVERIFY(s.allApplied());
    QCOMPARE(s.ui.txtValue_0->text(), QStringLiteral("500"));
    const int eventsBefore = s.ui.lblErrCounter->text().toInt();

    for (const int value : values) {
        s.answerNow(uint16_t(value));
        // The handlers' view has this reply now, before any frame.
        QCOMPARE(s.c.txtValue.at(0)->text(), QString::number(value));
        QCOMPARE(s.c.txtState->text(), receiveLogText(replyWith(uint16_t(value))));
    }
    QCOMPARE(s.c.lblErrCounter->text(), QString::number(eventsBefore + values.size()));

    const QString last = QString::number(values.last());
    QVERIFY(s.allApplied());
    QCOMPARE(s.ui.txtValue_0->text(), last);
    QCOMPARE(s.ui.txtState->toPlainText(), receiveLogText(replyWith(uint16_t(values.last()))));
    QCOMPARE(s.ui.lblErrCounter->text(), QString::number(eventsBefore + values.size()));
    QCOMPARE(s.c.lamp->front(), Lamp::Connected);
    QCOMPARE(s.ui.imgConnected->parent()->children().last(), s.ui.imgConnected);
}

// A whole poll tick's changes (request and reply) go out in one apply; the counters, which
// change with every reply, follow in a later frame of their own (four times a second), never
// before the reply they count.
void TestFramePacer::oneFrameForManyChanges() {
    Station s;
    QSignalSpy applied(&s.w.pacer(), &FramePacer::applied);
    const quint64 before = s.w.pacer().framesApplied();
    s.c.txtState->setText(QString());
    s.c.lamp->bringToFront(Lamp::Yellow);
    s.c.lblCounter->setText(QStringLiteral("1"));
    s.answerNow(431);
    s.answerNow(432);
    QVERIFY(applied.wait(2000));
    QCOMPARE(applied.size(), 1);
    QCOMPARE(s.w.pacer().framesApplied(), before + 1);
    QCOMPARE(s.ui.txtValue_0->text(), QStringLiteral("432"));
    QCOMPARE(s.ui.txtState->toPlainText(), receiveLogText(replyWith(432)));
    QVERIFY(s.ui.lblCounter->text() != QStringLiteral("1"));
    QVERIFY(s.w.pacer().pending()); // the counters wait

    QVERIFY(applied.wait(2000));
    QCOMPARE(applied.size(), 2);
    QVERIFY(!s.w.pacer().pending());
    QCOMPARE(s.ui.lblCounter->text(), QStringLiteral("1"));
    QCOMPARE(s.ui.lblErrCounter->text(), s.c.lblErrCounter->text());
}

// A count changed many times waits for its own slower beat and is applied once, with the
// frame that follows it; a plain change is not held up by it; flush() takes both at once.
void TestFramePacer::countsFollowOnTheirOwnBeat() {
    FramePacer pacer(nullptr, 5, 60);
    QStringList ran;
    QSignalSpy applied(&pacer, &FramePacer::applied);
    int countKey = 0; // only their addresses matter
    int textKey = 0;
    for (int i = 1; i <= 50; ++i)
        pacer.scheduleCount(&countKey, [&ran, i] { ran << QStringLiteral("count %1").arg(i); });
    pacer.schedule(&textKey, [&ran] { ran << QStringLiteral("text"); });
    QVERIFY(applied.wait(2000));
    QCOMPARE(ran, QStringList{QStringLiteral("text")});
    QVERIFY(applied.wait(2000));
    QCOMPARE(ran, (QStringList{QStringLiteral("text"), QStringLiteral("count 50")}));
    QVERIFY(!pacer.pending());

    pacer.scheduleCount(&countKey, [&ran] { ran << QStringLiteral("count now"); });
    pacer.flush();
    QCOMPARE(ran.last(), QStringLiteral("count now"));
    QVERIFY(!pacer.pending());

    pacer.scheduleCount(&countKey, [&ran] { ran << QStringLiteral("cancelled"); });
    pacer.cancel(&countKey);
    QVERIFY(!pacer.pending());
    QVERIFY(!applied.wait(200));
    QVERIFY(!ran.contains(QStringLiteral("cancelled")));
}

// A finished transaction brings what waits to the widgets in the same turn of the event loop
// instead of a frame later; within a frame of the last apply it waits for the frame as before.
void TestFramePacer::doneTransactionAppliesInItsTurn() {
    FramePacer pacer(nullptr, 400);
    QStringList ran;
    QSignalSpy applied(&pacer, &FramePacer::applied);
    int key = 0;
    pacer.applySoon(); // nothing waiting: nothing to do
    QCoreApplication::processEvents();
    QCOMPARE(applied.size(), 0);

    pacer.schedule(&key, [&ran] { ran << QStringLiteral("first"); });
    pacer.applySoon();
    QCoreApplication::processEvents();
    QCOMPARE(applied.size(), 1);
    QCOMPARE(ran, QStringList{QStringLiteral("first")});

    // Right after that apply: at most one apply a frame.
    pacer.schedule(&key, [&ran] { ran << QStringLiteral("second"); });
    pacer.applySoon();
    QCoreApplication::processEvents();
    QCOMPARE(applied.size(), 1);
    QVERIFY(pacer.pending());
    QVERIFY(applied.wait(2000));
    QCOMPARE(ran.last(), QStringLiteral("second"));

    // Through the window: a reply handled brings its value to the box in that turn.
    Station s;
    s.answerNow(512);
    QCoreApplication::processEvents();
    QCOMPARE(s.ui.txtValue_0->text(), QStringLiteral("512"));
}

// Setting what a control shows already schedules nothing and paints nothing.
void TestFramePacer::unchangedTextTouchesNothing() {
    Station s;
    s.w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&s.w));
    s.answerNow(415);
    QVERIFY(s.frameApplied());
    QTRY_VERIFY(!s.ui.txtValue_0->visibleRegion().isEmpty());
    // Let the frame's own repaint happen before counting.
    QCoreApplication::processEvents();
    PaintCounter value(s.ui.txtValue_0);
    PaintCounter log(s.ui.txtState->viewport());
    QSignalSpy edited(s.ui.txtValue_0, &QLineEdit::textChanged);

    s.answerNow(415); // the same reply again: same value, same log, same colour
    QCOMPARE(s.c.txtValue.at(0)->text(), QStringLiteral("415"));
    // The event counter did change: a marker that a frame comes.
    QVERIFY(s.frameApplied());
    QCoreApplication::processEvents();
    QCOMPARE(value.paints, 0);
    QCOMPARE(log.paints, 0);
    QCOMPARE(edited.size(), 0);

    // A change that does reach the widget is painted: the counter can see a paint.
    s.answerNow(416);
    QVERIFY(s.frameApplied());
    QTRY_VERIFY(value.paints > 0);
}

// A control changed and changed back within a frame: the widget is not touched at all.
void TestFramePacer::backAndForthLeavesWidgetsAlone() {
    Station s;
    s.c.lamp->bringToFront(Lamp::Connected);
    s.c.txtValue.at(1)->setTextColor(qRgb(255, 0, 0));
    s.c.lblCounter->setText(QStringLiteral("7"));
    QVERIFY(s.allApplied());
    const QObjectList order = s.ui.imgConnected->parent()->children();
    const QPalette shown = s.ui.txtValue_1->palette();

    s.c.lamp->bringToFront(Lamp::Yellow);
    QCOMPARE(s.c.lamp->front(), Lamp::Yellow);
    s.c.lamp->bringToFront(Lamp::Connected);
    s.c.txtValue.at(1)->setTextColor(qRgb(0, 0, 0));
    s.c.txtValue.at(1)->setTextColor(qRgb(255, 0, 0));
    s.c.lblCounter->setText(QStringLiteral("8"));
    s.c.lblCounter->setText(QStringLiteral("7"));
    // Something else that changes, so a frame comes.
    s.c.txtCommand->setText(QStringLiteral(" 02 03"));
    QVERIFY(s.allApplied());
    QCOMPARE(s.ui.imgConnected->parent()->children(), order); // no raise() on the way
    QCOMPARE(s.ui.txtValue_1->palette(), shown);
    QCOMPARE(s.ui.lblCounter->text(), QStringLiteral("7"));
    QCOMPARE(s.ui.txtCommand->text(), QStringLiteral(" 02 03"));
}

// A handler's change still waiting when the operator types in the same box: the typing came
// later and stays; the frame does not put the handler's text back over it.
void TestFramePacer::operatorTypingWins() {
    Station s;
    s.w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&s.w));
    s.c.txtStationID->setText(QStringLiteral("5"));
    QVERIFY(s.w.pacer().pending());
    s.ui.txtStationID->setFocus();
    s.ui.txtStationID->selectAll();
    QTest::keyClicks(s.ui.txtStationID, QStringLiteral("17"));
    QCOMPARE(s.c.txtStationID->text(), QStringLiteral("17"));
    s.c.lblCounter->setText(QStringLiteral("3")); // a frame comes for sure
    QVERIFY(s.frameApplied());
    QCOMPARE(s.ui.txtStationID->text(), QStringLiteral("17"));
    QCOMPARE(s.c.txtStationID->text(), QStringLiteral("17"));

    // Code that sets the widget itself (start-up's --poll) is newer than a waiting change too.
    s.c.txtTimerSet->setText(QStringLiteral("100"));
    s.ui.txtTimerSet->setText(QStringLiteral("50"));
    s.c.lblCounter->setText(QStringLiteral("4"));
    QVERIFY(s.frameApplied());
    QCOMPARE(s.ui.txtTimerSet->text(), QStringLiteral("50"));
}

// An adapter that goes away with a change waiting leaves nothing behind in the pacer.
void TestFramePacer::adapterGoneBeforeFrame() {
    FramePacer pacer;
    QLineEdit kept;
    QLineEdit gone;
    LineEditText keptText(&kept, &pacer);
    {
        LineEditText goneText(&gone, &pacer);
        goneText.setText(QStringLiteral("lost"));
        QVERIFY(pacer.pending());
    }
    QVERIFY(!pacer.pending()); // the only change went with its adapter
    keptText.setText(QStringLiteral("kept"));
    QSignalSpy applied(&pacer, &FramePacer::applied);
    QVERIFY(applied.wait(2000));
    QCOMPARE(kept.text(), QStringLiteral("kept"));
    QCOMPARE(gone.text(), QString());
}

// Adapters made without a pacer (other windows, tools) write through at once.
void TestFramePacer::withoutPacerAppliesAtOnce() {
    QLineEdit edit;
    QPlainTextEdit log;
    QLabel label;
    LineEditText e(&edit);
    PlainTextEditText l(&log);
    LabelText c(&label);
    e.setText(QStringLiteral("1"));
    l.setText(QStringLiteral(" 01 03"));
    c.setText(QStringLiteral("9"));
    c.setTextColor(qRgb(255, 0, 0));
    QCOMPARE(edit.text(), QStringLiteral("1"));
    QCOMPARE(log.toPlainText(), QStringLiteral(" 01 03"));
    QCOMPARE(label.text(), QStringLiteral("9"));
    QCOMPARE(label.palette().color(QPalette::WindowText).rgb(), qRgb(255, 0, 0));
}

QTEST_MAIN(TestFramePacer)
#include "test_framepacer.moc"
