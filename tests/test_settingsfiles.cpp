// What is found under the names of our settings files (ppmscope.ini, comm.set, comm.ports)
// when it is not a clean file of our own: damaged, a symbolic link, another user's file, a
// FIFO, a device, a folder. None is written, a FIFO blocks nothing, and each says why.
#include "commsetfile.h"
#include "portmap.h"
#include "settingsfile.h"
#include "settingsstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lists what can stand under a settings file's name. The data tables carry it as an int, in an int
// column, and each test casts it back with Make(what) before handing it to make().
enum class Make { Damaged, Commented, Link, NotOurs, Fifo, Device, Folder };

// The value 1500 differs both from the fallback 1000 that iniNotWritten() passes and from the 2500
// it sets, so the number read back tells which of the three sources it came from.
const QByteArray Original = "[link]\nreplyTimeoutMs=1500\n";

// Puts `what` at dir/name; the link's target is a file of its own (the thing that must not
// be rewritten). False when the host cannot make it (another user needs root).
bool make(Make what, const QTemporaryDir& dir, const QString& name, QString* target) {
    const QString path = dir.filePath(name);
    // A short write counts as a failure, and the file is closed when the lambda returns, before
    // the caller links it, changes its owner or reads it.
    auto write = [](const QString& p, const QByteArray& bytes) {
        QFile f(p);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    *target = path;
    switch (what) {
    case Make::Damaged:
        return write(path, Original + "a line of my own notes\n");
    case Make::Commented:
        return write(path, "; kept by hand\n" + Original);
    case Make::Link:
        *target = dir.filePath(QStringLiteral("system-accounts"));
        // The path becomes a link and *target names the file behind it, so a caller that compares
        // contents(target) notices a write that went through the link.
        return write(*target, "root:x:0:0\nsvc:x:999:999\n") && QFile::link(*target, path);
    case Make::NotOurs:
        // The content goes in first and the owner changes last. Giving a file away fails without
        // root, which makes the whole call return false.
        return write(path, Original) &&
               ::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
    case Make::Fifo:
        // Nobody holds the other end, so a plain blocking open for reading would wait here for a
        // writer that never comes.
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    case Make::Device:
        // Here *target stays the path itself, although the path is a symbolic link as well as a
        // way to a device.
        return QFile::link(QStringLiteral("/dev/null"), path);
    case Make::Folder:
        return QDir(dir.path()).mkdir(name);
    }
    return false;
}

// isFile() follows links and is false for a FIFO, a device, a folder or a missing name. Those give
// an empty array without being opened, so this helper cannot hang on a FIFO itself.
QByteArray contents(const QString& path) {
    if (!QFileInfo(path).isFile()) return QByteArray();
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Each test gets a fresh temporary folder, lets make() put one thing there and then runs the
// reading or writing code on it. The tests named NotWritten compare the target's bytes before and
// after, and also the path's own kind or link state, since replacing a link leaves its target's
// bytes alone.
class TestSettingsFiles : public QObject {
    Q_OBJECT
private slots:
    void kinds_data();
    void kinds();
    void iniNotWritten_data();
    void iniNotWritten();
    void commSetNotWritten_data();
    void commSetNotWritten();
    void commPortsFifoDoesNotBlock();
    void cleanFilesAreWrittenAtomically();
};

void TestSettingsFiles::kinds_data() {
    QTest::addColumn<int>("what");
    QTest::addColumn<int>("kind");
    // Stray lines do not change the kind: a damaged file is still Ours, and its content is judged
    // separately in iniNotWritten().
    QTest::newRow("damaged is ours") << int(Make::Damaged) << int(SettingsFileKind::Ours);
    QTest::newRow("link") << int(Make::Link) << int(SettingsFileKind::Link);
    QTest::newRow("another user's") << int(Make::NotOurs) << int(SettingsFileKind::NotOurs);
    QTest::newRow("fifo") << int(Make::Fifo) << int(SettingsFileKind::Special);
    // What the link leads to decides here: a link to a regular file is Link, a link to a device is
    // Special.
    QTest::newRow("link to a device") << int(Make::Device) << int(SettingsFileKind::Special);
    QTest::newRow("folder") << int(Make::Folder) << int(SettingsFileKind::Special);
}

void TestSettingsFiles::kinds() {
    QFETCH(int, what);
    QFETCH(int, kind);
    QTemporaryDir dir;
    QString target;
    if (!make(Make(what), dir, QStringLiteral("comm.set"), &target))
        QSKIP("this host cannot make it (another user's file needs root)");
    QCOMPARE(int(settingsFileKind(dir.filePath(QStringLiteral("comm.set")))), kind);
    // Nothing creates "none" in the new folder, so the same call must tell a missing name from
    // every kind in the table.
    QCOMPARE(int(settingsFileKind(dir.filePath(QStringLiteral("none")))),
             int(SettingsFileKind::Missing));
}

void TestSettingsFiles::iniNotWritten_data() {
    QTest::addColumn<int>("what");
    QTest::addColumn<QString>("says");
    QTest::addColumn<int>("timeoutRead"); // what the file gives for the reply timeout
    // Being refused for writing does not stop reading: the good line above the note still gives
    // 1500.
    QTest::newRow("a line of notes") << int(Make::Damaged) << "lines that are not settings" << 1500;
    QTest::newRow("a comment") << int(Make::Commented) << "lines that are not settings" << 1500;
    // The linked file holds no replyTimeoutMs line, so the fallback 1000 comes back.
    QTest::newRow("symbolic link") << int(Make::Link) << "symbolic link" << 1000;
    QTest::newRow("another user's") << int(Make::NotOurs) << "another user" << 1500;
    QTest::newRow("fifo") << int(Make::Fifo) << "not a regular file" << 1000;
    QTest::newRow("device") << int(Make::Device) << "not a regular file" << 1000;
    QTest::newRow("folder") << int(Make::Folder) << "not a regular file" << 1000;
}

void TestSettingsFiles::iniNotWritten() {
    QFETCH(int, what);
    QFETCH(QString, says);
    QFETCH(int, timeoutRead);
    QTemporaryDir dir;
    QString target;
    if (!make(Make(what), dir, FileSettings::fileName(), &target))
        QSKIP("this host cannot make it (another user's file needs root)");
    // Taken before FileSettings sees the path. For a link these are the bytes of the file behind
    // it.
    const QByteArray before = contents(target);
    const QString path = dir.filePath(FileSettings::fileName());
    const SettingsFileKind kindBefore = settingsFileKind(path);
    {
        FileSettings settings(path); // a FIFO would block here
        QVERIFY(!settings.writable());
        QVERIFY2(settings.problem().contains(says), qPrintable(settings.problem()));
        QCOMPARE(settings.intValue(QStringLiteral("link/replyTimeoutMs"), 1000, 1, 600000),
                 timeoutRead);
        // The object refuses to write the file but must still accept the value, so that a change
        // made by the user works until the program ends.
        settings.setValue(QStringLiteral("link/replyTimeoutMs"), 2500);
        // The change lasts for this run.
        QCOMPARE(settings.value(QStringLiteral("link/replyTimeoutMs")).toInt(), 2500);
    } // and QSettings would write on its way out
    // Checked after the block because the destructor has to run first; a late write would show
    // only now.
    QCOMPARE(contents(target), before);
    QCOMPARE(int(settingsFileKind(path)), int(kindBefore)); // not replaced by a file either
}

void TestSettingsFiles::commSetNotWritten_data() {
    QTest::addColumn<int>("what");
    QTest::addColumn<QString>("says");
    QTest::newRow("symbolic link") << int(Make::Link) << "symbolic link";
    QTest::newRow("another user's") << int(Make::NotOurs) << "another user";
    QTest::newRow("fifo") << int(Make::Fifo) << "not a regular file";
    QTest::newRow("device") << int(Make::Device) << "not a regular file";
    QTest::newRow("folder") << int(Make::Folder) << "not a regular file";
}

void TestSettingsFiles::commSetNotWritten() {
    QFETCH(int, what);
    QFETCH(QString, says);
    QTemporaryDir dir;
    QString target;
    if (!make(Make(what), dir, QStringLiteral("comm.set"), &target))
        QSKIP("this host cannot make it (another user's file needs root)");
    const QByteArray before = contents(target);
    const QString path = dir.filePath(QStringLiteral("comm.set"));
    const auto read = readCommSet(path); // a FIFO would block here
    // Things that are not regular files must give no setting at all. For a link or another user's
    // file the result of reading is not pinned down here.
    if (Make(what) == Make::Fifo || Make(what) == Make::Device || Make(what) == Make::Folder)
        QVERIFY(!read);
    QString why;
    QVERIFY(!writeCommSet(path, CommSetting{3, 9600}, &why));
    QVERIFY2(why.contains(says), qPrintable(why));
    QCOMPARE(contents(target), before);
    // An atomic write renames a new file over the name, which would swap the link for a regular
    // file and leave the target's bytes as they were. Only the path itself shows that, and both
    // Link and Device are made as links.
    QVERIFY(QFileInfo(path).isSymLink() ==
            (Make(what) == Make::Link || Make(what) == Make::Device));
}

void TestSettingsFiles::commPortsFifoDoesNotBlock() {
    QTemporaryDir dir;
    QString target;
    // Making a FIFO needs no special rights, so a failure here fails the test instead of skipping
    // it.
    QVERIFY(make(Make::Fifo, dir, PortMap::portsFileName(), &target));
    // The empty port list keeps the result independent of the ports this host has.
    PortMap map([] { return QStringList(); });
    QVERIFY(!map.loadPortsFile(target));
    QVERIFY(!readSettingsFile(target, 100));
}

// A clean file of our own (or none) is written, whole, and read back.
void TestSettingsFiles::cleanFilesAreWrittenAtomically() {
    QTemporaryDir dir;
    const QString ini = dir.filePath(FileSettings::fileName());
    {
        // No file exists yet, and that counts as writable with no problem to report.
        FileSettings settings(ini);
        QVERIFY(settings.writable());
        QVERIFY(settings.problem().isEmpty());
        settings.setValue(QStringLiteral("link/replyTimeoutMs"), 2500);
    }
    // Our own output has to pass our own check, or the next start would refuse to write the file
    // it had made.
    QVERIFY(FileSettings::parsesCleanly(contents(ini)));
    {
        FileSettings again(ini);
        QVERIFY(again.writable());
        QCOMPARE(again.value(QStringLiteral("link/replyTimeoutMs")).toInt(), 2500);
    }
    const QString commSet = dir.filePath(QStringLiteral("comm.set"));
    QVERIFY(writeCommSet(commSet, CommSetting{3, 9600}));
    // The first call creates the file and the second replaces it. The exact comparison below shows
    // that nothing of "3,9600" is left.
    QVERIFY(writeCommSet(commSet, CommSetting{4, 19200}));
    QCOMPARE(contents(commSet), QByteArray("4,19200\r\n"));
    // Nothing but the two files: the temporary files of the atomic writes are gone.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

QTEST_GUILESS_MAIN(TestSettingsFiles)
#include "test_settingsfiles.moc"
