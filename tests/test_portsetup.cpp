// Start-up, port choice and save against the in-memory serial control, with comm.set in a
// temporary directory.
#include "commsetfile.h"
#include "fakecontrols.h"
#include "portsetup.h"
#include "query.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Title of the boxes cmdCom_Click shows once it has tried to write the file, on success and on a
// failed write alike. A refused close is reported under another title, checked in
// saveWhileCloseRefused.
const QString okTitle = QStringLiteral("系统提示");

// A port whose close is refused (held open by the driver): port choice and save must
// not touch it any further.
class StuckOpenSerial : public FakeCommControl {
public:
    // Off at first, so that load() can open the port normally; a test turns it on afterwards.
    bool stuck = false;
    // Only a close is refused. The attempt is logged here because the base class is bypassed, and
    // for the same reason the base still holds the port as open. Opening, and closing while not
    // stuck, goes through unchanged.
    bool setPortOpen(bool open) override {
        if (!open && stuck) {
            calls << QStringLiteral("PortOpen=0");
            return false;
        }
        return FakeCommControl::setPortOpen(open);
    }
};

// One window with its own serial control and its own comm.set. Two of them in one test share
// nothing, which saveReplacesLine uses to play a second launch.
struct Setup {
    FakeForm f;
    StuckOpenSerial serial;
    QTemporaryDir dir;
    QString path;

    // The control has to be in the form before Form_Load runs. The path is only a name here: no
    // file exists until writeFile() or a save makes one.
    Setup() {
        f.form.MSComm1 = &serial;
        path = dir.filePath(QStringLiteral("comm.set"));
    }
    // Replaces whatever the file held. It is closed, and so flushed, on leaving this function,
    // which puts the bytes on disk before load() goes on to Form_Load.
    void writeFile(const QByteArray& bytes) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // The marker tells an absent file from an empty one, which would read as no bytes.
    QByteArray fileBytes() const {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // Null and empty differ here: QByteArray() leaves the file absent, while QByteArray("") writes
    // a file of zero bytes. The start-up rows use both.
    void load(const QByteArray& content, const CommSetting& unsaved = {}) {
        if (!content.isNull()) writeFile(content);
        Form_Load(f.form, path, unsaved);
    }
    // Operator picks an entry of a list.
    void pick(FakeList& list, int index) { list.setCurrentIndex(index); }
};

} // namespace

// QtTest runs each private slot as a test, once per row where a slot of the same name with _data
// exists, so the two names must be changed together.
class TestPortSetup : public QObject {
    Q_OBJECT
private slots:
    void startup_data();
    void startup();
    void startupPortCannotOpen();
    void pickPortWhileOpen();
    void pickWithoutSelection();
    void pickWhileCloseRefused();
    void openOnCommEndsAtFailure();
    void save_data();
    void save();
    void saveReplacesLine();
    void openFailureNamesTheCause_data();
    void openFailureNamesTheCause();
    void saveWithoutPort();
    void saveWriteFails();
    void saveWhileCloseRefused();
};

