// The recording: its rows and columns, the old and new value of a write, the file on disk
// with whole lines only, and a folder it cannot write to.
#include "csvread.h"
#include "judge.h"
#include "recorder.h"
#include "recordfile.h"
#include "transactionrecord.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Builds one instant on two clocks, both moved by the same ms, so a difference between two calls
// is exact: at(30) is 30000 µs after at(0) on either. The second value is 1700000000 s after the
// Unix epoch, which falls on 2023-11-14 in UTC; fields() checks that date.
WireTime at(qint64 ms) {
    return {1000000000 + ms * 1000, 1700000000000000 + ms * 1000};
}

// A transaction as the watch would announce it.
Transaction tx(RequestKind kind, const char* requestHex, Verdict verdict, uint16_t start,
               QList<uint16_t> registers, qint64 ms = 0) {
    // The request is the given hex plus its CRC, and the address and function are read back from
    // its first two bytes, so they cannot disagree with it. The start register is not parsed from
    // the hex: the caller must pass one that matches.
    Transaction t;
    t.request = withCrc(QByteArray::fromHex(requestHex));
    t.reading.kind = kind;
    t.reading.verdict = verdict;
    t.reading.address = uint8_t(t.request[0]);
    t.reading.function = uint8_t(t.request[1]);
    t.reading.startRegister = start;
    // Registers are kept for a good answer only, so callers may pass values with any verdict:
    // co2(0, 0, Verdict::BadCrc) ends up with none.
    if (verdict == Verdict::Ok) t.reading.registers = registers;
    t.reading.requestSent = at(ms);
    // A reply comes 30 ms after its request, hence the "30.000" expected in reply_ms. Without a
    // reply the time stays as constructed, which fields() relies on being invalid.
    if (verdict != Verdict::NoReply) t.reading.replyReceived = at(ms + 30);
    return t;
}

Transaction co2(uint16_t ppm, qint64 ms = 0, Verdict verdict = Verdict::Ok) {
    // Asks address 1, function 3, for two registers from 0. The first is the ppm value and the
    // second a fixed 2150, so a good read of 612 is recorded as "612 2150" with 612 in the column
    // after it.
    return tx(RequestKind::Read, "010300000002", verdict, 0, {ppm, 2150}, ms);
}

// As the line publishes a reply after its request's timeout, or a second answer.
Transaction flagged(Transaction t, bool late, bool extra) {
    // Works on its own copy, so the verdict and registers stay as they were and only the two flags
    // can alter what is recorded.
    t.late = late;
    t.extra = extra;
    return t;
}

} // namespace

// Checks the recording at three levels: the text of one row from recordFields(), whole recordings
// by a Recorder read back with readCsvFile(), and the file handling of RecordFile alone. QtTest
// runs the private slots as tests; one ending in _data fills the table that the slot of the same
// stem fetches from by column name. Each test that writes uses its own temporary folder, so none
// depends on another's files or on their order.
class TestRecorder : public QObject {
    Q_OBJECT
private slots:
    void fields_data();
    void fields();
    void oldAndNewValues_data();
    void oldAndNewValues();
    void fileName();
    void recordsWholeRows();
    void escapesFields();
    void unwritableFolder_data();
    void unwritableFolder();
    void partialWriteIsCutBack();
    void takenNameGetsASuffix();
};

