// What a user who may not open a serial device is told: join the device's group only where
// that group is how the system hands out serial lines; otherwise change the device.
#include "deviceaccess.h"
#include "pty.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int ProgramDeadline = 10000; // the program started, its port tried, on a busy host

// The beginning of the udev rule the advice prints. It stops before the vendor ID, so the match
// does not depend on which ID is shown.
const QString Udev = QStringLiteral(R"(SUBSYSTEM=="tty", ATTRS{idVendor}==)");

// True only if the file opened and took every byte; the file is closed when the function returns.
bool writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

class TestDeviceAccess : public QObject {
    Q_OBJECT
private slots:
    void advice_data();
    void advice();
    void ownershipOfARealDevice();
    void usbIdsFromSysfs();
    void unprivilegedUserOfARootDevice();
};

void TestDeviceAccess::advice_data() {
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QString>("group");
    QTest::addColumn<unsigned>("mode");
    QTest::addColumn<QStringList>("userGroups");
    QTest::addColumn<QString>("join"); // the group "usermod -aG" names; empty: no usermod at all
    QTest::addColumn<bool>("udev");    // a udev rule is shown (with the adapter's ids, when known)
    QTest::addColumn<QString>("reason");

    const QStringList plain{"alice", "users"};
    QTest::newRow("adapter of group dialout")
        << "root"
        << "dialout" << 0660u << plain << "dialout" << false << "";
    QTest::newRow("adapter of group uucp") << "root"
                                           << "uucp" << 0660u << plain << "uucp" << false << "";
    QTest::newRow("line of group tty, read and write")
        << "root"
        << "tty" << 0660u << plain << "tty" << false << "";
    QTest::newRow("already in dialout, session too old")
        << "root"
        << "dialout" << 0660u << QStringList{"alice", "dialout"} << "" << false << "log in again";
    QTest::newRow("pseudo-terminal of root, mode 600")
        << "root"
        << "root" << 0600u << plain << "" << true << "no read and write";
    QTest::newRow("group root with read and write")
        << "root"
        << "root" << 0660u << plain << "" << true << "far more than serial";
    QTest::newRow("group dialout without read and write")
        << "root"
        << "dialout" << 0600u << plain << "" << true << "no read and write";
    QTest::newRow("another user's terminal, write only for tty")
        << "bob"
        << "tty" << 0620u << plain << "" << true << "no read and write";
    for (const char* group : {"wheel", "sudo", "adm", "disk", "shadow", "staff", "kmem", "docker"})
        QTest::addRow("privileged group %s", group)
            << "root" << QString::fromLatin1(group) << 0660u << plain << "" << true
            << "far more than serial";
    QTest::newRow("group without a name")
        << "root"
        << "1234" << 0660u << plain << "" << true << "far more than serial";
    QTest::newRow("a user's own group")
        << "bob"
        << "bob" << 0660u << plain << "" << true << "group of one user";
    QTest::newRow("some other group: join it if it is for the device")
        << "root"
        << "plugdev" << 0660u << plain << "plugdev" << true << "meant for access";
}

void TestDeviceAccess::advice() {
    QFETCH(QString, owner);
    QFETCH(QString, group);
    QFETCH(unsigned, mode);
    QFETCH(QStringList, userGroups);
    QFETCH(QString, join);
    QFETCH(bool, udev);
    QFETCH(QString, reason);

    // The adapter's own ids in the rule, when they are known; no example ids of some maker.
    const UsbIds ids{QStringLiteral("1a86"), QStringLiteral("7523")};
    const QString withIds = permissionAdvice({owner, group, mode}, userGroups, ids, "uucp");
    const QString rule = QStringLiteral(R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="1a86", )"
                                        R"(ATTRS{idProduct}=="7523", GROUP="uucp", MODE="0660")");
    QCOMPARE(withIds.contains(rule), udev);
    QVERIFY2(!withIds.contains(QStringLiteral("0403")), qPrintable(withIds));
    const QString text = permissionAdvice({owner, group, mode}, userGroups);
    QVERIFY2(!text.contains(Udev), qPrintable(text));
    QCOMPARE(text.contains(QStringLiteral("udev rule")), udev);
    QVERIFY2(text.startsWith(QStringLiteral("permission denied")), qPrintable(text));
    const QString owned = QStringLiteral("owner %1, group %2, mode %3")
                              .arg(owner, group)
                              .arg(mode, 4, 8, QLatin1Char('0'));
    QVERIFY2(text.contains(owned), qPrintable(text));
    // Only one group is ever named for joining, and only the one expected.
    const QRegularExpression usermod(QStringLiteral(R"(usermod -aG (\S+) \$USER)"));
    QStringList joined;
    for (const auto& m : usermod.globalMatch(text))
        joined << m.captured(1);
    QCOMPARE(joined, join.isEmpty() ? QStringList() : QStringList{join});
    QVERIFY2(!text.contains(QStringLiteral("usermod")) || !join.isEmpty(), qPrintable(text));
    QVERIFY2(text.contains(reason), qPrintable(text));
}

void TestDeviceAccess::ownershipOfARealDevice() {
    PtyPair pty;
    QVERIFY(pty.isValid());
    const QByteArray path = QFile::encodeName(pty.slavePath());
    // Sets a known mode through the open descriptor; deviceOwnership() then has to find the same
    // mode by path.
    QCOMPARE(::fchmod(pty.slaveFd(), 0640), 0);
    struct stat st {};
    QCOMPARE(::stat(path.constData(), &st), 0);

    const auto ownership = deviceOwnership(pty.slavePath());
    QVERIFY(ownership);
    QCOMPARE(ownership->mode, 0640u);
    const QFileInfo info(pty.slavePath());
    // A user or group ID without an entry in the system's database has no name; the number is
    // expected in its place.
    QCOMPARE(ownership->owner, info.owner().isEmpty() ? QString::number(st.st_uid) : info.owner());
    QCOMPARE(ownership->group, info.group().isEmpty() ? QString::number(st.st_gid) : info.group());
    QVERIFY(!deviceOwnership(pty.slavePath() + QStringLiteral("-none")));
}

