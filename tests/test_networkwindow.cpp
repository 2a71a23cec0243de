// The operator's window on a network line: the port list's entry mapped to the virtual sensor
// on TCP (ppmscope-sim --tcp 0) opens without holding the window up, the cyclic query runs at
// 50 ms over it, and the status bar says why a line cannot connect or went away; a request on
// a line that went away takes the closed-port path (message, red lamp, polling stopped).
#include "fakecontrols.h"
#include "frmmain.h"
#include "mainwindow.h"
#include "networktest.h"
#include "polling.h"
#include "portmap.h"
#include "portsetup.h"
#include "routedserialcontrol.h"
#include "ui_frmmain.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <memory>

namespace {

constexpr int Deadline = 5000;

struct Shell {
    explicit Shell(const QString& target)
        : map(std::make_shared<PortMap>([] { return QStringList(); })), serial(map) {
        map->setOverride(1, target);
        area = new FrmMain(&serial, &boxes);
        window = std::make_unique<MainWindow>(area, &settings);
        area->connectHandlers(QString());
        Form_Load(area->form(), std::nullopt, CommSetting{0, 9600});
    }
    // The operator picks COM1 in the port list.
    void pickFirstPort() {
        area->widgets().Combo1->setCurrentIndex(0);
        Combo1_Click(area->form());
    }
    std::shared_ptr<PortMap> map;
    RoutedSerialControl serial;
    RecordingMessageBoxes boxes;
    MemorySettings settings;
    FrmMain* area = nullptr;
    std::unique_ptr<MainWindow> window;
};

} // namespace

class TestNetworkWindow : public QObject {
    Q_OBJECT
private slots:
    void refusedConnectionShowsInStatusBar();
    void pollsAt50msAndSeesTheServerGo();
};

void TestNetworkWindow::refusedConnectionShowsInStatusBar() {
    const QString target = QStringLiteral("tcp://127.0.0.1:%1").arg(freePort());
    Shell s(target);
    s.pickFirstPort();
    QTRY_VERIFY_WITH_TIMEOUT(!s.serial.portOpen().value_or(true), Deadline);
    QTRY_VERIFY_WITH_TIMEOUT(
        s.window->statusText().startsWith(QStringLiteral("未打开 (%1: 连接被拒绝)").arg(target)),
        Deadline);
}

void TestNetworkWindow::pollsAt50msAndSeesTheServerGo() {
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(QStringLiteral(PPM_SIM_BINARY), {"--tcp", "0", "--baud", "9600"});
    QTRY_VERIFY_WITH_TIMEOUT(sim.canReadLine(), Deadline);
    const QString url = QString::fromLocal8Bit(sim.readLine()).trimmed();
    QVERIFY(url.startsWith(QLatin1String("tcp://127.0.0.1:")));

    Shell s(url);
    s.pickFirstPort();
    // Open at once for the window; the line describes itself while it connects.
    QVERIFY(s.serial.portOpen().value_or(false));
    QTRY_VERIFY_WITH_TIMEOUT(s.window->statusText().startsWith(QStringLiteral("COM1 → ") + url),
                             Deadline);

    s.area->widgets().txtTimerSet->setText(QStringLiteral("50"));
    cmdOneM_Click(s.area->form());
    QTRY_VERIFY2_WITH_TIMEOUT(s.window->statusText().contains(QStringLiteral("上次: 成功")),
                              qPrintable(s.window->statusText()), Deadline);
    // Ten answered polls, each value in the box as the sensor said it.
    QTRY_VERIFY_WITH_TIMEOUT(s.window->statusText().contains(
                                 QRegularExpression(QStringLiteral("成功 ([1-9][0-9]+) / "))),
                             10 * Deadline);
    QVERIFY(s.area->widgets().txtValue_0->text().toInt() >= 300);
    QVERIFY(s.boxes.texts().isEmpty());

    sim.kill(); // the server goes away mid-poll
    QTRY_VERIFY_WITH_TIMEOUT(s.window->statusText().startsWith(QStringLiteral("未打开 (") + url),
                             Deadline);
    // The next tick finds the port closed: the window's own message, once, and polling stops.
    QTRY_COMPARE_WITH_TIMEOUT(s.boxes.texts().size(), 1, Deadline);
    // Why, first: the same words as the status bar (no program holds a closed connection).
    QCOMPARE(s.boxes.texts().first(), url + QStringLiteral(": 连接被服务器关闭"));
    QVERIFY(!s.area->form().state.CommReady);
    sim.waitForFinished(Deadline);
}

QTEST_MAIN(TestNetworkWindow)
#include "test_networkwindow.moc"