void TestRecorder::fields_data() {
    QTest::addColumn<Transaction>("t");
    QTest::addColumn<QStringList>("expected"); // address .. new_value (columns 3..11)
    QTest::newRow("co2 read") << co2(612) << QStringList{"1",  "3",      "0", "612 2150", "612",
                                                         "ok", "30.000", "",  ""};
    QTest::newRow("no reply") << co2(0, 0, Verdict::NoReply)
                              << QStringList{"1", "3", "0", "", "", "no_reply", "", "", ""};
    QTest::newRow("bad crc") << co2(0, 0, Verdict::BadCrc)
                             << QStringList{"1", "3", "0", "", "", "bad_crc", "30.000", "", ""};
    // A whole answer after the timeout is no reading: no values, whatever it carries.
    QTest::newRow("late reply") << flagged(co2(612), true, false)
                                << QStringList{"1", "3", "0", "", "", "late", "30.000", "", ""};
    QTest::newRow("late exception") << flagged(co2(0, 0, Verdict::Exception), true, false)
                                    << QStringList{"1", "3", "0", "", "", "late", "30.000", "", ""};
    // Unlike a late reply, an extra answer keeps its values; only the verdict text changes.
    QTest::newRow("extra answer") << flagged(co2(640), false, true)
                                  << QStringList{"1",        "3",   "0",
                                                 "640 2150", "640", "extra_answer",
                                                 "30.000",   "",    ""};
    // A good read, yet the column after the registers stays empty: it is filled for the read from
    // register 0, not for this one from register 5.
    QTest::newRow("parameter read")
        << tx(RequestKind::Read, "010300050001", Verdict::Ok, 5, {700})
        << QStringList{"1", "3", "5", "700", "", "ok", "30.000", "", ""};
    // 0x0A05 is 2565 in decimal, and 0x02EE is 750. The old value is empty because a lone
    // transaction carries no history; the Recorder cases below supply one.
    QTest::newRow("parameter write, old unknown")
        << tx(RequestKind::Write, "01060A0502EE", Verdict::Ok, 0x0A05, {750})
        << QStringList{"1", "6", "2565", "750", "", "ok", "30.000", "", "750"};
    // There is no reply and no register here, so the new value 5 can only come from the request,
    // whose last two bytes before the CRC are 00 05. The row tells what was asked for even when
    // nothing confirmed it.
    QTest::newRow("address change without reply")
        << tx(RequestKind::AddressChange, "01060B000005", Verdict::NoReply, 0x0B00, {})
        << QStringList{"1", "6", "2816", "", "", "no_reply", "", "", "5"};
}

void TestRecorder::fields() {
    QFETCH(Transaction, t);
    QFETCH(QStringList, expected);
    const QStringList columns = recordColumns();
    QCOMPARE(columns.size(), 12);
    // The tests address columns by number, so a column added or moved breaks them: 2 is the port,
    // 7 the ppm value, 8 the verdict, 10 and 11 the old and new value.
    QCOMPARE(columns.mid(9), (QStringList{"reply_ms", "old_value", "new_value"}));
    // The recording is taken to have begun 2 s before the request, which makes the elapsed time in
    // column 1 predictable.
    const QStringList fields = recordFields(t, QStringLiteral("COM1"), at(-2000).monoUs);
    QCOMPARE(fields.size(), columns.size());
    QCOMPARE(fields[2], QStringLiteral("COM1"));
    // Elapsed time runs to the reply when there is one, 2000 + 30 ms, and otherwise to the sending
    // of the request, 2000 ms.
    QCOMPARE(fields[1],
             t.reading.replyReceived.isValid() ? QStringLiteral("2.030") : QStringLiteral("2.000"));
    QVERIFY2(fields[0].startsWith(QStringLiteral("2023-11-14T")), qPrintable(fields[0]));
    QCOMPARE(fields.mid(3), expected);
}

