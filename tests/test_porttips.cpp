// The port list's tooltips: no device scan at start-up; the first tooltip asked for while the
// list is open describes every entry, and each opening of the list asks the host again.
#include "portmap.h"
#include "porttips.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QHelpEvent>
#include <QtTest>
#include <memory>

namespace {

struct Rig {
    Rig() {
        map = std::make_shared<PortMap>([this] {
            ++scans;
            return devices;
        });
        combo.addItems({QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3")});
        tips = new PortTips(&combo, map);
    }
    QString tip(int row) const { return combo.itemData(row, Qt::ToolTipRole).toString(); }
    // A tooltip asked for over the open list, as the mouse resting on an item does.
    void hover() {
        QAbstractItemView* view = combo.view();
        const QPoint at = view->visualRect(view->model()->index(0, 0)).center();
        QHelpEvent event(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(view->viewport(), &event);
    }
    QStringList devices{QStringLiteral("/dev/ttyUSB0")};
    int scans = 0;
    std::shared_ptr<PortMap> map;
    QComboBox combo;
    PortTips* tips = nullptr;
};

} // namespace

class TestPortTips : public QObject {
    Q_OBJECT
private slots:
    void noScanUntilAsked();
    void oneScanPerOpening();
};

void TestPortTips::noScanUntilAsked() {
    Rig rig;
    rig.combo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.combo));
    QCOMPARE(rig.scans, 0);
    QVERIFY(rig.tip(0).isEmpty());

    rig.combo.showPopup();
    rig.hover();
    QCOMPARE(rig.scans, 1);
    const QStringList described = rig.map->describeAll(2, PortTips::words());
    QCOMPARE(rig.tip(0), described.at(0));
    QVERIFY(rig.tip(0).contains(QStringLiteral("/dev/ttyUSB0")));
    // Nothing behind COM2, said in the window's language.
    QCOMPARE(rig.tip(1), described.at(1));
    QCOMPARE(rig.tip(1), QStringLiteral("COM2 → 无设备"));
    rig.combo.hidePopup();
}

void TestPortTips::oneScanPerOpening() {
    Rig rig;
    rig.combo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.combo));
    rig.combo.showPopup();
    rig.hover();
    rig.hover();
    QCOMPARE(rig.scans, 1); // resting on items does not scan again
    rig.combo.hidePopup();

    // An adapter plugged in meanwhile shows at the next opening.
    rig.devices << QStringLiteral("/dev/ttyUSB1");
    rig.combo.showPopup();
    rig.hover();
    QCOMPARE(rig.scans, 2);
    QVERIFY(rig.tip(1).contains(QStringLiteral("/dev/ttyUSB1")));
    QCOMPARE(rig.tips->scans(), 2);
}

QTEST_MAIN(TestPortTips)
#include "test_porttips.moc"
