// The main window around the operator's area: the area keeps its designed size and place,
// the menus are there, the status bar follows the line and every transaction, and the reply
// timeout is kept in the settings.
#include "eventwait.h"
#include "fakecontrols.h"
#include "faketransport.h"
#include "frmmain.h"
#include "judge.h"
#include "linesetup.h"
#include "mainwindow.h"
#include "reception.h"
#include "recorder.h"
#include "trafficmonitor.h"
#include "transactions.h"
#include "trendwindow.h"
#include "ui_frmmain.h"
#include "ui_trafficmonitor.h"
#include "windowshell.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Shell : SerialFirst<>, WindowShell {
    Shell() : WindowShell(&serial) { area->connectHandlers(QString()); }
    // The sensor answers the pending request with these bytes, once it is on the wire.
    void answer(const QByteArray& reply) {
        waitUntil([this] { return area->line().onWire(); }, 5000);
        serial.receive(reply);
    }
};

QStringList menuTitles(QMenuBar* bar) {
    QStringList titles;
    for (QAction* a : bar->actions())
        titles << a->text();
    return titles;
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void areaKeepsItsSizeAndPlace();
    void menus();
    void statusFollowsLineAndTraffic();
    void statusCountsRepaintInPlace();
    void summary_data();
    void summary();
    void timeoutFromSettings_data();
    void timeoutFromSettings();
    void lateGuardFromSettings_data();
    void lateGuardFromSettings();
    void replyTimeoutDialogSetsBoth();
    void lineSetupDialogKeepsEachPortsOwn();
    void lostPortBoxClosesWhenTheLineIsBack();
    void damagedSettingsFileStartsWithDefaults();
    void placeIsKeptForTheNextLaunch();
    void choicesAreKeptForTheNextLaunch();
    void damagedChoicesStartWithDefaults_data();
    void damagedChoicesStartWithDefaults();
    void languageMenu();
    void startupWorkWaitsForTheFirstPaint_data();
    void startupWorkWaitsForTheFirstPaint();
    void trendCollectsBeforeItIsMade();
    void trendKnowsWhenThePollRuns();
    void lampFollowsAClosedPort();
    void statusShowsTheMeasuresARead();
};

void TestMainWindow::areaKeepsItsSizeAndPlace() {
    Shell s;
    s.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(s.window.get()));
    QCOMPARE(s.area->size(), QSize(834, 653));
    QCOMPARE(s.area->parentWidget(), s.window.get());
    QVERIFY(!s.area->isWindow());
    // Below the menu bar, above the status bar; the controls inside keep their places.
    QCOMPARE(s.area->y(), s.window->menuBar()->geometry().bottom() + 1);
    QCOMPARE(s.window->statusBar()->y(), s.area->geometry().bottom() + 1);
    QCOMPARE(s.area->x(), 0);
    const QRect frame1 = s.area->widgets().Frame1->geometry();
    QCOMPARE(s.area->widgets().Frame1->mapTo(s.area, QPoint(0, 0)), frame1.topLeft());
    QVERIFY(!(s.window->windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(s.window->windowTitle(), s.area->windowTitle());
}

void TestMainWindow::menus() {
    Shell s;
    QCOMPARE(menuTitles(s.window->menuBar()),
             QStringList({"文件(&F)", "测量(&M)", "视图(&V)", "工具(&T)", "帮助(&H)"}));
    QMenu* file = s.window->menuBar()->actions()[0]->menu();
    // The recording first, then a separator, then 退出 last.
    QCOMPARE(file->actions().first()->text(), QStringLiteral("开始记录…"));
    QCOMPARE(file->actions().last()->text(), QStringLiteral("退出"));
    QMenu* help = s.window->menuBar()->actions().last()->menu();
    QCOMPARE(help->actions().first()->text(), QStringLiteral("关于 ppmscope"));
}

void TestMainWindow::statusFollowsLineAndTraffic() {
    Shell s;
    QVERIFY(s.window->statusText().startsWith(QStringLiteral("未打开")));
    s.serial.setPortOpen(true);
    QTRY_VERIFY(s.window->statusText().startsWith(QStringLiteral("COM1 → /dev/fake · 9600 8N1")));

    s.area->widgets().txtStationID->setText(QStringLiteral("1"));   // as start-up leaves it
    s.area->widgets().comDoOnce->click();                           // 01 03 00 00 00 02 C4 0B
    s.answer(withCrc(QByteArray::fromHex("02 03 04 01 F4 00 00"))); // from another address
    QTRY_VERIFY(s.window->statusText().contains(QStringLiteral("地址不符")));
    QVERIFY(s.window->statusText().contains(QStringLiteral("成功 0 / 错误 1 / 超时 0")));

    s.area->widgets().comDoOnce->click();
    s.answer(withCrc(QByteArray::fromHex("01 03 04 01 F4 00 00")));
    QTRY_VERIFY(s.window->statusText().contains(QStringLiteral("上次: 成功")));
    QVERIFY(s.window->statusText().contains(QStringLiteral("成功 1 / 错误 1 / 超时 0")));
    QCOMPARE(s.area->widgets().txtValue_0->text(), QStringLiteral("500"));

    s.area->line().setTimeoutMs(20);
    s.area->widgets().comDoOnce->click();
    QTRY_VERIFY(s.window->statusText().contains(QStringLiteral("成功 1 / 错误 1 / 超时 1")));
    QVERIFY(s.window->statusText().contains(QStringLiteral("上次: 无应答")));

    s.serial.setPortOpen(false);
    QTRY_VERIFY(s.window->statusText().startsWith(QStringLiteral("未打开")));
}

namespace {

// Counts the layout requests a widget receives: each lays the widget's children out again.
class LayoutRequests : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::LayoutRequest) ++count;
        return false;
    }
};

} // namespace

