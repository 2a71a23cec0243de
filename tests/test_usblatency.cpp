// A USB serial adapter's latency timer, on a sysfs tree of the test's own: read for the
// device a port opened (by-id links followed), nothing for a port that is no such adapter,
// written to 1 ms where allowed and the udev rule offered where not; and the main window's
// status bar and 工具 menu saying and offering it.
#include "fakecontrols.h"
#include "faketransport.h"
#include "frmmain.h"
#include "mainwindow.h"
#include "portmap.h"
#include "pty.h"
#include "qtserialcontrol.h"
#include "usblatency.h"
#include "usblatencyoffer.h"
#include "windowshell.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMenu>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <unistd.h>

namespace {

// A fake root: <root>/sys is sysfs as the kernel lays it out for an FTDI adapter, <root>/dev
// the device files and the by-id link.
class FakeTree {
public:
    // Only the dev side is made here. The sys directory appears with the first addTty, so a tree
    // without one has no sysfs at all, which is the "not in sysfs" row of read().
    FakeTree() {
        // Traversable by others: the refusal must come from the attribute alone.
        QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadOther | QFile::ExeOther);
        QDir(dir_.path()).mkpath(QStringLiteral("dev/serial/by-id"));
    }
    QString sys() const { return dir_.filePath(QStringLiteral("sys")); }
    // Only puts the path together and creates nothing. The name may hold directories, such as
    // "pts/7" or a by-id link.
    QString dev(const QString& name) const { return dir_.filePath(QStringLiteral("dev/") + name); }

    // ttyXXX with latency_timer holding `content` (none: no attribute), as ftdi_sio has it.
    void addTty(const QString& tty, const std::optional<QByteArray>& content,
                const QString& driver = QStringLiteral("ftdi_sio")) {
        QDir root(sys());
        const QString usbDevice = QStringLiteral("bus/usb-serial/devices/") + tty;
        const QString driverDir = QStringLiteral("bus/usb-serial/drivers/") + driver;
        root.mkpath(usbDevice);
        root.mkpath(driverDir);
        root.mkpath(QStringLiteral("class/tty/") + tty);
        // QFile::link takes the target first and the link's own name second:
        // class/tty/ttyUSB0/device points to bus/usb-serial/devices/ttyUSB0, and driver below that
        // points to the driver's directory. Both links are made even when there is no content, so
        // such an entry lacks nothing but latency_timer.
        QFile::link(root.filePath(usbDevice),
                    root.filePath(QStringLiteral("class/tty/") + tty + QStringLiteral("/device")));
        QFile::link(root.filePath(driverDir), root.filePath(usbDevice + QStringLiteral("/driver")));
        if (content) {
            QFile attribute(root.filePath(usbDevice + QStringLiteral("/latency_timer")));
            // A QVERIFY that fails in this helper returns from addTty only. The test counts as
            // failed, but its caller runs on.
            QVERIFY(attribute.open(QIODevice::WriteOnly));
            attribute.write(*content);
            attribute.close();
            // Writable by the owner alone and readable by everyone. AsNobody is therefore refused
            // the write but can still read the value back.
            attribute.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                     QFile::ReadOther);
        }
        // Opening for writing creates an empty regular file, which is enough to stand for the
        // device node: the path exists and links to it resolve.
        QFile device(dev(tty));
        QVERIFY(device.open(QIODevice::WriteOnly));
    }
    // The direct path, not the one through class/tty and its device link. Compare it with a path
    // found in sysfs only after resolving both.
    QString attribute(const QString& tty) const {
        return sys() + QStringLiteral("/bus/usb-serial/devices/") + tty +
               QStringLiteral("/latency_timer");
    }
    // Trimmed, so "16\n" and "16" compare alike. A file that cannot be opened gives an empty
    // array, which differs from every value the tests expect.
    QByteArray content(const QString& tty) const {
        QFile f(attribute(tty));
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
    }

private:
    QTemporaryDir dir_;
};

// Acts as an unprivileged user for file permissions while it lives: as root the test has
// no permission to be refused, so it drops the file-system identity, which the kernel
// checks and which takes the power to override permissions with it.
class AsNobody {
public:
    // Both calls change the calling thread only, so the write under test has to happen on this
    // thread. They report no error either, which is why the tests probe the effect with
    // refusedToUs instead of relying on it. For an account other than root nothing changes.
    AsNobody() {
        if (geteuid() == 0) {
            setfsuid(65534);
            setfsgid(65534);
            dropped_ = true;
        }
    }
    ~AsNobody() {
        if (dropped_) {
            setfsuid(0);
            setfsgid(0);
        }
    }

private:
    // Keeps the destructor from asking for root's identity when the constructor never gave it up.
    bool dropped_ = false;
};

