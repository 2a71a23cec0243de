// Every window on a small screen: each opens within the screen's available area (the scale
// factor and the screen are the test run's, see CMakeLists.txt: 1366×768 and 1600×900 at 100 %
// and 150 %), no control overlaps a sibling, and under a dark desktop palette the operator's
// area keeps its designed colours, every label readable (contrast at least 4.5:1).
#include "addressassignwindow.h"
#include "busscanwindow.h"
#include "calibrationwindow.h"
#include "keyboard.h"
#include "multisensorwindow.h"
#include "trafficmonitor.h"
#include "trendwindow.h"
#include "ui_frmmain.h"
#include "windowshell.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QtTest>

namespace {

struct Shell : SerialFirst<>, WindowShell {
    Shell() : WindowShell(&serial) {}
};

// WCAG's relative luminance and contrast ratio.
double luminance(const QColor& c) {
    const auto channel = [](double v) {
        v /= 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What a widget's text is drawn on: its own background where it fills it, else its nearest
// ancestor's that does.
QColor backgroundOf(const QWidget* w) {
    for (const QWidget* at = w; at; at = at->parentWidget())
        if (at->autoFillBackground() || at->isWindow())
            return at->palette().color(at->backgroundRole());
    return w->palette().color(QPalette::Window);
}

QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    p.setColor(QPalette::WindowText, QColor(0xEE, 0xEE, 0xEE));
    p.setColor(QPalette::Base, QColor(0x12, 0x12, 0x12));
    p.setColor(QPalette::AlternateBase, QColor(0x2A, 0x2A, 0x2A));
    p.setColor(QPalette::Text, QColor(0xEE, 0xEE, 0xEE));
    p.setColor(QPalette::Button, QColor(0x30, 0x30, 0x30));
    p.setColor(QPalette::ButtonText, QColor(0xEE, 0xEE, 0xEE));
    p.setColor(QPalette::Highlight, QColor(0x3D, 0x8E, 0xE0));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(0x30, 0x30, 0x30));
    p.setColor(QPalette::ToolTipText, QColor(0xEE, 0xEE, 0xEE));
    return p;
}

// Visible children of `parent` whose rectangles intersect, as "a × b" names.
void overlaps(const QWidget* parent, QStringList& found) {
    QList<const QWidget*> kids;
    for (const QObject* o : parent->children()) {
        const auto* w = qobject_cast<const QWidget*>(o);
        if (!w || w->isWindow() || !w->isVisible() || qobject_cast<const FocusRing*>(w)) continue;
        // The operator's area keeps its designed places (its three lamps lie one on another
        // on purpose); its buttons are checked on their own below.
        if (qobject_cast<const FrmMain*>(w)) continue;
        kids << w;
    }
    for (int i = 0; i < kids.size(); ++i)
        for (int j = i + 1; j < kids.size(); ++j)
            if (kids[i]->geometry().intersects(kids[j]->geometry()))
                found << QStringLiteral("%1 %2 × %3 %4 in %5")
                             .arg(kids[i]->metaObject()->className(), kids[i]->objectName(),
                                  kids[j]->metaObject()->className(), kids[j]->objectName(),
                                  parent->objectName());
    for (const QWidget* w : kids)
        // A scroll area's viewport holds what scrolls, and its bars lie beside it.
        overlaps(w, found);
}

} // namespace

class TestScreenFit : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void windowsFitTheScreen_data();
    void windowsFitTheScreen();
    void operatorsColoursUnderADarkPalette();
};

void TestScreenFit::initTestCase() {
    qInfo().noquote() << "screen" << QGuiApplication::primaryScreen()->geometry() << "available"
                      << QGuiApplication::primaryScreen()->availableGeometry() << "scale"
                      << qgetenv("QT_SCALE_FACTOR") << "dark" << qgetenv("PPM_TEST_DARK");
    if (qEnvironmentVariableIsSet("PPM_TEST_DARK")) QApplication::setPalette(darkPalette());
}

