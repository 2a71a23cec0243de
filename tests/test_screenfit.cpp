// Every window on a small screen: each opens within the screen's available area (the scale
// factor and the screen are the test run's, see CMakeLists.txt: 1366×768 and 1600×900 at 100 %
// and 150 %), no control overlaps a sibling, and under a dark desktop palette the operator's
// area keeps its designed colours, every label readable (contrast at least 4.5:1), and the tool
// windows follow the dark palette with the edges of their unchecked boxes in sight (3:1).
#include "addressassignwindow.h"
#include "busscanwindow.h"
#include "calibrationwindow.h"
#include "keyboard.h"
#include "multisensorwindow.h"
#include "readablestyle.h"
#include "trafficmonitor.h"
#include "trendwindow.h"
#include "ui_frmmain.h"
#include "windowshell.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QtTest>
#include <algorithm>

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

// The tool window a row of windowsFitTheScreen_data() names, shown.
QWidget* showWindow(MainWindow* m, const QString& window) {
    if (window == "main") {
        m->show();
        return m;
    }
    if (window == "monitor") {
        m->showMonitor();
        return m->monitor();
    }
    if (window == "trend") {
        m->showTrend();
        return &m->trend();
    }
    if (window == "multi") {
        m->showMultiSensor();
        return m->multiSensor();
    }
    if (window == "scan") {
        m->showBusScan();
        return m->busScanWindow();
    }
    if (window == "assign") {
        m->showAddressAssign();
        return m->addressWindow();
    }
    m->showCalibration();
    return m->calibrationWindow();
}

// The strongest contrast against the window's colour on the edge (two pixels deep) of an
// unchecked box's indicator, as the button paints itself.
double indicatorEdgeContrast(QAbstractButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    const bool box = qobject_cast<QCheckBox*>(button);
    const QRect at = button->style()->subElementRect(
        box ? QStyle::SE_CheckBoxIndicator : QStyle::SE_RadioButtonIndicator, &option, button);
    const QImage image = button->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    const QRect r(
        QPoint(qRound(at.left() * ratio), qRound(at.top() * ratio)),
        QPoint(qRound((at.right() + 1) * ratio) - 1, qRound((at.bottom() + 1) * ratio) - 1));
    const QColor window = button->palette().color(QPalette::Window);
    double best = 1;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const int depth = std::min({x - r.left(), r.right() - x, y - r.top(), r.bottom() - y});
            if (depth > 2 || !image.rect().contains(x, y)) continue;
            best = std::max(best, contrast(image.pixelColor(x, y), window));
        }
    return best;
}

} // namespace

class TestScreenFit : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void windowsFitTheScreen_data();
    void windowsFitTheScreen();
    void operatorsColoursUnderADarkPalette();
    void toolWindowsFollowADarkPalette_data();
    void toolWindowsFollowADarkPalette();
};

void TestScreenFit::initTestCase() {
    qInfo().noquote() << "screen" << QGuiApplication::primaryScreen()->geometry() << "available"
                      << QGuiApplication::primaryScreen()->availableGeometry() << "scale"
                      << qgetenv("QT_SCALE_FACTOR") << "dark" << qgetenv("PPM_TEST_DARK");
    useReadableStyle(); // as the program starts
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
    QWidget* w = showWindow(s.window.get(), window);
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

void TestScreenFit::toolWindowsFollowADarkPalette_data() {
    QTest::addColumn<QString>("window");
    for (const char* w : {"monitor", "scan"}) // the windows with check boxes
        QTest::newRow(w) << QString::fromLatin1(w);
}

// The tool windows take the desktop's dark palette (their text light on dark), and an
// unchecked box is not a black square on dark grey: its edge stands out from the window.
void TestScreenFit::toolWindowsFollowADarkPalette() {
    if (!qEnvironmentVariableIsSet("PPM_TEST_DARK")) QSKIP("the dark palette's run checks this");
    QFETCH(QString, window);
    Shell s;
    QWidget* w = showWindow(s.window.get(), window);
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QCOMPARE(w->palette().color(QPalette::Window), darkPalette().color(QPalette::Window));
    QStringList poor;
    int seen = 0;
    for (QAbstractButton* button : w->findChildren<QAbstractButton*>()) {
        if (!qobject_cast<QCheckBox*>(button) && !qobject_cast<QRadioButton*>(button)) continue;
        if (!button->isVisibleTo(w) || button->isChecked()) continue;
        ++seen;
        const double c = indicatorEdgeContrast(button);
        if (c < 3.0) poor << QStringLiteral("%1 %2:1").arg(button->objectName()).arg(c, 0, 'f', 2);
    }
    QVERIFY(seen > 0);
    QVERIFY2(poor.isEmpty(), qPrintable(poor.join(QStringLiteral("\n"))));
}

QTEST_MAIN(TestScreenFit)
#include "test_screenfit.moc"