// Opens without O_CREAT or O_TRUNC, so the probe leaves the attribute's content alone. access()
// would not do, as it checks the real user and not the file-system identity that AsNobody changes.
// Any failure to open counts as refused, a missing file too.
bool refusedToUs(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY);
    if (fd >= 0) ::close(fd);
    return fd < 0;
}

// A serial control whose open port reaches a device file of the fake tree.
class FakeDeviceSerial : public FakeTransport {
public:
    QString device;
    // Empty while the port is closed, whatever device holds, so closing the port is enough to take
    // the adapter away from a later check().
    QString devicePath() const override { return isOpen() ? device : QString(); }
};

// Bases are built in the order listed and destroyed in reverse: the serial control exists before
// the window gets its pointer and outlives the window.
struct Shell : SerialFirst<FakeDeviceSerial>, WindowShell {
    explicit Shell(const FakeTree& tree) : WindowShell(&serial) {
        window->usbLatency().setSysfsRoot(tree.sys());
    }
    // The device is set before the port opens, so whatever reacts to the opening already finds its
    // path. The final check() brings the offer up to date before open() returns, whether or not
    // the signal led to one.
    void open(const QString& device) {
        serial.device = device;
        serial.setPortOpen(true);
        emit serial.openChanged(true);
        window->usbLatency().check();
    }
};

} // namespace

// The tests climb from the free functions that read, write and word the rule, through the offer
// inside a whole main window, to the log of a real serial control. Each test that needs a tree
// builds its own, so none depends on what another wrote.
class TestUsbLatency : public QObject {
    Q_OBJECT
private slots:
    void read_data();
    void read();
    void writeSucceeds();
    void writeRefused();
    void rule();
    void statusBar_data();
    void statusBar();
    void offerTakenAndAllowed();
    void offerTakenAndRefused();
    void verboseLogAtOpen();
};

void TestUsbLatency::read_data() {
    QTest::addColumn<QString>("tty");
    QTest::addColumn<QString>("content"); // "-": no latency_timer at all
    QTest::addColumn<QString>("opened");  // the path the port opened by
    QTest::addColumn<int>("ms");          // -1: nothing to say
    QTest::addColumn<bool>("worthLowering");

    QTest::newRow("no such attribute") << "ttyS0"
                                       << "-"
                                       << "ttyS0" << -1 << false;
    QTest::newRow("not in sysfs") << ""
                                  << "-"
                                  << "pts/7" << -1 << false;
    QTest::newRow("16 ms") << "ttyUSB0"
                           << "16\n"
                           << "ttyUSB0" << 16 << true;
    // With the 1 ms row this fixes the limit: 2 ms is still worth lowering, 1 ms is not.
    QTest::newRow("2 ms") << "ttyUSB0"
                          << "2\n"
                          << "ttyUSB0" << 2 << true;
    QTest::newRow("1 ms") << "ttyUSB0"
                          << "1\n"
                          << "ttyUSB0" << 1 << false;
    // Text that is no number must give no result at all, not a latency of 0 ms.
    QTest::newRow("not a number") << "ttyUSB0"
                                  << "fast\n"
                                  << "ttyUSB0" << -1 << false;
    // The port is opened by the link, yet the result has to name ttyUSB1, the device the link
    // leads to.
    QTest::newRow("by-id link") << "ttyUSB1"
                                << "16\n"
                                << "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0" << 16
                                << true;
}

void TestUsbLatency::read() {
    QFETCH(QString, tty);
    QFETCH(QString, content);
    QFETCH(QString, opened);
    QFETCH(int, ms);
    QFETCH(bool, worthLowering);

    FakeTree tree;
    if (!tty.isEmpty())
        tree.addTty(tty, content == QLatin1String("-") ? std::nullopt
                                                       : std::optional(content.toLatin1()));
    // The target is relative to the link's own directory: from dev/serial/by-id, "../../ttyUSB1"
    // is dev/ttyUSB1.
    if (opened.startsWith(QLatin1String("serial/by-id/")))
        QVERIFY(QFile::link(QStringLiteral("../../") + tty, tree.dev(opened)));

    const auto latency = readUsbLatency(tree.dev(opened), tree.sys());
    if (ms < 0) {
        QVERIFY(!latency);
        return;
    }
    QVERIFY(latency);
    QCOMPARE(latency->ms, ms);
    QCOMPARE(latency->tty, tty);
    QCOMPARE(latency->driver, QStringLiteral("ftdi_sio"));
    QCOMPARE(latency->worthLowering(), worthLowering);
    // The attribute may be reached through the class/tty links, so both paths are resolved before
    // they are compared.
    QCOMPARE(QFileInfo(latency->attribute).canonicalFilePath(),
             QFileInfo(tree.attribute(tty)).canonicalFilePath());
}