// A sequence of transactions; the last one's old and new value.
void TestRecorder::oldAndNewValues_data() {
    QTest::addColumn<QList<Transaction>>("before");
    QTest::addColumn<Transaction>("write");
    QTest::addColumn<QString>("oldValue");
    QTest::addColumn<QString>("newValue");
    // The write goes to 0x0A05 while the same parameter is read at 5, so the two registers must be
    // matched for an old value to be found.
    const Transaction writeOffset =
        tx(RequestKind::Write, "01060A050320", Verdict::Ok, 0x0A05, {800});
    const Transaction readOffset = tx(RequestKind::Read, "010300050001", Verdict::Ok, 5, {700});
    QTest::newRow("nothing read") << QList<Transaction>{} << writeOffset << ""
                                  << "800";
    QTest::newRow("offset read at 5") << QList<Transaction>{readOffset} << writeOffset << "700"
                                      << "800";
    QTest::newRow("read at the write register")
        << QList<Transaction>{tx(RequestKind::Read, "01030A050001", Verdict::Ok, 0x0A05, {690})}
        << writeOffset << "690"
        << "800";
    QTest::newRow("failed read teaches nothing")
        << QList<Transaction>{tx(RequestKind::Read, "010300050001", Verdict::BadCrc, 5, {})}
        << writeOffset << ""
        << "800";
    QTest::newRow("another parameter read")
        << QList<Transaction>{tx(RequestKind::Read, "010300040001", Verdict::Ok, 4, {10000})}
        << writeOffset << ""
        << "800";
    // Register 4 holds 1 in this block of three, but the write to 0x0A04 must not take it as its
    // old value. Only the length of the read tells it from the single-register read of 4 in the
    // row above.
    QTest::newRow("humidity at 4 in a block read is no parameter")
        << QList<Transaction>{tx(RequestKind::Read, "010300040003", Verdict::Ok, 4, {1, 2, 3})}
        << tx(RequestKind::Write, "01060A042710", Verdict::Ok, 0x0A04, {10000}) << ""
        << "10000";
    QTest::newRow("an earlier write is the old value")
        << QList<Transaction>{readOffset,
                              tx(RequestKind::Write, "01060A0502EE", Verdict::Ok, 0x0A05, {750})}
        << writeOffset << "750"
        << "800";
    // The unanswered write of 750 must not replace the 700 read before it, or the old value would
    // claim something the sensor never confirmed.
    QTest::newRow("a failed write changes nothing")
        << QList<Transaction>{readOffset,
                              tx(RequestKind::Write, "01060A0502EE", Verdict::NoReply, 0x0A05, {})}
        << writeOffset << "700"
        << "800";
    const Transaction changeAddress =
        tx(RequestKind::AddressChange, "01060B000007", Verdict::Ok, 0x0B00, {7});
    QTest::newRow("address from the address read")
        << QList<Transaction>{tx(RequestKind::AddressRead, "FA2502000001", Verdict::Ok, 0x0200,
                                 {3})}
        << changeAddress << "3"
        << "7";
    // No address was read here; the 1 is the address that the ordinary reading was answered from.
    QTest::newRow("address the sensor answered at")
        << QList<Transaction>{co2(500)} << changeAddress << "1"
        << "7";
    QTest::newRow("address unknown") << QList<Transaction>{} << changeAddress << ""
                                     << "7";
}

void TestRecorder::oldAndNewValues() {
    QFETCH(QList<Transaction>, before);
    QFETCH(Transaction, write);
    QFETCH(QString, oldValue);
    QFETCH(QString, newValue);
    QTemporaryDir dir;
    Recorder recorder;
    // What was read before the recording began counts as well: learn half, then start.
    const qsizetype half = before.size() / 2;
    // Half is rounded down, so only the rows with two earlier transactions feed one in before the
    // start; with one or none, everything comes after it.
    for (qsizetype i = 0; i < half; ++i)
        recorder.add(before[i]);
    QString error;
    QVERIFY2(recorder.start(dir.path(), &error), qPrintable(error));
    for (qsizetype i = half; i < before.size(); ++i)
        recorder.add(before[i]);
    recorder.add(write);
    const QString path = recorder.path();
    recorder.stop();
    // Transactions added before the start must not appear as rows. With two earlier ones, half is
    // 1 and the file holds the header, one earlier row and the write: 3 rows. The file is polled,
    // so the test does not need the rows to be there the moment stop() returns.
    QTRY_VERIFY(readCsvFile(path).rows.size() == 1 + before.size() - half + 1);
    const CsvRead csv = readCsvFile(path);
    QVERIFY(csv.whole);
    const QStringList last = csv.rows.last();
    QCOMPARE(last.size(), 12);
    QCOMPARE(last[10], oldValue);
    QCOMPARE(last[11], newValue);
}

void TestRecorder::fileName() {
    QCOMPARE(Recorder::fileNameFor(QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5))),
             QStringLiteral("ppmscope-20250102-030405.csv"));
}