// The list indices follow from the values: the port entry is the number less one (COM3 is 2), and
// the rates 4800, 9600, 14400 and 19200 are entries 0 to 3. An index of -1 means that no entry is
// selected.
void TestPortSetup::startup_data() {
    QTest::addColumn<QByteArray>("content"); // null: no file
    QTest::addColumn<int>("commNum");
    QTest::addColumn<int>("commRate");
    QTest::addColumn<int>("baudIndex");
    QTest::addColumn<int>("portIndex");
    QTest::addColumn<bool>("open");
    QTest::addColumn<int>("unsavedPort"); // what start-up uses when the file gives nothing

    QTest::newRow("3,9600") << QByteArray("3,9600\r\n") << 3 << 9600 << 1 << 2 << true << 0;
    QTest::newRow("5,0 means 9600") << QByteArray("5,0\r\n") << 5 << 9600 << 1 << 4 << true << 0;
    // A rate the list lacks leaves the baud list unselected but is still used: the port opens at
    // 2400.
    QTest::newRow("rate 2400 not in list")
        << QByteArray("3,2400\r\n") << 3 << 2400 << -1 << 2 << true << 0;
    QTest::newRow("16,19200") << QByteArray("16,19200\r\n") << 16 << 19200 << 3 << 15 << true << 0;
    // Number and rate are both taken over from the file, yet with no entry to select no port is
    // opened and CommReady stays false.
    QTest::newRow("port 20 matches no entry")
        << QByteArray("20,4800\r\n") << 20 << 4800 << 0 << -1 << false << 0;
    QTest::newRow("missing file") << QByteArray() << 0 << 9600 << 1 << -1 << false << 0;
    QTest::newRow("empty file") << QByteArray("") << 0 << 9600 << 1 << -1 << false << 0;
    QTest::newRow("malformed") << QByteArray("COM3 9600\r\n") << 0 << 9600 << 1 << -1 << false << 0;
    QTest::newRow("port beyond 16 bits")
        << QByteArray("70000,9600\r\n") << 0 << 9600 << 1 << -1 << false << 0;
    // 38400 is above 32767, the largest int16_t. The line is then rejected as a whole: its valid
    // port 3 is dropped too, and the rate falls back to 9600.
    QTest::newRow("rate beyond 16 bits")
        << QByteArray("3,38400\r\n") << 0 << 9600 << 1 << -1 << false << 0;
    // The virtual sensor's run: no saved port yet, so start-up opens COM1.
    QTest::newRow("missing file, simulated COM1")
        << QByteArray() << 1 << 9600 << 1 << 0 << true << 1;
    QTest::newRow("saved port wins over the simulated default")
        << QByteArray("3,9600\r\n") << 3 << 9600 << 1 << 2 << true << 1;
}

void TestPortSetup::startup() {
    QFETCH(QByteArray, content);
    QFETCH(int, commNum);
    QFETCH(int, commRate);
    QFETCH(int, baudIndex);
    QFETCH(int, portIndex);
    QFETCH(bool, open);
    QFETCH(int, unsavedPort);

    Setup s;
    // Both values are set to the opposite of what start-up leaves, so the checks below cannot pass
    // on untouched controls.
    s.f.txtStationID.setText(QStringLiteral("2"));
    s.f.PictureShow.visible = false;
    // Without a simulated port this is {0, 0}, and the rate 0 still ends as 9600, just as "5,0"
    // from a file does.
    const CommSetting unsaved{int16_t(unsavedPort), int16_t(unsavedPort ? 9600 : 0)};
    s.load(content, unsaved);

    QCOMPARE(s.f.form.state.CommNum, commNum);
    QCOMPARE(s.f.form.state.CommRate, commRate);
    QCOMPARE(s.serial.settings(), QString::number(commRate) + QStringLiteral(",N,8,1"));
    QCOMPARE(s.f.Combo2.currentIndex(), baudIndex);
    QCOMPARE(s.f.Combo1.currentIndex(), portIndex);
    QCOMPARE(s.serial.isOpen(), open);
    QCOMPARE(s.f.form.state.CommReady, open);
    if (open) QCOMPARE(s.serial.port(), commNum);
    // Reception armed for any byte, whether or not a port was chosen.
    QCOMPARE(s.serial.receiveThreshold(), 1);
    QCOMPARE(s.f.txtStationID.text(), QStringLiteral("1"));
    QVERIFY(s.f.PictureShow.visible);
    QVERIFY(s.f.msgBox.messages.isEmpty());
    // Start-up never writes the file.
    QCOMPARE(s.fileBytes(), content.isNull() ? QByteArray("<missing>") : content);
    QVERIFY(s.f.lamp.history.isEmpty());
}

void TestPortSetup::startupPortCannotOpen() {
    Setup s;
    // Must come before load(), because Form_Load tries the port at once. The list holds port
    // numbers, not list indices.
    s.serial.unopenable << 3;
    s.load("3,9600\r\n");
    QVERIFY(!s.serial.isOpen());
    QVERIFY(s.f.form.state.CommReady); // the next command finds the port closed
    QCOMPARE(s.f.Combo1.currentIndex(), 2);
    QCOMPARE(s.f.form.state.CommNum, 3);
    QVERIFY(s.f.msgBox.messages.isEmpty());
}