void TestUsbLatency::writeSucceeds() {
    FakeTree tree;
    tree.addTty(QStringLiteral("ttyUSB0"), QByteArray("16\n"));
    const auto latency = readUsbLatency(tree.dev(QStringLiteral("ttyUSB0")), tree.sys());
    QVERIFY(latency);
    // Starts with text in it, so the check below proves that a successful write clears the reason
    // and does not merely leave it alone.
    QString why = QStringLiteral("stale");
    QCOMPARE(writeUsbLatency(*latency, 1, &why), LatencyWrite::Done);
    QVERIFY(why.isEmpty());
    QCOMPARE(tree.content(QStringLiteral("ttyUSB0")), QByteArray("1"));
    QCOMPARE(readUsbLatency(tree.dev(QStringLiteral("ttyUSB0")), tree.sys())->ms, 1);
}

void TestUsbLatency::writeRefused() {
    FakeTree tree;
    tree.addTty(QStringLiteral("ttyUSB0"), QByteArray("16\n"));
    const auto latency = readUsbLatency(tree.dev(QStringLiteral("ttyUSB0")), tree.sys());
    QVERIFY(latency);
    // Taken after the tree is built and the latency read, since those steps need the normal
    // identity. It lasts to the end of the test, so content() below reads as the unprivileged user
    // too.
    AsNobody nobody;
    // An ordinary account owns the file it has just made and may write it, so there the test is
    // skipped. The refusal is exercised when the tests run as root.
    if (!refusedToUs(latency->attribute)) QSKIP("this account may write any file");
    QString why;
    QCOMPARE(writeUsbLatency(*latency, 1, &why), LatencyWrite::Refused);
    QVERIFY(!why.isEmpty());
    QCOMPARE(tree.content(QStringLiteral("ttyUSB0")), QByteArray("16"));
}

void TestUsbLatency::rule() {
    // Compared as a whole, because the operator copies this line as it stands and udev needs the
    // quotes and the difference between == and = exactly so.
    QCOMPARE(latencyUdevRule(QStringLiteral("ftdi_sio")),
             QStringLiteral("ACTION==\"add\", SUBSYSTEM==\"usb-serial\", DRIVER==\"ftdi_sio\", "
                            "ATTR{latency_timer}=\"1\""));
    // Unknown driver: the usual one.
    QVERIFY(latencyUdevRule(QString()).contains(QStringLiteral("DRIVER==\"ftdi_sio\"")));
    QVERIFY(latencyUdevRule(QStringLiteral("cp210x")).contains(QStringLiteral("\"cp210x\"")));
    QCOMPARE(latencyUdevRulePath(), QStringLiteral("/etc/udev/rules.d/99-ppmscope-ftdi.rules"));
    QVERIFY(latencyUdevReload().contains(QStringLiteral("udevadm control --reload-rules")));
    // The rule matches "add" events only, so for an adapter already plugged in such an event has
    // to be replayed after the reload.
    QVERIFY(latencyUdevReload().contains(QStringLiteral("--action=add")));
}

void TestUsbLatency::statusBar_data() {
    QTest::addColumn<QString>("content"); // "-": not a USB adapter
    QTest::addColumn<bool>("said");
    QTest::newRow("not an adapter") << "-" << false;
    QTest::newRow("16 ms") << "16" << true;
    QTest::newRow("1 ms") << "1" << false;
}

void TestUsbLatency::statusBar() {
    QFETCH(QString, content);
    QFETCH(bool, said);
    FakeTree tree;
    tree.addTty(QStringLiteral("ttyUSB0"),
                content == QLatin1String("-") ? std::nullopt : std::optional(content.toLatin1()));
    Shell shell(tree);
    UsbLatencyOffer& offer = shell.window->usbLatency();
    // Closed: nothing to say.
    QVERIFY(offer.statusText().isEmpty());
    QVERIFY(!offer.action()->isEnabled());

    shell.open(tree.dev(QStringLiteral("ttyUSB0")));
    const QString text = shell.window->statusText();
    QCOMPARE(text.contains(QStringLiteral("USB 适配器延迟")), said);
    QCOMPARE(offer.action()->isEnabled(), said);
    // isVisibleTo asks whether the button would show if the window did, so the answer does not
    // depend on the window being on screen.
    QCOMPARE(offer.button()->isVisibleTo(shell.window.get()), said);
    // The figure can be fixed here because the 16 ms row is the only one with said set.
    if (said) QVERIFY2(text.contains(QStringLiteral("应答最多可能晚到 16 ms")), qPrintable(text));
    // 工具 lists the offer.
    QVERIFY(shell.window->toolsMenu()->actions().contains(offer.action()));
    // A slow adapter alone is told in the status bar and raises no notice. One comes only when the
    // write is refused, as in offerTakenAndRefused.
    QVERIFY(shell.window->notices().isEmpty());

    // Closed again: the word goes.
    shell.serial.setPortOpen(false);
    // No openChanged is emitted by hand this time; the direct check() finds an empty devicePath
    // and clears the text.
    offer.check();
    QVERIFY(offer.statusText().isEmpty());
}