// The whole program, run as a user who may not open the device: a pseudo-terminal of root
// with mode 600 behind COM1.
void TestDeviceAccess::unprivilegedUserOfARootDevice() {
    if (::geteuid() != 0)
        QSKIP("needs root: to hand a pseudo-terminal to root and start the program as nobody");
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty()) QSKIP("setpriv (util-linux) is not installed");

    PtyPair pty;
    QVERIFY(pty.isValid());
    const QByteArray device = QFile::encodeName(pty.slavePath());
    QCOMPARE(::chown(device.constData(), 0, 0), 0);
    QCOMPARE(::chmod(device.constData(), 0600), 0);

    QTemporaryDir config;
    QVERIFY(config.isValid());
    QVERIFY(writeFile(config.filePath("comm.ports"), "COM1=" + device + "\n"));
    QVERIFY(writeFile(config.filePath("comm.set"), "1,9600\r\n"));
    // nobody reads the files; the directory and its files stay root's.
    QCOMPARE(::chmod(QFile::encodeName(config.path()).constData(), 0755), 0);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.setReadChannel(QProcess::StandardError); // what waitForReadyRead waits for
    QString err;
    const QString cannotOpen = QStringLiteral("COM1 (%1): cannot open: ").arg(pty.slavePath());
    program.start(setpriv,
                  {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
                   QStringLiteral(PPM_APP_BINARY), "--verbose", "--config-dir", config.path()});
    QVERIFY2(program.waitForStarted(ProgramDeadline), qPrintable(program.errorString()));
    // The window stays up after the failed open: read until the line is complete, then end it.
    const QDeadlineTimer deadline(ProgramDeadline);
    auto lineDone = [&] {
        const int at = err.indexOf(cannotOpen);
        return at >= 0 && err.indexOf(QLatin1Char('\n'), at) >= 0;
    };
    while (!lineDone() && program.state() == QProcess::Running && !deadline.hasExpired()) {
        program.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        err += QString::fromUtf8(program.readAllStandardError());
    }
    program.kill();
    QVERIFY(program.waitForFinished(ProgramDeadline));
    err += QString::fromUtf8(program.readAllStandardError());

    QVERIFY2(lineDone(), qPrintable(err));
    const QString line = err.mid(err.indexOf(cannotOpen)).section(QLatin1Char('\n'), 0, 0);
    QVERIFY2(line.contains(QStringLiteral("permission denied (owner root, group root, mode 0600)")),
             qPrintable(line));
    // A pseudo-terminal has no USB ids: where a rule goes, but no rule of made-up ids.
    QVERIFY2(!line.contains(Udev), qPrintable(line));
    QVERIFY2(line.contains(QStringLiteral("udev rule")), qPrintable(line));
    QVERIFY2(line.contains(QStringLiteral("permissions must change")), qPrintable(line));
    QVERIFY2(!err.contains(QStringLiteral("usermod -aG root")), qPrintable(err));
}

// The ids come from the USB device above the tty's interface, as sysfs lays it out; a tty that
// is no USB adapter has none.
void TestDeviceAccess::usbIdsFromSysfs() {
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QDir dir(root.path());
    const QString usb = QStringLiteral("sys/devices/pci0000:00/usb1/1-2");
    const QString port = usb + QStringLiteral("/1-2:1.0/ttyUSB0");
    QVERIFY(dir.mkpath(port));
    QVERIFY(dir.mkpath(QStringLiteral("sys/class/tty/ttyUSB0")));
    QVERIFY(dir.mkpath(QStringLiteral("sys/class/tty/ttyS0")));
    QVERIFY(dir.mkpath(QStringLiteral("sys/devices/platform/serial8250/ttyS0")));
    QVERIFY(writeFile(dir.filePath(usb + "/idVendor"), "10c4\n"));
    QVERIFY(writeFile(dir.filePath(usb + "/idProduct"), "ea60\n"));
    QVERIFY(QFile::link(dir.filePath(port), dir.filePath("sys/class/tty/ttyUSB0/device")));
    QVERIFY(QFile::link(dir.filePath("sys/devices/platform/serial8250/ttyS0"),
                        dir.filePath("sys/class/tty/ttyS0/device")));
    // The devices themselves, and a by-id link to the adapter.
    QVERIFY(dir.mkpath(QStringLiteral("dev/serial/by-id")));
    QVERIFY(writeFile(dir.filePath("dev/ttyUSB0"), ""));
    QVERIFY(writeFile(dir.filePath("dev/ttyS0"), ""));
    QVERIFY(QFile::link(dir.filePath("dev/ttyUSB0"), dir.filePath("dev/serial/by-id/usb-CP2102")));

    const QString sys = dir.filePath(QStringLiteral("sys"));
    for (const char* device : {"dev/ttyUSB0", "dev/serial/by-id/usb-CP2102"}) {
        const auto ids = usbIdsOf(dir.filePath(QString::fromLatin1(device)), sys);
        QVERIFY2(ids, device);
        QCOMPARE(ids->vendor, QStringLiteral("10c4"));
        QCOMPARE(ids->product, QStringLiteral("ea60"));
    }
    QVERIFY(!usbIdsOf(dir.filePath(QStringLiteral("dev/ttyS0")), sys));
    QVERIFY(!usbIdsOf(dir.filePath(QStringLiteral("dev/missing")), sys));
}

QTEST_MAIN(TestDeviceAccess)
#include "test_deviceaccess.moc"
