// The program from the keyboard: F10 and each menu's access key (Alt+letter, underlined in its
// title in either language) open that menu; every
// shortcut of the menus reaches its action from the main window and from each tool window; 接收命令
// and 发送命令 take no typing and Tab leaves them; the focus ring follows the focus.
#include "addressassignwindow.h"
#include "busscanwindow.h"
#include "calibrationwindow.h"
#include "keyboard.h"
#include "language.h"
#include "multisensorwindow.h"
#include "trafficmonitor.h"
#include "trendwindow.h"
#include "ui_frmmain.h"
#include "windowshell.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

namespace {

struct Shell : SerialFirst<>, WindowShell {
    Shell() : WindowShell(&serial) {
        window->show();
        activate(window.get());
    }
    static void activate(QWidget* w) {
        w->show();
        w->raise();
        w->activateWindow();
        QApplication::setActiveWindow(w);
        QVERIFY(QTest::qWaitForWindowActive(w));
    }
    QMenu* menu(int index) const { return window->menuBar()->actions().at(index)->menu(); }
};

// Whatever a shortcut left open (a box, a popup) is closed, so the next key goes where meant.
void closeOpenPopupsAndBoxes() {
    for (int i = 0; i < 5; ++i) {
        QWidget* top = QApplication::activePopupWidget();
        if (!top) top = QApplication::activeModalWidget();
        if (!top) return;
        top->close();
        QCoreApplication::processEvents();
    }
}

QList<QAction*> shortcutActions(QMenuBar* bar) {
    QList<QAction*> actions;
    for (QAction* menu : bar->actions())
        if (menu->menu())
            for (QAction* a : menu->menu()->actions())
                if (!a->shortcut().isEmpty()) actions << a;
    return actions;
}

} // namespace

class TestKeyboard : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { closeOpenPopupsAndBoxes(); }
    void accessKeys();
    void menuTitlesShowTheirAccessKey_data();
    void menuTitlesShowTheirAccessKey();
    void f10AndMnemonicsOpenTheirMenu_data();
    void f10AndMnemonicsOpenTheirMenu();
    void shortcutsFromEveryWindow_data();
    void shortcutsFromEveryWindow();
    void shortcutsAreListedForHelp();
    void commandBoxesAreReadOnlyAndTabLeavesThem();
    void focusRingFollowsTheFocus();
};

void TestKeyboard::accessKeys() {
    QCOMPARE(accessKeyOf(QStringLiteral("文件(&F)")), QKeySequence(QStringLiteral("Alt+F")));
    QCOMPARE(accessKeyOf(QStringLiteral("&File")), QKeySequence(QStringLiteral("Alt+F")));
    QCOMPARE(accessKeyOf(QStringLiteral("Too&ls")), QKeySequence(QStringLiteral("Alt+L")));
    QCOMPARE(accessKeyOf(QStringLiteral("其他")), QKeySequence());
    QCOMPARE(plainMenuTitle(QStringLiteral("文件(&F)")), QStringLiteral("文件"));
    QCOMPARE(plainMenuTitle(QStringLiteral("&File")), QStringLiteral("File"));
    QCOMPARE(plainMenuTitle(QStringLiteral("其他")), QStringLiteral("其他"));
}

void TestKeyboard::menuTitlesShowTheirAccessKey_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<QStringList>("titles");
    QTest::newRow("zh") << int(UiLanguage::Chinese)
                        << QStringList(
                               {"文件(&F)", "测量(&M)", "视图(&V)", "工具(&T)", "帮助(&H)"});
    QTest::newRow("en") << int(UiLanguage::English)
                        << QStringList({"&File", "&Measure", "&View", "&Tools", "&Help"});
}

