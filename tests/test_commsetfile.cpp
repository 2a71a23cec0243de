// comm.set: its bytes, what reading accepts, and that saving replaces the file
// whole or not at all.
#include "commsetfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

namespace {
// The marker text makes a missing file differ from an empty one in a comparison.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The file size limit makes every write past a few bytes fail, as a full disk
// would; restored when the scope ends.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // A write past the limit raises SIGXFSZ, which by default ends the process. Ignored, it
        // lets the write return an error instead, so this has to come before the limit is set.
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ok_ = ::getrlimit(RLIMIT_FSIZE, &old_) == 0;
        rlimit limit = old_;
        // Only the soft limit is lowered. The hard one stays, so the destructor may raise the soft
        // limit again without privileges.
        limit.rlim_cur = bytes;
        ok_ = ok_ && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        // Put back after the limit is lifted, so that no write can meet the low limit with the
        // default action in force.
        std::signal(SIGXFSZ, oldHandler_);
    }
    // False when either system call failed; a test must check it, or a write that succeeds would
    // be blamed on the code under test.
    bool ok() const { return ok_; }

private:
    rlimit old_{};
    bool ok_ = false;
    void (*oldHandler_)(int) = nullptr;
};
} // namespace

// Checks the text form in memory first, through tables for formatCommSet and parseCommSet, then
// the file functions in temporary directories. The write tests compare directory listings as well
// as contents, since a replacement that goes through a temporary file could leave one behind.
class TestCommSetFile : public QObject {
    Q_OBJECT
private slots:
    void format_data();
    void format();
    void parse_data();
    void parse();
    void readFile();
    void writeReplacesOldContent();
    void writeWhereNoFileCanBe_data();
    void writeWhereNoFileCanBe();
    void failedWriteKeepsOldFileWhole();
};

void TestCommSetFile::format_data() {
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("rate");
    QTest::addColumn<QByteArray>("bytes");
    // The same as "3,9600\r\n", spelt in hex to pin down the comma and the CR LF byte by byte.
    QTest::newRow("3,9600") << 3 << 9600 << QByteArray::fromHex("332C393630300D0A");
    QTest::newRow("2,14400") << 2 << 14400 << QByteArray("2,14400\r\n");
    QTest::newRow("16,19200") << 16 << 19200 << QByteArray("16,19200\r\n");
    // 32767 is the top of int16_t, the type of both fields.
    QTest::newRow("largest rate") << 1 << 32767 << QByteArray("1,32767\r\n");
}

void TestCommSetFile::format() {
    QFETCH(int, port);
    QFETCH(int, rate);
    QFETCH(QByteArray, bytes);
    // The columns are plain int, so the values are narrowed here; each row must fit 16 bits.
    const CommSetting setting{int16_t(port), int16_t(rate)};
    QCOMPARE(formatCommSet(setting), bytes);
    // What is written reads back as the same setting.
    const auto back = parseCommSet(bytes);
    QVERIFY(back);
    QCOMPARE(back->port, setting.port);
    QCOMPARE(back->rate, setting.rate);
}

void TestCommSetFile::parse_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("rate");

    QTest::newRow("saved line") << QByteArray("3,9600\r\n") << true << 3 << 9600;
    // Reading checks form and 16-bit range, not sense: a rate of 0 and, below, a negative port are
    // accepted.
    QTest::newRow("rate 0") << QByteArray("5,0\r\n") << true << 5 << 0;
    QTest::newRow("no CR LF") << QByteArray("3,9600") << true << 3 << 9600;
    QTest::newRow("lone LF") << QByteArray("4,4800\n") << true << 4 << 4800;
    QTest::newRow("blanks around the numbers") << QByteArray(" 3 , 9600 \r\n") << true << 3 << 9600;
    // Whatever follows the first line end is ignored, even another valid setting.
    QTest::newRow("only the first line counts")
        << QByteArray("2,14400\r\n7,4800\r\n") << true << 2 << 14400;
    QTest::newRow("16-bit limits") << QByteArray("-32768,32767\r\n") << true << -32768 << 32767;
    QTest::newRow("negative port") << QByteArray("-1,9600\r\n") << true << -1 << 9600;

    // From here on the content is refused, and the two zeros only fill the columns; parse() does
    // not look at them.
    QTest::newRow("empty") << QByteArray() << false << 0 << 0;
    QTest::newRow("only CR LF") << QByteArray("\r\n") << false << 0 << 0;
    QTest::newRow("garbage") << QByteArray("hello\r\n") << false << 0 << 0;
    // The explicit length is needed: the leading zero byte would otherwise end the string and make
    // this a second empty row.
    QTest::newRow("binary") << QByteArray("\x00\xff,\x01", 4) << false << 0 << 0;
    QTest::newRow("one number") << QByteArray("3\r\n") << false << 0 << 0;
    QTest::newRow("rate missing") << QByteArray("3,\r\n") << false << 0 << 0;
    QTest::newRow("three numbers") << QByteArray("3,9600,1\r\n") << false << 0 << 0;
    QTest::newRow("semicolon") << QByteArray("3;9600\r\n") << false << 0 << 0;
    QTest::newRow("fraction") << QByteArray("3.5,9600\r\n") << false << 0 << 0;
    // The reader does not search further lines for a good one.
    QTest::newRow("first line bad, second good")
        << QByteArray("x\r\n3,9600\r\n") << false << 0 << 0;
    // Must be refused, not cut to 16 bits, where 70000 would turn into 4464.
    QTest::newRow("rate 70000 does not fit 16 bits")
        << QByteArray("3,70000\r\n") << false << 0 << 0;
    // One past the limit; wrapped, it would become -32768.
    QTest::newRow("rate 32768") << QByteArray("3,32768\r\n") << false << 0 << 0;
    QTest::newRow("port 70000") << QByteArray("70000,9600\r\n") << false << 0 << 0;
    QTest::newRow("port -32769") << QByteArray("-32769,9600\r\n") << false << 0 << 0;
    QTest::newRow("huge number") << QByteArray("3,99999999999\r\n") << false << 0 << 0;
}

