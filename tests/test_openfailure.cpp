// Why a device would not open, told apart for the operator: each kind of path a port can
// name, with the words the window and the command line show.
#include "openfailure.h"
#include "pty.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

// Checks how a path that failed to open is sorted into a kind, and which words go with that kind.
// Most cases run from a table against real paths, some of them built in a temporary directory. The
// busy case sets up a pseudo-terminal with a lock file naming this very process. The last test
// covers the recognition of URL-like names, which separates unknown schemes from device paths.
class TestOpenFailure : public QObject {
    Q_OBJECT
private slots:
    void kinds_data();
    void kinds();
    void busyNamesTheHolder();
    void urls();
};

void TestOpenFailure::kinds_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("kind");
    // Both text columns hold fragments that are searched for, so the rest of the wording may
    // change without breaking the table.
    QTest::addColumn<QString>("says");  // English, after "cannot open: "
    QTest::addColumn<QString>("shown"); // the window's words
    using K = OpenFailure::Kind;
    // "missing", "folder" and "file" are not paths. kinds() replaces them with paths inside its
    // temporary directory; the other rows are used as they stand.
    QTest::newRow("no such device") << "missing" << int(K::NoSuchDevice) << "no such device"
                                    << "没有设备";
    // A missing path under /dev/serial/by-id counts as an adapter that is not plugged in, whereas
    // other missing paths are plain NoSuchDevice.
    QTest::newRow("adapter pulled out") << "/dev/serial/by-id/usb-FTDI_gone-if00-port0"
                                        << int(K::Unplugged) << "is the adapter plugged in"
                                        << "请插上 USB 转换器";
    QTest::newRow("a folder") << "folder" << int(K::Directory) << "a folder"
                              << "是文件夹";
    QTest::newRow("a plain file") << "file" << int(K::NotSerial) << "plain file"
                                  << "是普通文件";
    // This is a character device but not a terminal. It shares its kind with the plain file, yet
    // the words must differ.
    QTest::newRow("/dev/null") << "/dev/null" << int(K::NotSerial) << "not a serial device"
                               << "不是串口设备";
    QTest::newRow("an unknown scheme")
        << "foo://bar" << int(K::UnknownScheme) << "unknown kind of line"
        << "tcp://主机:端口";
}

void TestOpenFailure::kinds() {
    QFETCH(QString, what);
    QFETCH(int, kind);
    QFETCH(QString, says);
    QFETCH(QString, shown);
    // Removed with its contents when the function returns, so each row starts with an empty
    // directory.
    QTemporaryDir dir;
    QString path = what;
    if (what == QLatin1String("missing")) path = dir.filePath(QStringLiteral("ttyUSB-none"));
    if (what == QLatin1String("folder")) path = dir.path();
    if (what == QLatin1String("file")) {
        path = dir.filePath(QStringLiteral("notes.txt"));
        QFile f(path);
        // Opening for writing is enough to create the file; it stays empty and is closed at the
        // end of this block.
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // The last argument is the directory searched for lock files. Passing the temporary one keeps
    // locks on the real machine out of the result.
    const OpenFailure failure =
        diagnoseOpenFailure(path, QStringLiteral("system text"), dir.path());
    QCOMPARE(int(failure.kind), kind);
    QVERIFY2(failure.english.contains(says), qPrintable(failure.english));
    QVERIFY2(failure.operator_.contains(shown), qPrintable(failure.operator_));
    // Once the kind is known, the system's own message must not show through in the English text.
    QVERIFY(!failure.english.contains(QLatin1String("system text")));
}

// A terminal whose UUCP lock file names a running program: that program is named.
void TestOpenFailure::busyNamesTheHolder() {
    PtyPair pty;
    QVERIFY(pty.isValid());
    QTemporaryDir locks;
    // The lock is named after the last part of the device path: /dev/pts/3 gives "LCK..3".
    QFile lock(locks.filePath(QStringLiteral("LCK..") + QFileInfo(pty.slavePath()).fileName()));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    // The lock holds the process number right-aligned to ten characters plus a newline, so 1234 is
    // preceded by six blanks. Using our own number guarantees that the named process is running.
    lock.write(QByteArray::number(qint64(::getpid())).rightJustified(10, ' ') + '\n');
    // Flushes the buffered number to disk; otherwise the diagnosis could read an empty lock file.
    lock.close();
    const OpenFailure failure = diagnoseOpenFailure(
        pty.slavePath(), QStringLiteral("Permission error while locking"), locks.path());
    QCOMPARE(int(failure.kind), int(OpenFailure::Kind::Busy));
    const QString pid = QStringLiteral("pid %1").arg(::getpid());
    QVERIFY2(failure.english.contains(pid), qPrintable(failure.english));
    QVERIFY2(failure.english.startsWith(QLatin1String("busy: ")), qPrintable(failure.english));
    QVERIFY2(failure.operator_.contains(pid), qPrintable(failure.operator_));
    QVERIFY(!failure.english.contains(QLatin1String("Permission error")));
}

void TestOpenFailure::urls() {
    // Only the shape counts here: a scheme that no line supports still looks like a URL. That is
    // what lets it be reported as UnknownScheme instead of as a missing device.
    QVERIFY(looksLikeUrl(QStringLiteral("foo://bar")));
    QVERIFY(looksLikeUrl(QStringLiteral("tcp://127.0.0.1:4001")));
    QVERIFY(!looksLikeUrl(QStringLiteral("/dev/ttyUSB0")));
    QVERIFY(!looksLikeUrl(QStringLiteral("COM3")));
    // A known scheme is no failure of this kind.
    QVERIFY(diagnoseOpenFailure(QStringLiteral("tcp://127.0.0.1:1"), QString()).kind !=
            OpenFailure::Kind::UnknownScheme);
}

QTEST_GUILESS_MAIN(TestOpenFailure)
#include "test_openfailure.moc"