void TestPortSetup::pickPortWhileOpen() {
    Setup s;
    // A rate other than the fallback 9600, so that the check further down proves the loaded rate
    // was kept.
    s.load("3,14400\r\n");
    QVERIFY(s.serial.isOpen());
    // Forgets the start-up calls, so that the first entries below belong to Combo1_Click.
    s.serial.calls.clear();

    s.pick(s.f.Combo2, 0); // a baud choice alone does not apply before save
    s.pick(s.f.Combo1, 4);
    Combo1_Click(s.f.form);

    // The open state is asked first and the close ordered next, before the number changes from 3
    // to 5. Only these two calls are pinned by position.
    QCOMPARE(s.serial.calls.first(), QStringLiteral("PortOpen?"));
    QCOMPARE(s.serial.calls.at(1), QStringLiteral("PortOpen=0"));
    QVERIFY(s.serial.isOpen());
    QCOMPARE(s.serial.port(), 5);
    QCOMPARE(s.f.form.state.CommNum, 5);
    QCOMPARE(s.serial.settings(), QStringLiteral("14400,N,8,1"));
    QCOMPARE(s.serial.receiveThreshold(), 1);
    QVERIFY(s.f.form.state.CommReady);
    QCOMPARE(s.fileBytes(), QByteArray("3,14400\r\n"));
    QVERIFY(s.f.msgBox.messages.isEmpty());
}

void TestPortSetup::pickWithoutSelection() {
    Setup s;
    s.load("3,9600\r\n");
    s.pick(s.f.Combo1, -1);
    Combo1_Click(s.f.form);

    // The open port is given up even though nothing was chosen in its place, while CommNum keeps
    // the last number.
    QVERIFY(!s.serial.isOpen());
    QCOMPARE(s.f.msgBox.messages.size(), 1);
    const RecordedMessage m = s.f.msgBox.messages.first();
    QCOMPARE(m.text, QStringLiteral("请选择端口"));
    QCOMPARE(m.icon, MsgIcon::None);
    QVERIFY(m.title.isEmpty()); // the program's title
    QCOMPARE(s.f.form.state.CommNum, 3);
}

void TestPortSetup::pickWhileCloseRefused() {
    Setup s;
    s.load("3,9600\r\n");
    s.serial.stuck = true;
    s.serial.calls.clear();
    s.pick(s.f.Combo1, 4);
    // Start-up left this true. Cleared by hand, it shows that the handler stops before setting it
    // again.
    s.f.form.state.CommReady = false;
    Combo1_Click(s.f.form);

    // The port number cannot change on an open port; nothing is opened, no message.
    QCOMPARE(s.serial.port(), 3);
    QCOMPARE(s.f.form.state.CommNum, 3);
    QVERIFY(!s.serial.calls.contains(QStringLiteral("PortOpen=1")));
    QVERIFY(!s.f.form.state.CommReady);
    QVERIFY(s.f.msgBox.messages.isEmpty());
}

void TestPortSetup::openOnCommEndsAtFailure() {
    Setup s;
    s.load(QByteArray());
    // Set only after load(), since start-up arms reception as well, even with no port chosen.
    s.serial.failing << QStringLiteral("RThreshold");
    s.serial.calls.clear();
    s.pick(s.f.Combo1, 2);
    Combo1_Click(s.f.form);

    // Arming failed: the port choice still completes.
    QVERIFY(s.serial.isOpen());
    QVERIFY(s.f.form.state.CommReady);
}

// The file gets the port index plus one and the rate of the baud entry: indices 1 and 2 give
// "2,14400". With no baud entry a save falls back to 4800, not to the 9600 of start-up.
void TestPortSetup::save_data() {
    QTest::addColumn<int>("portIndex");
    QTest::addColumn<int>("baudIndex");
    QTest::addColumn<bool>("canOpen");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("COM2 14400") << 1 << 2 << true << QByteArray("2,14400\r\n");
    // Spelled byte by byte to pin the comma and the closing CR LF.
    QTest::newRow("COM3 9600") << 2 << 1 << true << QByteArray("\x33\x2C\x39\x36\x30\x30\x0D\x0A");
    QTest::newRow("no baud entry: 4800") << 1 << -1 << true << QByteArray("2,4800\r\n");
    QTest::newRow("COM16 19200") << 15 << 3 << true << QByteArray("16,19200\r\n");
    // The choice is saved even though the port does not open.
    QTest::newRow("port cannot open") << 6 << 1 << false << QByteArray("7,9600\r\n");
}