// Each title carries its letter, underlined by the menu bar, the same letter in both languages
// (what the keys list and the README name), no two menus alike.
void TestKeyboard::menuTitlesShowTheirAccessKey() {
    QFETCH(int, language);
    QFETCH(QStringList, titles);
    QVERIFY(applyLanguage(UiLanguage(language)));
    const auto chineseAgain = qScopeGuard([] { applyLanguage(UiLanguage::Chinese); });
    Shell s;
    QStringList shown;
    QSet<QString> keys;
    for (QAction* menu : s.window->menuBar()->actions()) {
        shown << menu->text();
        keys << accessKeyOf(menu->text()).toString();
    }
    QCOMPARE(shown, titles);
    QCOMPARE(keys, QSet<QString>({"Alt+F", "Alt+M", "Alt+V", "Alt+T", "Alt+H"}));
    // The keys list names each menu without the marker.
    const QString list = s.window->keysText();
    for (const QString& title : titles)
        QVERIFY2(list.contains(plainMenuTitle(title) + QLatin1Char(' ')), qPrintable(list));
    for (const QString& line : list.split(QLatin1Char('\n')))
        QVERIFY2(!line.section(QLatin1Char('\t'), 0, 0).contains(QLatin1Char('&')),
                 qPrintable(line));
}

void TestKeyboard::f10AndMnemonicsOpenTheirMenu_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("menu"); // index in the bar
    QTest::newRow("F10") << int(Qt::Key_F10) << int(Qt::NoModifier) << 0;
    QTest::newRow("Alt+F 文件") << int(Qt::Key_F) << int(Qt::AltModifier) << 0;
    QTest::newRow("Alt+M 测量") << int(Qt::Key_M) << int(Qt::AltModifier) << 1;
    QTest::newRow("Alt+V 视图") << int(Qt::Key_V) << int(Qt::AltModifier) << 2;
    QTest::newRow("Alt+T 工具") << int(Qt::Key_T) << int(Qt::AltModifier) << 3;
    QTest::newRow("Alt+H 帮助") << int(Qt::Key_H) << int(Qt::AltModifier) << 4;
}

void TestKeyboard::f10AndMnemonicsOpenTheirMenu() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, menu);
    Shell s;
    QMenu* wanted = s.menu(menu);
    QVERIFY(!wanted->isVisible());
    // From the operator's area, with the focus where the window starts it.
    QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : s.window.get();
    QTest::keyClick(focus, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTRY_VERIFY(wanted->isVisible());
    // Escape closes it again.
    QTest::keyClick(wanted, Qt::Key_Escape);
    QTRY_VERIFY(!wanted->isVisible());
}

void TestKeyboard::shortcutsFromEveryWindow_data() {
    QTest::addColumn<QString>("window");
    for (const char* w : {"main", "monitor", "trend", "multi", "scan", "assign", "calibration"})
        QTest::newRow(w) << QString::fromLatin1(w);
}

void TestKeyboard::shortcutsFromEveryWindow() {
    QFETCH(QString, window);
    Shell s;
    MainWindow* m = s.window.get();
    QWidget* from = m;
    if (window == "monitor") from = m->monitor();
    if (window == "trend") from = &m->trend();
    if (window == "multi") from = m->multiSensor();
    if (window == "scan") from = m->busScanWindow();
    if (window == "assign") from = m->addressWindow();
    if (window == "calibration") from = m->calibrationWindow();
    QVERIFY(from);

    const QList<QAction*> actions = shortcutActions(m->menuBar());
    QVERIFY(actions.size() >= 11); // 退出, 单次 循环 停止, six tool windows, the keys
    for (QAction* action : actions) {
        if (action->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_Q)) continue; // ends the test
        Shell::activate(from);
        // The key goes where the window's focus is (a line edit, a table, a button).
        QWidget* target = from->focusWidget() ? from->focusWidget() : from;
        QSignalSpy triggered(action, &QAction::triggered);
        QTest::keySequence(target, action->shortcut());
        QVERIFY2(triggered.size() == 1,
                 qPrintable(action->text() + QStringLiteral(" from ") + window +
                            QStringLiteral(" at ") + target->metaObject()->className()));
        closeOpenPopupsAndBoxes();
    }
    // 退出 works from here too, and only closes the main window.
    QAction* quit = nullptr;
    for (QAction* action : actions)
        if (action->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_Q)) quit = action;
    QVERIFY(quit);
    Shell::activate(from);
    QSignalSpy quitting(quit, &QAction::triggered);
    QTest::keySequence(from->focusWidget() ? from->focusWidget() : from, quit->shortcut());
    QCOMPARE(quitting.size(), 1);
}