// While polling, the status bar's counts change four times a second. A new text of the same
// width repaints its label and lays nothing out; a wider one grows the label once, to fit.
void TestMainWindow::statusCountsRepaintInPlace() {
    Shell s;
    s.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(s.window.get()));
    auto publish = [&s](quint64 n, const QByteArray& reply) {
        s.area->feed().publish(testtx::exchange(n, testtx::Read1, reply, qint64(n) * 50000,
                                                reply.isEmpty() ? -1 : 20000));
        s.area->pacer().flush();
        QApplication::processEvents();
    };
    publish(1, testtx::OkReply1);
    QTest::qWait(50); // the first texts have been laid out
    LayoutRequests requests;
    s.window->installEventFilter(&requests);
    s.window->statusBar()->installEventFilter(&requests);

    for (quint64 n = 2; n <= 6; ++n)
        publish(n, testtx::OkReply1);
    QVERIFY(s.window->statusText().contains(QStringLiteral("成功 6 / 错误 0")));
    QCOMPARE(requests.count, 0);

    publish(7, QByteArray()); // no reply: a longer summary
    QVERIFY(s.window->statusText().contains(QStringLiteral("上次: 无应答")));
    QVERIFY(requests.count > 0);
    for (QLabel* label : s.window->statusBar()->findChildren<QLabel*>()) {
        if (label->text().isEmpty() || !label->isVisible()) continue;
        QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
    }
}

void TestMainWindow::summary_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("text");
    QTest::newRow("exception with its meaning")
        << withCrc(QByteArray::fromHex("01 83 02")) << QStringLiteral("异常应答 02 非法数据地址");
    QTest::newRow("gateway") << withCrc(QByteArray::fromHex("01 83 0B"))
                             << QStringLiteral("异常应答 0B 网关目标设备无响应");
    QTest::newRow("unlisted code")
        << withCrc(QByteArray::fromHex("01 83 09")) << QStringLiteral("异常应答 09");
    QTest::newRow("bad CRC") << QByteArray::fromHex("01 03 04 01 F4 00 00 00 00")
                             << QStringLiteral("CRC错误");
}

void TestMainWindow::summary() {
    QFETCH(QByteArray, reply);
    QFETCH(QString, text);
    Transaction t;
    t.reading = judgeReply(QByteArray::fromHex("01 03 00 00 00 02 C4 0B"), reply);
    QCOMPARE(transactionSummary(t), text); // no stamps: no time shown
    t.reading.requestSent = {1000000, 0};
    t.reading.replyReceived = {1035250, 0};
    QCOMPARE(transactionSummary(t), text + QStringLiteral(" 35.3 ms"));
}