void TestUsbLatency::offerTakenAndAllowed() {
    FakeTree tree;
    tree.addTty(QStringLiteral("ttyUSB0"), QByteArray("16\n"));
    Shell shell(tree);
    shell.open(tree.dev(QStringLiteral("ttyUSB0")));
    UsbLatencyOffer& offer = shell.window->usbLatency();
    QVERIFY(offer.action()->isEnabled());
    // Taken through the menu action here and through the status bar button in
    // offerTakenAndRefused, so both ways in are covered.
    offer.action()->trigger();
    QCOMPARE(tree.content(QStringLiteral("ttyUSB0")), QByteArray("1"));
    // No check() is called in between: taking the offer must itself withdraw it once the value is
    // 1.
    QVERIFY(offer.statusText().isEmpty());
    QVERIFY(!offer.action()->isEnabled());
    QVERIFY(shell.window->notices().isEmpty());
    QVERIFY(shell.window->statusBar()->currentMessage().contains(QStringLiteral("1 ms")));
}

void TestUsbLatency::offerTakenAndRefused() {
    FakeTree tree;
    tree.addTty(QStringLiteral("ttyUSB0"), QByteArray("16\n"));
    Shell shell(tree);
    shell.open(tree.dev(QStringLiteral("ttyUSB0")));
    UsbLatencyOffer& offer = shell.window->usbLatency();
    {
        // The block limits the lowered identity to the probe and the click, so the checks after it
        // run with the normal one again.
        AsNobody nobody;
        if (!refusedToUs(tree.attribute(QStringLiteral("ttyUSB0"))))
            QSKIP("this account may write any file");
        offer.button()->click();
    }
    QCOMPARE(tree.content(QStringLiteral("ttyUSB0")), QByteArray("16"));
    QCOMPARE(shell.window->notices().size(), 1);
    const QString notice = shell.window->notices().first();
    // The notice has to carry the rule, the file it belongs in and the reload command, as the
    // operator must carry out all three by hand.
    QVERIFY2(notice.contains(latencyUdevRule(QStringLiteral("ftdi_sio"))), qPrintable(notice));
    QVERIFY(notice.contains(QStringLiteral("/etc/udev/rules.d/99-ppmscope-ftdi.rules")));
    QVERIFY(notice.contains(latencyUdevReload()));
    // Still too slow, still offered.
    QVERIFY(!offer.statusText().isEmpty());
    QVERIFY(offer.action()->isEnabled());
}

void TestUsbLatency::verboseLogAtOpen() {
    // A real port whose device the fake sysfs describes as an adapter at 16 ms.
    PtyPair pty;
    QVERIFY(pty.isValid());
    // The fake sysfs entry must bear the name of the resolved device file: a slave at /dev/pts/7
    // is entered as "7".
    const QString tty = QFileInfo(QFileInfo(pty.slavePath()).canonicalFilePath()).fileName();
    FakeTree tree;
    tree.addTty(tty, QByteArray("16\n"));
    // The map lists no ports of the machine. The override alone ties number 1 to the pty, which is
    // how "COM1" reaches it below.
    auto map = std::make_shared<PortMap>([] { return QStringList(); });
    map->setOverride(1, pty.slavePath());
    QtSerialControl serial(map);
    serial.setSysfsRoot(tree.sys());
    QVERIFY(serial.setTarget(QStringLiteral("COM1")));

    // As --verbose turns it on.
    QLoggingCategory::setFilterRules(QStringLiteral("ppmscope.*=true"));
    // Each expected message uses up one pattern, and a pattern left over fails the test. This one
    // matches anything and so takes the first debug message, which means another has to come
    // before the latency line.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral(".*")));
    QTest::ignoreMessage(QtDebugMsg,
                         QRegularExpression(QStringLiteral(
                             "USB adapter latency timer 16 ms .*replies may arrive up to 16 ms "
                             "later")));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("open at")));
    QVERIFY(serial.setPortOpen(true));
    // The rules hold for the whole process, so they are cleared before the port closes and nothing
    // after this logs because of them.
    QLoggingCategory::setFilterRules(QString());
    serial.setPortOpen(false);
}

QTEST_MAIN(TestUsbLatency)
#include "test_usblatency.moc"