void TestKeyboard::shortcutsAreListedForHelp() {
    Shell s;
    const QString keys = s.window->keysText();
    for (QAction* action : shortcutActions(s.window->menuBar())) {
        const QString key = action->shortcut().toString(QKeySequence::NativeText);
        QVERIFY2(keys.contains(QLatin1Char('\t') + key), qPrintable(key));
    }
    // The operator's three buttons by their names, with their keys.
    QVERIFY2(keys.contains(QStringLiteral("单次\tF5")), qPrintable(keys));
    QVERIFY2(keys.contains(QStringLiteral("循环\tF6")), qPrintable(keys));
    QVERIFY2(keys.contains(QStringLiteral("停止\tF7")), qPrintable(keys));
    QVERIFY(keys.contains(QStringLiteral("\tF10")));
    QVERIFY2(keys.contains(QStringLiteral("文件 菜单\tAlt+F")), qPrintable(keys));
    // And the menu shows each key beside its entry.
    QMenu* measure = s.menu(1);
    QCOMPARE(measure->actions().at(0)->shortcut(), QKeySequence(Qt::Key_F5));
}

void TestKeyboard::commandBoxesAreReadOnlyAndTabLeavesThem() {
    Shell s;
    Ui::frmMain& w = s.area->widgets();
    w.txtCommand->setText(QStringLiteral("01 03 00 00 00 02 C4 0B "));
    w.txtState->setPlainText(QStringLiteral(" 01 03 04"));
    for (QWidget* box : {static_cast<QWidget*>(w.txtState), static_cast<QWidget*>(w.txtCommand)}) {
        box->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), box);
        QTest::keyClicks(box, QStringLiteral("xyz"));
        QTest::keyClick(box, Qt::Key_Tab);
        QVERIFY2(QApplication::focusWidget() != box, box->objectName().toLatin1());
    }
    QCOMPARE(w.txtCommand->text(), QStringLiteral("01 03 00 00 00 02 C4 0B "));
    QCOMPARE(w.txtState->toPlainText(), QStringLiteral(" 01 03 04"));
    // The handlers still write them.
    s.area->form().ui.txtCommand->setText(QStringLiteral("FA 25 "));
    s.area->showPendingNow();
    QCOMPARE(w.txtCommand->text(), QStringLiteral("FA 25 "));
}

void TestKeyboard::focusRingFollowsTheFocus() {
    Shell s;
    Ui::frmMain& w = s.area->widgets();
    FocusRing* ring = FocusRing::install();
    w.txtStationID->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(ring->target(), static_cast<QWidget*>(w.txtStationID));
    QVERIFY(ring->isVisible());
    QCOMPARE(ring->parentWidget(), w.txtStationID->parentWidget());
    QCOMPARE(ring->geometry(), w.txtStationID->geometry().adjusted(-2, -2, 2, 2));
    QVERIFY(ring->testAttribute(Qt::WA_TransparentForMouseEvents));
    QCOMPARE(ring->focusPolicy(), Qt::NoFocus);
    // Tab moves it along.
    QTest::keyClick(w.txtStationID, Qt::Key_Tab);
    QTRY_VERIFY(ring->target() != w.txtStationID);
    QCOMPARE(ring->target(), QApplication::focusWidget());
    // Its parent gone (a dialog closed and deleted), the next focus change has a ring again.
    auto* dialog = new QWidget(s.window.get(), Qt::Dialog);
    auto* field = new QLineEdit(dialog);
    dialog->show();
    Shell::activate(dialog);
    field->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(FocusRing::install()->target(), static_cast<QWidget*>(field));
    delete dialog;
    Shell::activate(s.window.get());
    w.txtStationID->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(FocusRing::install()->target(), static_cast<QWidget*>(w.txtStationID));
    QVERIFY(FocusRing::install()->isVisible());
    ring = FocusRing::install();
    // Drawn in the highlight colour.
    const QImage image = ring->grab().toImage();
    QCOMPARE(image.pixelColor(0, image.height() / 2).rgb(),
             ring->palette().color(QPalette::Active, QPalette::Highlight).rgb());
}

QTEST_MAIN(TestKeyboard)
#include "test_keyboard.moc"