void TestCommSetFile::parse() {
    QFETCH(QByteArray, content);
    QFETCH(bool, valid);
    const auto got = parseCommSet(content);
    // Stops the test on a mismatch, so got is not dereferenced below when it is empty.
    QCOMPARE(got.has_value(), valid);
    if (valid) {
        QFETCH(int, port);
        QFETCH(int, rate);
        QCOMPARE(int(got->port), port);
        QCOMPARE(int(got->rate), rate);
    }
}

void TestCommSetFile::readFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("comm.set");
    QVERIFY(!readCommSet(path)); // missing
    QVERIFY(writeFile(path, "6,19200\r\n"));
    const auto got = readCommSet(path);
    QVERIFY(got);
    QCOMPARE(got->port, int16_t(6));
    QCOMPARE(got->rate, int16_t(19200));
    QVERIFY(!readCommSet(dir.path())); // a directory is no settings file
}

void TestCommSetFile::writeReplacesOldContent() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("comm.set");
    // Longer than what replaces it, so writing over it without truncating would leave a tail
    // behind.
    QVERIFY(writeFile(path, "16,19200\r\nleft over from an older tool\r\n"));
    QVERIFY(writeCommSet(path, {3, 9600}));
    QCOMPARE(fileBytes(path), QByteArray::fromHex("332C393630300D0A"));
    QVERIFY(writeCommSet(path, {2, 14400}));
    QCOMPARE(fileBytes(path), QByteArray("2,14400\r\n"));
    // Hidden files are listed too, since temporary files often have a leading dot.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"comm.set"});
}

void TestCommSetFile::writeWhereNoFileCanBe_data() {
    QTest::addColumn<QString>("relative"); // inside a fresh temporary directory
    QTest::newRow("missing directory") << "no/such/dir/comm.set";
    QTest::newRow("parent is a file") << "plain/comm.set";
    // Here the target name itself is taken by a directory, which a file cannot replace.
    QTest::newRow("target is a directory") << "sub";
}

void TestCommSetFile::writeWhereNoFileCanBe() {
    QFETCH(QString, relative);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Both obstacles exist in every row, so the listing has the same two entries each time.
    QVERIFY(writeFile(dir.filePath("plain"), "x"));
    QVERIFY(QDir(dir.path()).mkdir("sub"));
    // Taken after the setup and before the attempt. It holds only top-level names, so the content
    // of "plain" and the inside of "sub" are checked separately.
    const QStringList before =
        QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);

    QVERIFY(!writeCommSet(dir.filePath(relative), {3, 9600}));
    // Nothing half-written left behind, no stray temporary file.
    QCOMPARE(QDir(dir.path())
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
             before);
    QCOMPARE(fileBytes(dir.filePath("plain")), QByteArray("x"));
    QVERIFY(QDir(dir.filePath("sub"))
                .isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
}

void TestCommSetFile::failedWriteKeepsOldFileWhole() {
    // Writing fails after a few bytes, as on a full disk: the old line stays,
    // whole, and no temporary file is left.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("comm.set");
    QVERIFY(writeCommSet(path, {3, 9600}));
    // Starts as true so that only a reported failure can satisfy the check after the block.
    bool written = true;
    {
        // The new line, "12,14400\r\n", has 10 bytes and cannot fit into 4. The limit holds for
        // the whole process, test output to a file included, so the block ends right after the
        // write.
        FileSizeLimit limit(4);
        QVERIFY(limit.ok());
        written = writeCommSet(path, {12, 14400});
    }
    QVERIFY(!written);
    QCOMPARE(fileBytes(path), QByteArray("3,9600\r\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"comm.set"});
}

// Needs no display, as it runs on QCoreApplication.
QTEST_GUILESS_MAIN(TestCommSetFile)
#include "test_commsetfile.moc"