void TestMainWindow::timeoutFromSettings_data() {
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("used");
    QTest::newRow("none") << QVariant() << 1000;
    QTest::newRow("kept") << QVariant(2500) << 2500;
    QTest::newRow("not a number") << QVariant(QStringLiteral("soon")) << 1000;
    QTest::newRow("zero") << QVariant(0) << 1000;
}

void TestMainWindow::timeoutFromSettings() {
    QFETCH(QVariant, stored);
    QFETCH(int, used);
    FakeTransport serial;
    RecordingMessageBoxes boxes;
    MemorySettings settings;
    if (stored.isValid()) settings.setValue(MainWindow::timeoutKey(), stored);
    auto* area = new FrmMain(&serial, &boxes);
    MainWindow window(area, &settings);
    QCOMPARE(area->line().timeoutMs(), used);
    // Starting stores nothing: the kept value (or its absence) is as it was.
    QCOMPARE(settings.values.value(MainWindow::timeoutKey()), stored);
    QCOMPARE(settings.values.contains(MainWindow::timeoutKey()), stored.isValid());
    window.setReplyTimeoutMs(3000);
    QCOMPARE(area->line().timeoutMs(), 3000);
    QCOMPARE(settings.value(MainWindow::timeoutKey()).toInt(), 3000);
}

void TestMainWindow::lateGuardFromSettings_data() {
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("used");
    QTest::newRow("none: one reply timeout") << QVariant() << -1;
    QTest::newRow("kept") << QVariant(2500) << 2500;
    QTest::newRow("none at all") << QVariant(0) << 0;
    QTest::newRow("below -1") << QVariant(-7) << -1;
    QTest::newRow("not a number") << QVariant(QStringLiteral("soon")) << -1;
}

void TestMainWindow::lateGuardFromSettings() {
    QFETCH(QVariant, stored);
    QFETCH(int, used);
    FakeTransport serial;
    RecordingMessageBoxes boxes;
    MemorySettings settings;
    if (stored.isValid()) settings.setValue(MainWindow::lateGuardKey(), stored);
    auto* area = new FrmMain(&serial, &boxes);
    MainWindow window(area, &settings);
    QCOMPARE(area->line().lateGuardMs(), used);
    QCOMPARE(settings.values.value(MainWindow::lateGuardKey()), stored);
    window.setLateGuardMs(400);
    QCOMPARE(area->line().lateGuardMs(), 400);
    QCOMPARE(settings.value(MainWindow::lateGuardKey()).toInt(), 400);
    window.setLateGuardMs(-1);
    QCOMPARE(area->line().lateGuardMs(), -1);
    QCOMPARE(settings.value(MainWindow::lateGuardKey()).toInt(), -1);
}

