// Line edit panels drawn once and copied: the copy must be the panel's own pixels, in every
// state, and the operator's line edits must look as the desktop's style draws them.
#include "cachedpanelstyle.h"
#include "fakecontrols.h"
#include "faketransport.h"
#include "frmmain.h"
#include "ui_frmmain.h"

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPixmapCache>
#include <QStyleFactory>
#include <QStyleOptionFrame>
#include <QtTest>

// Checks that a caching style paints line edit panels pixel for pixel like the style it wraps.
// Each data row sets up a frame option, which a plain style and a cached one paint through the
// same helper onto equal backgrounds, and the images are compared. The cached style paints twice,
// so both the first drawing and the repeat are covered. The last test does the same on the real
// form, grabbing line edits under their own style and then under the application's.
class TestCachedPanelStyle : public QObject {
    Q_OBJECT
private slots:
    void copyIsThePanel_data();
    void copyIsThePanel();
    void operatorLineEditsLookTheSame();
};

namespace {

QImage paintPanel(const QStyle& style, const QStyleOptionFrame& option, qreal ratio) {
    // The pixel size grows with the ratio while painting stays in logical units: at 2.0 the image
    // is 480 by 160 pixels, yet the painter still sees 240 by 80. The 191 by 51 panel, moved by 7
    // and 5, ends at 198 by 56 and so fits.
    QImage image(QSize(240, 80) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(QColor(0xd4, 0xd0, 0xc8)); // the window's grey beneath
    QPainter painter(&image);
    painter.translate(7, 5); // where a widget sits in its window
    style.drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter);
    return image;
}

} // namespace

void TestCachedPanelStyle::copyIsThePanel_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("customPalette");
    QTest::addColumn<qreal>("ratio");
    const int on = QStyle::State_Enabled;
    QTest::newRow("enabled") << on << false << 1.0;
    QTest::newRow("focused") << (on | int(QStyle::State_HasFocus)) << false << 1.0;
    QTest::newRow("disabled") << int(QStyle::State_None) << false << 1.0;
    QTest::newRow("read-only") << (on | int(QStyle::State_ReadOnly)) << false << 1.0;
    QTest::newRow("own colours") << on << true << 1.0;
    QTest::newRow("high density screen") << on << false << 2.0;
}

void TestCachedPanelStyle::copyIsThePanel() {
    QFETCH(int, state);
    QFETCH(bool, customPalette);
    QFETCH(qreal, ratio);
    QStyleOptionFrame option;
    option.rect = QRect(0, 0, 191, 51);
    option.state = QStyle::State(state);
    option.lineWidth = 1;
    option.palette = QApplication::palette();
    if (customPalette) {
        option.palette.setColor(QPalette::Base, QColor(0xff, 0xff, 0xc0));
        option.palette.setColor(QPalette::Window, QColor(0x30, 0x60, 0x90));
    }
    std::unique_ptr<QStyle> plain(QStyleFactory::create(QApplication::style()->name()));
    CachedPanelStyle cached(QStyleFactory::create(QApplication::style()->name()));
    // QPixmapCache is shared by the whole process, so a panel kept by an earlier row could
    // otherwise stand in for the first drawing.
    QPixmapCache::clear();

    const QImage expected = paintPanel(*plain, option, ratio);
    QCOMPARE(paintPanel(cached, option, ratio), expected); // drawn, then kept
    QCOMPARE(paintPanel(cached, option, ratio), expected); // copied

    // Another state is another panel, never the copy of the last one.
    QStyleOptionFrame other = option;
    // The toggle works both ways: "enabled" gains focus here and "focused" loses it.
    other.state ^= QStyle::State_HasFocus;
    QCOMPARE(paintPanel(cached, other, ratio), paintPanel(*plain, other, ratio));
}

void TestCachedPanelStyle::operatorLineEditsLookTheSame() {
    FakeTransport serial;
    RecordingMessageBoxes boxes;
    FrmMain area(&serial, &boxes);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    QLineEdit* edits[] = {area.widgets().txtValue_0, area.widgets().txtStationID,
                          area.widgets().txtCommand};
    for (QLineEdit* edit : edits) {
        // Without a style of its own, the edit would be compared with itself and the test would
        // prove nothing.
        QVERIFY(edit->style() != QApplication::style());
        edit->setText(QStringLiteral("1234"));
        const QImage copied = edit->grab().toImage();
        QStyle* own = edit->style();
        edit->setStyle(QApplication::style());
        const QImage drawn = edit->grab().toImage();
        // setStyle takes no ownership, so the saved pointer can be put back. This comes before the
        // check because a failing QVERIFY2 returns at once.
        edit->setStyle(own);
        QVERIFY2(copied == drawn, qPrintable(edit->objectName()));
    }
}

QTEST_MAIN(TestCachedPanelStyle)
#include "test_cachedpanelstyle.moc"