void TestPortSetup::save() {
    QFETCH(int, portIndex);
    QFETCH(int, baudIndex);
    QFETCH(bool, canOpen);
    QFETCH(QByteArray, bytes);

    Setup s;
    s.load(QByteArray()); // no file: nothing chosen
    // The sum is taken before the <<, so index 6 marks port 7.
    if (!canOpen) s.serial.unopenable << portIndex + 1;
    s.pick(s.f.Combo1, portIndex);
    s.pick(s.f.Combo2, baudIndex);
    cmdCom_Click(s.f.form, s.path);

    QCOMPARE(s.fileBytes(), bytes);
    // The expected state is read back from the expected line: "2,14400" gives CommNum 2 and
    // CommRate 14400.
    const QList<QByteArray> parts = bytes.trimmed().split(',');
    QCOMPARE(s.f.form.state.CommNum, parts.at(0).toInt());
    QCOMPARE(s.f.form.state.CommRate, parts.at(1).toInt());
    QCOMPARE(s.serial.settings(), QString::fromLatin1(parts.at(1)) + QStringLiteral(",N,8,1"));
    QCOMPARE(s.serial.isOpen(), canOpen);
    QCOMPARE(s.serial.port(), portIndex + 1);
    QVERIFY(s.f.form.state.CommReady);
    QCOMPARE(s.f.msgBox.messages.size(), 1);
    // Saved, and where the port then did not open, that too.
    QCOMPARE(s.f.msgBox.messages.first().text,
             canOpen ? QStringLiteral("串口设置保存成功")
                     : QStringLiteral(
                           "串口设置保存成功\n但串口未打开：打开串口出错，请确定串口是否已被占用"));
    QCOMPARE(s.f.msgBox.messages.first().icon, canOpen ? MsgIcon::None : MsgIcon::Warning);
    QCOMPARE(s.f.msgBox.messages.first().title, okTitle);
}

// Why a port would not open comes first in every box that says so; only a port another
// program holds keeps the window's own words ahead of who holds it.
void TestPortSetup::openFailureNamesTheCause_data() {
    QTest::addColumn<QString>("problem");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<QString>("said"); // after "但串口未打开：" on saving; alone on a query

    const QString designed = QStringLiteral("打开串口出错，请确定串口是否已被占用");
    QTest::newRow("cause unknown") << QString() << false << designed;
    const QString missing = QStringLiteral("没有设备 /dev/ttyUSB7：请选择存在的端口");
    QTest::newRow("missing device") << missing << false << missing;
    const QString denied = QStringLiteral("没有权限打开 /dev/ttyS4：permission denied");
    QTest::newRow("access denied") << denied << false << denied;
    const QString held = QStringLiteral("/dev/ttyUSB0 已被 minicom, pid 4242 占用，请关闭该程序");
    // The busy flag, not the wording, brings the window's own sentence in front; the other known
    // causes stand alone.
    QTest::newRow("held by another program") << held << true << designed + "\n" + held;
}

void TestPortSetup::openFailureNamesTheCause() {
    QFETCH(QString, problem);
    QFETCH(bool, busy);
    QFETCH(QString, said);

    Setup s;
    s.load(QByteArray());
    s.serial.unopenable << 3;
    s.serial.problem = problem;
    s.serial.busy = busy;
    s.pick(s.f.Combo1, 2);
    cmdCom_Click(s.f.form, s.path);
    QVERIFY(!s.serial.isOpen());
    QCOMPARE(s.f.msgBox.texts(),
             QStringList{QStringLiteral("串口设置保存成功\n但串口未打开：") + said});

    s.f.msgBox.messages.clear();
    // The query finds the port closed and gives the cause without the words about saving. No
    // request is written.
    comDoOnce_Click(s.f.form);
    QCOMPARE(s.f.msgBox.texts(), QStringList{said});
    QCOMPARE(s.f.form.state.PortFailureText, said); // what closes by itself when the port is back
    QVERIFY(s.serial.written.isEmpty());
}