// 工具 → 应答超时…: a window of its own with the timeout and the late guard; OK applies both
// to the line and keeps both.
void TestMainWindow::replyTimeoutDialogSetsBoth() {
    Shell s;
    s.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(s.window.get()));
    QAction* ask = nullptr;
    for (QAction* a : s.window->findChildren<QAction*>())
        if (a->text() == QStringLiteral("应答超时…")) ask = a;
    QVERIFY(ask);
    ask->trigger();
    QDialog* dialog = nullptr;
    QTRY_VERIFY((dialog = s.window->findChild<QDialog*>()) != nullptr);
    QVERIFY(dialog->isWindow());
    auto* timeout = dialog->findChild<QSpinBox*>(QStringLiteral("replyTimeoutMs"));
    auto* guard = dialog->findChild<QSpinBox*>(QStringLiteral("lateGuardMs"));
    QVERIFY(timeout && guard);
    QCOMPARE(timeout->value(), 1000);
    QCOMPARE(guard->value(), -1);
    QCOMPARE(guard->text(), QStringLiteral("同应答超时")); // -1 reads as what it means
    // The allowed values are in sight; a value outside them holds OK back until corrected.
    auto* range = dialog->findChild<QLabel*>(QStringLiteral("allowedRange"));
    QVERIFY(range && range->isVisible());
    QVERIFY2(range->text().contains(QStringLiteral("10–600000 ms")) &&
                 range->text().contains(QStringLiteral("0–600000 ms")) &&
                 range->text().contains(QStringLiteral("同应答超时")),
             qPrintable(range->text()));
    QPushButton* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    QVERIFY(ok->isEnabled());
    timeout->selectAll();
    QTest::keyClicks(timeout, QStringLiteral("5"));
    QCOMPARE(timeout->text(), QStringLiteral("5"));
    QVERIFY(!ok->isEnabled());
    QVERIFY(range->styleSheet().contains(QStringLiteral("color")));
    QTest::keyClicks(timeout, QStringLiteral("0"));
    QVERIFY(ok->isEnabled());
    QVERIFY(range->styleSheet().isEmpty());
    timeout->setValue(1500);
    guard->setValue(300);
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    QCOMPARE(s.area->line().timeoutMs(), 1500);
    QCOMPARE(s.area->line().lateGuardMs(), 300);
    QCOMPARE(s.settings.value(MainWindow::timeoutKey()).toInt(), 1500);
    QCOMPARE(s.settings.value(MainWindow::lateGuardKey()).toInt(), 300);
    QCOMPARE(s.area->size(), QSize(834, 653));

    // Cancel changes nothing.
    ask->trigger();
    QTRY_VERIFY((dialog = s.window->findChild<QDialog*>()) != nullptr && dialog->isVisible());
    QCOMPARE(dialog->findChild<QSpinBox*>(QStringLiteral("lateGuardMs"))->value(), 300);
    dialog->findChild<QSpinBox*>(QStringLiteral("lateGuardMs"))->setValue(-1);
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    QCOMPARE(s.area->line().lateGuardMs(), 300);
}

// 工具 → 串口参数…: framing, echo, direction control and gap of the port in use; OK puts them on
// the line and keeps them for that port; a port that opens gets its own.
void TestMainWindow::lineSetupDialogKeepsEachPortsOwn() {
    Shell s;
    s.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(s.window.get()));
    const QString key = s.window->portKey();
    QVERIFY(!key.isEmpty());
    QAction* ask = nullptr;
    for (QAction* a : s.window->findChildren<QAction*>())
        if (a->text() == QStringLiteral("串口参数…")) ask = a;
    QVERIFY(ask);
    ask->trigger();
    QDialog* dialog = nullptr;
    QTRY_VERIFY((dialog = s.window->findChild<QDialog*>()) != nullptr);
    QVERIFY(dialog->isWindow());
    QVERIFY(dialog->windowTitle().contains(key));
    auto* framing = dialog->findChild<QComboBox*>(QStringLiteral("framing"));
    auto* echo = dialog->findChild<QComboBox*>(QStringLiteral("echo"));
    auto* mode = dialog->findChild<QComboBox*>(QStringLiteral("rs485Mode"));
    auto* before = dialog->findChild<QSpinBox*>(QStringLiteral("rs485BeforeMs"));
    auto* gap = dialog->findChild<QSpinBox*>(QStringLiteral("gapMs"));
    QVERIFY(framing && echo && mode && before && gap);
    QCOMPARE(framing->currentText(), QStringLiteral("8N1"));
    QCOMPARE(echo->currentData().toString(), QStringLiteral("auto"));
    QCOMPARE(mode->currentData().toString(), QStringLiteral("off"));
    QVERIFY(!before->isEnabled()); // delays mean nothing without direction control
    QCOMPARE(gap->text(), QStringLiteral("3.5 字符")); // -1 reads as what it means
    framing->setCurrentIndex(framing->findText(QStringLiteral("8N2")));
    echo->setCurrentIndex(echo->findData(QStringLiteral("off")));
    gap->setValue(40);
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();

    QCOMPARE(s.serial.settings(), QStringLiteral("9600,N,8,2"));
    QCOMPARE(s.area->line().guardMs(), 40);
    QCOMPARE(s.area->line().echo(), LineEcho::Off);
    LineSetup chosen;
    chosen.framing = *parseLineFraming("8N2");
    chosen.echo = LineEcho::Off;
    chosen.gapMs = 40;
    QCOMPARE(loadLineSetup(s.settings, key), chosen);
    QCOMPARE(s.area->size(), QSize(834, 653));

    // The dialog shows what is in effect; Cancel changes nothing.
    ask->trigger();
    QTRY_VERIFY((dialog = s.window->findChild<QDialog*>()) != nullptr && dialog->isVisible());
    QCOMPARE(dialog->findChild<QComboBox*>(QStringLiteral("framing"))->currentText(),
             QStringLiteral("8N2"));
    dialog->findChild<QSpinBox*>(QStringLiteral("gapMs"))->setValue(-1);
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    QCOMPARE(s.area->line().guardMs(), 40);

    // Another port opens with its own settings (none kept: the defaults), and this one's
    // come back when it opens again.
    s.serial.setPortOpen(false);
    const int here = key.mid(3).toInt();
    QVERIFY(s.serial.setTarget(QStringLiteral("COM%1").arg(here + 1)));
    QVERIFY(s.serial.setPortOpen(true));
    QCOMPARE(s.serial.settings(), QStringLiteral("9600,N,8,1"));
    QCOMPARE(s.area->line().guardMs(), -1);
    QCOMPARE(s.window->lineSetup(), LineSetup{});
    s.serial.setPortOpen(false);
    QVERIFY(s.serial.setTarget(QStringLiteral("COM%1").arg(here)));
    QVERIFY(s.serial.setPortOpen(true));
    QCOMPARE(s.serial.settings(), QStringLiteral("9600,N,8,2"));
    QCOMPARE(s.area->line().guardMs(), 40);
}

