// The main window around the operator's area: the operator's area keeps its size, and the
// recording, the stability verdict and the trend window live in the menus and the status bar.
#include "fakecontrols.h"
#include "faketransport.h"
#include "frmmain.h"
#include "mainwindow.h"
#include "recorder.h"
#include "trendwindow.h"

#include <QAction>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The operator's query answered at `monoUs`.
Transaction co2At(qint64 monoUs, uint16_t ppm) {
    Transaction t;
    t.origin = Origin::Operator;
    t.request = QByteArray::fromHex("010300000002C40B");
    t.reading.kind = RequestKind::Read;
    t.reading.verdict = Verdict::Ok;
    t.reading.address = 1;
    t.reading.function = 3;
    t.reading.registers = {ppm, 0};
    t.reading.requestSent = {monoUs - 10000, 1700000000000000 + monoUs - 10000};
    t.reading.replyReceived = {monoUs, 1700000000000000 + monoUs};
    return t;
}

QAction* action(QMenuBar* bar, const QString& menu, const QString& text) {
    for (QAction* m : bar->actions())
        if (m->text() == menu && m->menu())
            for (QAction* a : m->menu()->actions())
                if (a->text() == text) return a;
    return nullptr;
}

} // namespace

class TestMainViews : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void areaKeepsItsSize();
    void recordingInTheStatusBar();
    void stabilityWhilePolling();
    void trendFromTheViewMenu();

private:
    std::unique_ptr<FakeTransport> serial;
    RecordingMessageBoxes boxes;
    MemorySettings settings;
    FrmMain* area = nullptr;
    std::unique_ptr<MainWindow> window;
};

void TestMainViews::init() {
    serial = std::make_unique<FakeTransport>();
    area = new FrmMain(serial.get(), &boxes);
    window = std::make_unique<MainWindow>(area, &settings);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void TestMainViews::cleanup() {
    window.reset();
    serial.reset();
}

void TestMainViews::areaKeepsItsSize() {
    QCOMPARE(area->size(), QSize(834, 653));
    window->recorder().setPort(QStringLiteral("COM1"));
    QTemporaryDir dir;
    QVERIFY(window->startRecording(dir.path(), nullptr));
    area->timer2().start(100000);
    QTest::qWait(1100); // the status bar's second tick, with every part shown
    QCOMPARE(area->size(), QSize(834, 653));
    area->timer2().stop();
}

void TestMainViews::recordingInTheStatusBar() {
    QAction* start =
        action(window->menuBar(), QStringLiteral("文件(&F)"), QStringLiteral("开始记录…"));
    QAction* stop =
        action(window->menuBar(), QStringLiteral("文件(&F)"), QStringLiteral("停止记录"));
    QVERIFY(start && stop);
    QVERIFY(start->isEnabled());
    QVERIFY(!stop->isEnabled());
    QVERIFY(!window->statusText().contains(QStringLiteral("记录中")));

    QTemporaryDir dir;
    QString error;
    QVERIFY2(window->startRecording(dir.path(), &error), qPrintable(error));
    const QString name = QFileInfo(window->recorder().path()).fileName();
    QVERIFY(window->statusText().contains(QStringLiteral("● 记录中 ") + name));
    QVERIFY(!start->isEnabled());
    QVERIFY(stop->isEnabled());
    area->feed().publish(co2At(1000000, 612)); // the window's transactions are recorded
    QCOMPARE(window->recorder().rows(), 1);
    stop->trigger();
    QVERIFY(!window->recorder().recording());
    QVERIFY(!window->statusText().contains(QStringLiteral("记录中")));

    // A folder it cannot write to: a notice, not a modal box, and no recording.
    QVERIFY(!window->startRecording(QStringLiteral("/proc"), &error));
    QVERIFY(error.contains(QStringLiteral("/proc")));
    QVERIFY(boxes.messages.isEmpty());
}

void TestMainViews::stabilityWhilePolling() {
    // Six minutes of a flat 600 ppm, ending now.
    const qint64 now = WireTime::now().monoUs;
    for (int s = 360; s >= 0; --s)
        area->feed().publish(co2At(now - qint64(s) * 1000000, 600));
    QVERIFY(window->stabilityNow().stable);
    QTest::qWait(1100);
    QVERIFY(!window->statusText().contains(QStringLiteral("稳定"))); // not polling
    area->timer2().start(100000);
    QTRY_VERIFY_WITH_TIMEOUT(window->statusText().contains(QStringLiteral("| 稳定 |")), 2000);
    // The operator's limits: a 0.5-minute window holds too little of the data here.
    window->setStabilityLimits({30, 20, 2});
    QCOMPARE(settings.value(QStringLiteral("stability/windowSec")).toDouble(), 30.0);
    area->feed().publish(co2At(WireTime::now().monoUs, 700)); // a jump of 100 ppm
    QTRY_VERIFY_WITH_TIMEOUT(window->statusText().contains(QStringLiteral("| 未稳定 |")), 2000);
    area->timer2().stop();
    QTRY_VERIFY_WITH_TIMEOUT(!window->statusText().contains(QStringLiteral("稳定")), 2000);
}

void TestMainViews::trendFromTheViewMenu() {
    QAction* trend =
        action(window->menuBar(), QStringLiteral("视图(&V)"), QStringLiteral("趋势图"));
    QVERIFY(trend);
    QCOMPARE(trend->shortcut(), QKeySequence(QStringLiteral("Ctrl+T")));
    area->feed().publish(co2At(2000000, 640));
    QCOMPARE(window->trend().history().readings(), 1); // collected before it was opened
    QVERIFY(!window->trend().isVisible());
    trend->trigger();
    QVERIFY(window->trend().isVisible());
    QVERIFY(!window->trend().isModal());
    QCOMPARE(area->size(), QSize(834, 653));
}

QTEST_MAIN(TestMainViews)
#include "test_mainviews.moc"