void TestPortSetup::saveReplacesLine() {
    Setup s;
    s.load("3,9600\r\n");
    s.pick(s.f.Combo1, 1);
    s.pick(s.f.Combo2, 2);
    cmdCom_Click(s.f.form, s.path);
    // The second save would show an append: the file would then hold two lines instead of one.
    cmdCom_Click(s.f.form, s.path);
    QCOMPARE(s.fileBytes(), QByteArray("2,14400\r\n"));
    QCOMPARE(s.f.msgBox.messages.size(), 2);

    // What was saved is what the next launch starts with.
    Setup next;
    next.writeFile(s.fileBytes());
    Form_Load(next.f.form, next.path);
    QCOMPARE(next.serial.port(), 2);
    QCOMPARE(next.serial.settings(), QStringLiteral("14400,N,8,1"));
    QCOMPARE(next.f.Combo2.currentIndex(), 2);
}

// With no port selected a save ends before anything is taken over: the picked 14400 reaches
// neither CommRate nor the file. The open port is closed all the same.
void TestPortSetup::saveWithoutPort() {
    Setup s;
    s.load("3,9600\r\n");
    QVERIFY(s.serial.isOpen());
    s.pick(s.f.Combo1, -1);
    s.pick(s.f.Combo2, 2);
    cmdCom_Click(s.f.form, s.path);

    QVERIFY(!s.serial.isOpen());
    QCOMPARE(s.f.msgBox.texts(), QStringList{QStringLiteral("请选择端口")});
    QCOMPARE(s.f.msgBox.messages.first().icon, MsgIcon::None);
    QVERIFY(s.f.msgBox.messages.first().title.isEmpty());
    QCOMPARE(s.fileBytes(), QByteArray("3,9600\r\n"));
    QCOMPARE(s.f.form.state.CommRate, 9600);
}

void TestPortSetup::saveWriteFails() {
    Setup s;
    s.load(QByteArray());
    // A path under a regular file cannot be created, whoever runs the test.
    QFile blocker(s.dir.filePath(QStringLiteral("notadir")));
    // Opening creates the empty file that stands where the path below needs a directory.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString path = s.dir.filePath(QStringLiteral("notadir/comm.set"));

    s.pick(s.f.Combo1, 1);
    s.pick(s.f.Combo2, 1);
    cmdCom_Click(s.f.form, path);

    QCOMPARE(s.f.msgBox.messages.size(), 1);
    const RecordedMessage m = s.f.msgBox.messages.first();
    QCOMPARE(m.text, QStringLiteral("串口设置保存失败，无法写入 comm.set"));
    QCOMPARE(m.icon, MsgIcon::Critical);
    QCOMPARE(m.title, okTitle);
    // The port itself was switched all the same.
    QVERIFY(s.serial.isOpen());
    QCOMPARE(s.serial.port(), 2);
    QVERIFY(s.f.form.state.CommReady);
}

// Unlike a port choice, which stays silent when the close is refused, a save reports it with a
// warning. It then opens nothing and leaves the file as it was.
void TestPortSetup::saveWhileCloseRefused() {
    Setup s;
    s.load("3,9600\r\n");
    s.serial.stuck = true;
    s.f.form.state.CommReady = false;
    s.serial.calls.clear();
    s.pick(s.f.Combo1, 1);
    s.pick(s.f.Combo2, 2);
    cmdCom_Click(s.f.form, s.path);

    QCOMPARE(s.f.msgBox.messages.size(), 1);
    const RecordedMessage m = s.f.msgBox.messages.first();
    QCOMPARE(m.text, QStringLiteral("所选的串行端口已被其他设备所使用!"));
    QCOMPARE(m.icon, MsgIcon::Warning);
    QCOMPARE(m.title, QStringLiteral("系统信息"));
    QVERIFY(!s.serial.calls.contains(QStringLiteral("PortOpen=1")));
    QVERIFY(!s.f.form.state.CommReady);
    QCOMPARE(s.fileBytes(), QByteArray("3,9600\r\n"));
    // The rate was taken and applied before the port was found still open.
    QCOMPARE(s.f.form.state.CommRate, 14400);
    QVERIFY(s.serial.calls.contains(QStringLiteral("Settings=14400,N,8,1")));
}

// No display is needed, as the window's controls are fakes. The moc file is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestPortSetup)
#include "test_portsetup.moc"