// The box that said the port could not be used (the adapter pulled out) closes when the port
// is back; a box about something else stays.
void TestMainWindow::lostPortBoxClosesWhenTheLineIsBack() {
    Shell s; // its port closed
    s.area->widgets().comDoOnce->click();
    QCOMPARE(s.boxes.messages.size(), 1);
    const QString lost = s.boxes.messages.last().text;
    QVERIFY2(lost.startsWith(QStringLiteral("打开串口出错，请确定串口是否已被占用")),
             qPrintable(lost));
    s.boxes.open = true; // the operator has not closed it yet
    QVERIFY(s.serial.setPortOpen(true));
    s.area->lineBack();
    QVERIFY(!s.boxes.open);
    QVERIFY(s.area->form().state.CommReady);

    s.boxes.messages.append({QStringLiteral("串口设置保存成功"), MsgIcon::None, QString()});
    s.boxes.open = true;
    s.area->lineBack();
    QVERIFY(s.boxes.open);
}

void TestMainWindow::damagedSettingsFileStartsWithDefaults() {
    QTemporaryDir dir;
    const QString path = dir.filePath(FileSettings::fileName());
    {
        FileSettings good(path);
        QVERIFY(good.usable());
        good.setValue(MainWindow::timeoutKey(), 1500);
    }
    QCOMPARE(FileSettings(path).intValue(MainWindow::timeoutKey(), 1000, 1, 600000), 1500);

    QFile::setPermissions(path, QFileDevice::WriteOwner); // unreadable (the tests run as root:
    if (QFile(path).open(QIODevice::ReadOnly)) {          // root reads it anyway)
        QFile::remove(path);
        QVERIFY(QFile(path).open(QIODevice::WriteOnly)); // then a file that is no INI at all
    }
    QFile damaged(path);
    QVERIFY(damaged.open(QIODevice::Append));
    damaged.write("\n[link\nreplyTimeoutMs=\"unterminated\n\x01\x02\xff");
    damaged.close();
    FileSettings settings(path);
    QCOMPARE(settings.intValue(MainWindow::timeoutKey(), 1000, 1, 600000), 1000);
}