// Rows reach the file within a second of their transaction, whole, in order, with the header
// and the byte-order mark first; stopping writes the rest.
void TestRecorder::recordsWholeRows() {
    QTemporaryDir dir;
    Recorder recorder;
    // The spy must exist before start(), since the signal is expected to have come by the time
    // start() returns.
    QSignalSpy started(&recorder, &Recorder::started);
    QString error;
    QVERIFY2(recorder.start(dir.path(), &error), qPrintable(error));
    QCOMPARE(started.size(), 1);
    const QString path = recorder.path();
    QVERIFY(QFileInfo(path).fileName().startsWith(QStringLiteral("ppmscope-")));
    QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());

    // The header is on disk before any row.
    QTRY_VERIFY_WITH_TIMEOUT(readCsvFile(path).rows.size() == 1, 1000);
    const CsvRead empty = readCsvFile(path);
    QVERIFY(empty.bom);
    QVERIFY(empty.whole);
    QCOMPARE(empty.rows.first(), recordColumns());

    recorder.setPort(QStringLiteral("COM3"));
    // Every tenth transaction, i = 9, 19 and so on to 49, goes unanswered, so rows with and
    // without values are mixed and a shift in order would show.
    for (int i = 0; i < 50; ++i)
        recorder.add(co2(uint16_t(400 + i), i * 50, i % 10 == 9 ? Verdict::NoReply : Verdict::Ok));
    // On disk while the recording goes on, without a stop to flush it.
    QTRY_VERIFY_WITH_TIMEOUT(readCsvFile(path).rows.size() == 51, 5000);
    QVERIFY(recorder.recording());
    CsvRead csv = readCsvFile(path);
    QVERIFY(csv.whole);
    for (int i = 0; i < 50; ++i) {
        const QStringList& row = csv.rows[i + 1];
        QCOMPARE(row.size(), 12);
        QCOMPARE(row[2], QStringLiteral("COM3"));
        QCOMPARE(row[8], i % 10 == 9 ? QStringLiteral("no_reply") : QStringLiteral("ok"));
        QCOMPARE(row[7], i % 10 == 9 ? QString() : QString::number(400 + i));
    }
    // The count leaves out the header: 50 here, while the file has 51 rows.
    QCOMPARE(recorder.rows(), 50);

    // Added right before the stop, so this row is most likely still waiting to be written and
    // stop() has to see it through. The file then has the header, the 50 rows and this one: 52.
    recorder.add(co2(999));
    QSignalSpy stopped(&recorder, &Recorder::stopped);
    recorder.stop();
    QCOMPARE(stopped.size(), 1);
    QVERIFY(!recorder.recording());
    recorder.add(co2(1000)); // after the stop: not recorded
    QTRY_COMPARE(readCsvFile(path).rows.size(), 52);
    QCOMPARE(readCsvFile(path).rows.last()[7], QStringLiteral("999"));
}