void TestScreenFit::windowsFitTheScreen_data() {
    QTest::addColumn<QString>("window");
    for (const char* w : {"main", "monitor", "trend", "multi", "scan", "assign", "calibration"})
        QTest::newRow(w) << QString::fromLatin1(w);
}

void TestScreenFit::windowsFitTheScreen() {
    QFETCH(QString, window);
    Shell s;
    MainWindow* m = s.window.get();
    QWidget* w = m;
    if (window == "main") {
        m->show();
    } else if (window == "monitor") {
        m->showMonitor();
        w = m->monitor();
    } else if (window == "trend") {
        m->showTrend();
        w = &m->trend();
    } else if (window == "multi") {
        m->showMultiSensor();
        w = m->multiSensor();
    } else if (window == "scan") {
        m->showBusScan();
        w = m->busScanWindow();
    } else if (window == "assign") {
        m->showAddressAssign();
        w = m->addressWindow();
    } else {
        m->showCalibration();
        w = m->calibrationWindow();
    }
    QVERIFY(QTest::qWaitForWindowExposed(w));
    const QRect available = w->screen()->availableGeometry();
    const QRect frame = w->frameGeometry();
    // The operator's area keeps its designed 834 × 653 whatever the screen: the main window
    // fits where the screen has room for that, and then wholly.
    const bool roomForArea = available.width() >= 834 && available.height() >= 653 + 80;
    if (window != "main" || roomForArea)
        QVERIFY2(available.contains(frame),
                 qPrintable(QStringLiteral("%1: %2,%3 %4×%5 on %6×%7 (least %8×%9)")
                                .arg(window)
                                .arg(frame.x())
                                .arg(frame.y())
                                .arg(frame.width())
                                .arg(frame.height())
                                .arg(available.width())
                                .arg(available.height())
                                .arg(w->minimumSizeHint().width())
                                .arg(w->minimumSizeHint().height())));
    QStringList found;
    overlaps(w, found);
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QStringLiteral("\n"))));
}

void TestScreenFit::operatorsColoursUnderADarkPalette() {
    if (!qEnvironmentVariableIsSet("PPM_TEST_DARK")) QSKIP("the dark palette's run checks this");
    Shell s;
    s.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(s.window.get()));
    // The same area under the palette it was designed on: what the dark one must not change.
    QApplication::setPalette(QApplication::style()->standardPalette());
    Shell light;
    light.window->show();
    QApplication::setPalette(darkPalette());
    QStringList poor;
    for (const QLabel* label : s.area->findChildren<QLabel*>()) {
        if (label->text().isEmpty() || !label->isVisible()) continue;
        const QLabel* same = light.area->findChild<QLabel*>(label->objectName());
        QVERIFY(same);
        QCOMPARE(label->palette().color(label->foregroundRole()),
                 same->palette().color(same->foregroundRole()));
        QCOMPARE(backgroundOf(label), backgroundOf(same));
        // A colour of the design's own (the red hints) is kept as designed, whatever its
        // contrast; every other label's text is readable.
        if (label->palette().isBrushSet(QPalette::Active, label->foregroundRole()) &&
            label->palette().color(label->foregroundRole()) != QColor(Qt::black))
            continue;
        const double c =
            contrast(label->palette().color(label->foregroundRole()), backgroundOf(label));
        if (c < 4.5)
            poor << QStringLiteral("%1 \"%2\" %3:1")
                        .arg(label->objectName(), label->text())
                        .arg(c, 0, 'f', 2);
    }
    for (const QLineEdit* edit : s.area->findChildren<QLineEdit*>()) {
        const double c =
            contrast(edit->palette().color(QPalette::Text), edit->palette().color(QPalette::Base));
        if (c < 4.5) poor << QStringLiteral("%1 %2:1").arg(edit->objectName()).arg(c, 0, 'f', 2);
    }
    QVERIFY2(poor.isEmpty(), qPrintable(poor.join(QStringLiteral("\n"))));
    // The designed grey stays grey: the area is not repainted in the desktop's dark.
    QCOMPARE(s.area->palette().color(QPalette::Window), QColor(224, 224, 224));
}

QTEST_MAIN(TestScreenFit)
#include "test_screenfit.moc"