// Closed at one place, the window opens there next time; the first launch is centred.
void TestMainWindow::placeIsKeptForTheNextLaunch() {
    FakeTransport serial;
    RecordingMessageBoxes boxes;
    MemorySettings settings;
    QPoint centred;
    {
        auto* area = new FrmMain(&serial, &boxes);
        MainWindow first(area, &settings);
        first.show();
        QVERIFY(QTest::qWaitForWindowExposed(&first));
        centred = first.pos();
        first.move(centred + QPoint(-37, 23));
        QTRY_COMPARE(first.pos(), centred + QPoint(-37, 23));
        first.close();
    }
    QVERIFY(!settings.value(QStringLiteral("window/main")).toByteArray().isEmpty());

    auto* area = new FrmMain(&serial, &boxes);
    MainWindow next(area, &settings);
    next.show();
    QVERIFY(QTest::qWaitForWindowExposed(&next));
    // The offscreen screen is narrower than the window: restoring may nudge it a pixel or two
    // to keep it on the screen, but not back to the middle.
    const QPoint kept = centred + QPoint(-37, 23);
    QVERIFY2((next.pos() - kept).manhattanLength() <= 4,
             qPrintable(QStringLiteral("%1,%2").arg(next.pos().x()).arg(next.pos().y())));
    QCOMPARE(area->size(), QSize(834, 653));

    settings.setValue(QStringLiteral("window/main"), QByteArray("not a geometry"));
    auto* third = new FrmMain(&serial, &boxes);
    MainWindow damaged(third, &settings);
    damaged.show();
    QVERIFY(QTest::qWaitForWindowExposed(&damaged));
    QCOMPARE(damaged.pos(), centred);
}

namespace {

// The main window on a settings file, as the program starts it.
struct Launch {
    explicit Launch(const QString& path) : settings(path) {
        area = new FrmMain(&serial, &boxes);
        window = std::make_unique<MainWindow>(area, &settings);
    }
    QCheckBox* seriesBox(const QString& name) const {
        for (QCheckBox* box : window->trend().findChildren<QCheckBox*>())
            if (box->text() == name) return box;
        return nullptr;
    }
    FakeTransport serial;
    RecordingMessageBoxes boxes;
    FileSettings settings;
    FrmMain* area = nullptr;
    std::unique_ptr<MainWindow> window;
};

} // namespace

// What the operator chose in one run is there in the next: the reply timeout, the language,
// the recording folder, the monitor's follow, filters and ring size, the trend's span and
// series. All in the one file.
void TestMainWindow::choicesAreKeptForTheNextLaunch() {
    QTemporaryDir dir;
    const QString path = dir.filePath(FileSettings::fileName());
    const QString records = dir.filePath(QStringLiteral("records"));
    QVERIFY(QDir().mkpath(records));
    {
        Launch first(path);
        first.window->setReplyTimeoutMs(2500);
        first.window->chooseLanguage(UiLanguage::English);
        QString error;
        QVERIFY2(first.window->startRecording(records, &error), qPrintable(error));
        first.window->stopRecording();

        Ui::TrafficMonitor& m = first.window->monitor()->ui();
        QVERIFY(m.btnFollow->isChecked());
        m.btnFollow->click();
        m.chkFaults->click();
        m.spnAddress->setValue(7);
        m.txtHex->setText(QStringLiteral("01 03"));
        m.spnCapacity->setValue(5000);
        emit m.spnCapacity->editingFinished();
        QCOMPARE(first.window->frames().capacity(), 5000);

        TrendWindow& trend = first.window->trend();
        QComboBox* spans = trend.findChild<QComboBox*>();
        QVERIFY(spans);
        spans->setCurrentIndex(3);
        emit spans->activated(3); // as the operator picks "24 小时"
        QVERIFY(first.seriesBox(QStringLiteral("温度")));
        first.seriesBox(QStringLiteral("温度"))->click();
        QVERIFY(trend.seriesShown(TrendTemperature));
    }

    Launch next(path);
    QVERIFY(next.settings.usable());
    QCOMPARE(next.area->line().timeoutMs(), 2500);
    QCOMPARE(chosenLanguage(std::nullopt, &next.settings), UiLanguage::English);
    QCOMPARE(chosenLanguage(UiLanguage::Chinese, &next.settings), UiLanguage::Chinese);
    QCOMPARE(next.settings.value(QStringLiteral("record/folder")).toString(), records);
    // The ring keeps its size from the start, before the monitor is opened.
    QCOMPARE(next.window->frames().capacity(), 5000);
    Ui::TrafficMonitor& m = next.window->monitor()->ui();
    QVERIFY(!m.btnFollow->isChecked());
    QVERIFY(m.chkFaults->isChecked());
    QCOMPARE(m.spnAddress->value(), 7);
    QCOMPARE(m.txtHex->text(), QStringLiteral("01 03"));
    QCOMPARE(m.spnCapacity->value(), 5000);
    QCOMPARE(next.window->trend().span(), 3);
    QVERIFY(next.window->trend().seriesShown(TrendCo2));
    QVERIFY(next.window->trend().seriesShown(TrendTemperature));
    QVERIFY(!next.window->trend().seriesShown(TrendHumidity));
}