// A port name with a comma, quotes or a formula start reaches the file as one safe field.
void TestRecorder::escapesFields() {
    QTemporaryDir dir;
    Recorder recorder;
    QString error;
    QVERIFY(recorder.start(dir.path(), &error));
    recorder.setPort(QStringLiteral("=HYPERLINK(\"x\"),1"));
    recorder.add(co2(420));
    const QString path = recorder.path();
    recorder.stop();
    QTRY_COMPARE(readCsvFile(path).rows.size(), 2);
    // Read back, the field has an apostrophe in front, which makes a spreadsheet take it as text
    // and not as a formula.
    QCOMPARE(readCsvFile(path).rows[1][2], QStringLiteral("'=HYPERLINK(\"x\"),1"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The raw bytes are checked as well, since a reader and a writer with the same mistake would
    // agree: the field stands in quotes, and each quote inside it is doubled.
    QVERIFY(file.readAll().contains("\"'=HYPERLINK(\"\"x\"\"),1\""));
}

void TestRecorder::unwritableFolder_data() {
    QTest::addColumn<QString>("folder"); // relative to a fresh temporary folder, or absolute
    QTest::newRow("missing folder") << "missing/inner";
    QTest::newRow("a file where the folder should be") << "file";
    // Nobody, root included, makes files in /proc.
    QTest::newRow("read-only file system") << "/proc";
    // Root passes over permission bits, so for root the folder would be writable and the row would
    // fail.
    if (geteuid() != 0) QTest::newRow("folder without write permission") << "readonly";
}

void TestRecorder::unwritableFolder() {
    QFETCH(QString, folder);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("readonly")));
    QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("readonly")),
                                  QFile::ReadOwner | QFile::ExeOwner));
    // An absolute name such as /proc is returned unchanged; the others are resolved inside the
    // temporary folder.
    const QString path = QDir(dir.path()).absoluteFilePath(folder);
    Recorder recorder;
    QString error;
    QVERIFY(!recorder.start(path, &error));
    QVERIFY(!recorder.recording());
    QVERIFY2(error.contains(QDir::toNativeSeparators(path)), qPrintable(error));
    recorder.add(co2(400)); // and nothing breaks afterwards
    // Write permission is given back so that the temporary folder can be removed.
    QFile::setPermissions(dir.filePath(QStringLiteral("readonly")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A batch that does not fit under the file-size limit leaves the file as it was before the
// batch: whole lines only.
void TestRecorder::partialWriteIsCutBack() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("limited.csv"));
    RecordFile file;
    QString error;
    QVERIFY(file.create(path, &error));
    QVERIFY(!file.create(path, &error)); // never over an existing file
    // The same object now moves on to a second file, so the appends below go to limited2.csv.
    QVERIFY(file.create(dir.filePath(QStringLiteral("limited2.csv")), &error));
    const QByteArray line = QByteArray(99, 'x') + '\n';
    QVERIFY(file.append(line + line, &error));

    rlimit old{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &old) == 0);
    // Only the soft limit is lowered. The hard limit stays, which lets the process raise the soft
    // one again without privileges.
    rlimit small = old;
    small.rlim_cur = 250; // room for half of the next line
    QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
    // The result is kept and checked only after the limit is restored: a failing QVERIFY returns
    // at once and would leave the limit on the whole process. Of the 100-byte line only 50 bytes
    // fit after the 200 already there, so those 50 must be cut off again.
    const bool appended = file.append(line, &error); // SIGXFSZ is ignored by create()
    QVERIFY(setrlimit(RLIMIT_FSIZE, &old) == 0);
    QVERIFY(!appended);
    QVERIFY(!error.isEmpty());
    QCOMPARE(file.size(), 200);
    QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("limited2.csv"))).size(), 200);
}

// Two recordings started within one second (two windows, or a stop and a new start) each get
// a file of their own; the files already there are left alone.
void TestRecorder::takenNameGetsASuffix() {
    QTemporaryDir dir;
    const QString wanted = dir.filePath(QStringLiteral("ppmscope-20250102-030405.csv"));
    // With the plain name and -2 both taken, the search has to go on to -3; there is no -1.
    for (const char* taken : {"ppmscope-20250102-030405.csv", "ppmscope-20250102-030405-2.csv"}) {
        QFile f(dir.filePath(QLatin1String(taken)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("mine\n");
    }
    RecordFile file;
    QString created;
    QString error;
    QVERIFY2(file.createUnique(wanted, &created, &error), qPrintable(error));
    QCOMPARE(created, dir.filePath(QStringLiteral("ppmscope-20250102-030405-3.csv")));
    QVERIFY(file.append("row\n", &error));
    QFile first(wanted);
    QVERIFY(first.open(QIODevice::ReadOnly));
    QCOMPARE(first.readAll(), QByteArray("mine\n"));

    // A folder that cannot take a file still says why, and not that the name is taken.
    RecordFile none;
    // A missing folder fails for every suffix alike, so the search must end with the real cause.
    QVERIFY(!none.createUnique(dir.filePath(QStringLiteral("no/such/x.csv")), &created, &error));
    QVERIFY2(!error.contains(QLatin1String("exists")), qPrintable(error));

    Recorder one;
    Recorder two;
    QVERIFY2(one.start(dir.path(), &error), qPrintable(error));
    QVERIFY2(two.start(dir.path(), &error), qPrintable(error));
    QVERIFY(one.path() != two.path());
    one.stop();
    // The first recorder starts again while the second still holds its file, so the new name must
    // avoid that one too, whether or not the second has changed meanwhile.
    QVERIFY2(one.start(dir.path(), &error), qPrintable(error));
    QVERIFY(one.path() != two.path());
}

// Runs the tests under a QCoreApplication, without a display; the waiting checks need its event
// processing. The moc output is included below because the Q_OBJECT class is defined in a source
// file.
QTEST_GUILESS_MAIN(TestRecorder)
#include "test_recorder.moc"