void TestMainWindow::damagedChoicesStartWithDefaults_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("no INI at all")
        << QByteArray("\x01\x02\xff[link\nreplyTimeoutMs=\"unterminated\n");
    QTest::newRow("values out of range")
        << QByteArray("[link]\nreplyTimeoutMs=-4\n[monitor]\ncapacity=5\naddress=999\n"
                      "[trend]\nspan=42\n[ui]\nlanguage=klingon\n");
    QTest::newRow("values of the wrong kind")
        << QByteArray("[link]\nreplyTimeoutMs=soon\n[monitor]\ncapacity=many\naddress=x\n"
                      "[trend]\nspan=long\n[ui]\nlanguage=@Variant(\\0\\0\\0\\x7f)\n");
    QTest::newRow("empty") << QByteArray();
}

// A damaged or unreadable file never stops the start: every choice starts as designed.
void TestMainWindow::damagedChoicesStartWithDefaults() {
    QFETCH(QByteArray, file);
    QTemporaryDir dir;
    const QString path = dir.filePath(FileSettings::fileName());
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(file);
    out.close();

    Launch launch(path);
    QCOMPARE(launch.area->line().timeoutMs(), int(Line::DefaultTimeoutMs));
    QCOMPARE(chosenLanguage(std::nullopt, &launch.settings), UiLanguage::Chinese);
    QCOMPARE(launch.window->frames().capacity(), FrameRing::DefaultCapacity);
    Ui::TrafficMonitor& m = launch.window->monitor()->ui();
    QVERIFY(m.btnFollow->isChecked());
    QVERIFY(!m.chkFaults->isChecked());
    QCOMPARE(m.spnAddress->value(), -1);
    QCOMPARE(launch.window->trend().span(), 1);
    QVERIFY(launch.window->trend().seriesShown(TrendCo2));
    QVERIFY(!launch.window->trend().seriesShown(TrendTemperature));
}

// 帮助 → Language (语言): both languages by their own names, the current one ticked; a choice
// is kept and takes effect at the next start, which the operator is told.
void TestMainWindow::languageMenu() {
    Shell s;
    QMenu* language = s.window->languageMenu();
    QVERIFY(language);
    QCOMPARE(language->title(), QStringLiteral("Language (语言)"));
    QStringList names;
    for (QAction* a : language->actions())
        names << a->text() + (a->isChecked() ? QStringLiteral(" ✓") : QString());
    QCOMPARE(names, QStringList({QStringLiteral("中文 ✓"), QStringLiteral("English")}));

    language->actions().at(1)->trigger();
    QCOMPARE(s.settings.value(languageKey()).toString(), QStringLiteral("en"));
    // Confirmed in the language chosen, then in the one the windows speak now.
    QCOMPARE(s.window->notices(),
             QStringList(
                 {QStringLiteral("The windows will be in English from the next start of "
                                 "ppmscope.\n下次启动 ppmscope 时，窗口将使用英文 (English)。")}));
    QVERIFY(language->actions().at(1)->isChecked());
    // Nothing went wrong: the box informs, it does not warn.
    const QList<QMessageBox*> boxes = s.window->findChildren<QMessageBox*>();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first()->icon(), QMessageBox::Information);
    // Back to the language of this run: kept, and nothing to tell.
    language->actions().at(0)->trigger();
    QCOMPARE(s.settings.value(languageKey()).toString(), QStringLiteral("zh"));
    QCOMPARE(s.window->notices().size(), 1);
}

void TestMainWindow::startupWorkWaitsForTheFirstPaint_data() {
    QTest::addColumn<bool>("onScreen");
    QTest::newRow("painted") << true;
    // Shown but never painted (as a window that is never exposed): the work waits a second.
    QTest::newRow("never painted") << false;
}

// What the first screen does not need (the trend window, the window icon, work handed in)
// comes after the window's first paint; handed in later, work runs at once.
void TestMainWindow::startupWorkWaitsForTheFirstPaint() {
    QFETCH(bool, onScreen);
    Shell s;
    struct PaintCount : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++paints;
            return false;
        }
    } count;
    s.window->installEventFilter(&count);
    int paintsBeforeWork = -1;
    s.window->afterFirstPaint([&] { paintsBeforeWork = count.paints; });
    QCoreApplication::processEvents();
    QCOMPARE(paintsBeforeWork, -1);
    QVERIFY(!s.window->findChild<TrendWindow*>());
    QVERIFY(s.window->windowIcon().isNull());

    s.window->setUpdatesEnabled(onScreen);
    s.window->show();
    QTRY_VERIFY_WITH_TIMEOUT(paintsBeforeWork >= 0, 5000);
    QCOMPARE(paintsBeforeWork > 0, onScreen);
    QVERIFY(s.window->findChild<TrendWindow*>());
    QCOMPARE(s.window->windowIcon().availableSizes(), s.area->windowIcon().availableSizes());
    QCOMPARE(s.window->windowIcon().pixmap(240).size(), QSize(240, 240));

    bool ranAtOnce = false;
    s.window->afterFirstPaint([&] { ranAtOnce = true; });
    QVERIFY(ranAtOnce);
}

// A transaction that finishes before the trend window is made makes it, and is in it; the next
// one reaches it once only.
void TestMainWindow::trendCollectsBeforeItIsMade() {
    Shell s;
    QVERIFY(!s.window->findChild<TrendWindow*>());
    s.area->feed().publish(testtx::exchange(1, testtx::Read1, testtx::OkReply1, 1000000, 20000));
    auto* trend = s.window->findChild<TrendWindow*>();
    QVERIFY(trend);
    QCOMPARE(&s.window->trend(), trend);
    QCOMPARE(trend->history().readings(), 1);
    s.area->feed().publish(testtx::exchange(2, testtx::Read1, testtx::OkReply1, 2000000, 20000));
    QCOMPARE(trend->history().readings(), 2);
}

// 循环 and 停止 tell the trend where the operator's series is a polled line.
void TestMainWindow::trendKnowsWhenThePollRuns() {
    Shell s;
    s.serial.setPortOpen(true);
    TrendWindow& trend = s.window->trend();
    const auto intervalNow = [&trend] {
        return trend.model().pollIntervalAt(Origin::Operator, WireTime::now());
    };
    QCOMPARE(intervalNow(), 0.0);
    s.area->widgets().txtTimerSet->setText(QStringLiteral("250"));
    s.area->widgets().cmdOneM->click();
    QCOMPARE(intervalNow(), 0.25);
    s.area->widgets().cmdStopOnce->click();
    QCOMPARE(intervalNow(), 0.0);
}

// The lamp never stays green beside the status bar's 未打开.
void TestMainWindow::lampFollowsAClosedPort() {
    Shell s;
    s.serial.setPortOpen(true);
    QTRY_VERIFY(s.window->statusText().startsWith(QStringLiteral("COM1")));
    s.area->form().ui.lamp->bringToFront(Lamp::Connected);
    s.serial.setPortOpen(false);
    QTRY_VERIFY(s.window->statusText().startsWith(QStringLiteral("未打开")));
    QCOMPARE(s.area->form().ui.lamp->front(), Lamp::NotConnected);
}

// A read of seven registers brings temperature, humidity and pressure: the status bar says
// them; a read of two does not make them up.
void TestMainWindow::statusShowsTheMeasuresARead() {
    Shell s;
    const QByteArray reply7 = withCrc(QByteArray::fromHex("01030E"
                                                          "0262"
                                                          "0000"
                                                          "0866"
                                                          "0000"
                                                          "B0F4"
                                                          "0000"
                                                          "2794"));
    s.area->feed().publish(testtx::exchange(1, testtx::Read7, reply7, 1000000, 20000));
    QTRY_VERIFY2(
        s.window->statusText().contains(QStringLiteral("21.50 °C · 45.300 %RH · 101.32 kPa")),
        qPrintable(s.window->statusText()));
    s.area->feed().publish(testtx::exchange(2, testtx::Read1, testtx::OkReply1, 2000000, 20000));
    QTRY_VERIFY(!s.window->statusText().contains(QStringLiteral("°C")));
}

QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
