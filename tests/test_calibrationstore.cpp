// The calibration store on a real SQLite file: saving and finding records, the tag per
// address, the records left unrestored, files it cannot use, and a writer killed mid-save.
#include "calibrationsample.h"
#include "calibrationstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <sqlite3.h>

class TestCalibrationStore : public QObject {
    Q_OBJECT
private slots:
    void saveFindAndReopen();
    void unrestored();
    void stationNamesTheStoreForGood();
    void partiesKeptForTheNextRun();
    void unusableFile_data();
    void unusableFile();
    void lockedByAnotherProgram();
    void readOnlyChangesNothing();
    void killedWhileSaving();
};

namespace {

CalibrationRecord recordOf(const QString& tag, const QString& line, int address,
                           const QDateTime& started, CalibrationOutcome outcome) {
    CalibrationRecord r = fullCalibrationRecord();
    r.id = 0;
    r.sensorTag = tag;
    r.line = line;
    r.device = line;
    r.address = address;
    r.started = started;
    r.ended = started.addSecs(1800);
    r.outcome = outcome;
    return r;
}

QDateTime day(int d) {
    return QDateTime(QDate(2026, 1, d), QTime(8, 0), Qt::UTC);
}

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

void TestCalibrationStore::saveFindAndReopen() {
    QTemporaryDir dir;
    const QString path = dir.filePath(CalibrationStore::fileName());
    CalibrationStore store;
    QVERIFY2(store.open(path), qPrintable(store.error()));

    // Saved out of their order in time; history gives them oldest first.
    CalibrationRecord late =
        recordOf("A-2", "/dev/ttyUSB0", 3, day(20), CalibrationOutcome::Passed);
    CalibrationRecord early =
        recordOf("A-2", "/dev/ttyUSB0", 3, day(2), CalibrationOutcome::Passed);
    CalibrationRecord other =
        recordOf("B-1", "/dev/ttyUSB1", 3, day(5), CalibrationOutcome::Failed);
    for (CalibrationRecord* r : {&late, &early, &other}) {
        QVERIFY2(store.save(*r), qPrintable(store.error()));
        QVERIFY(r->id > 0);
    }
    QVERIFY(late.id != early.id && early.id != other.id);
    QCOMPARE(store.tags(), QStringList({"A-2", "B-1"}));
    QList<CalibrationRecord> a = store.history("A-2");
    QCOMPARE(a.size(), 2);
    QCOMPARE(calibrationRecordDifference(a[0], early), QString());
    QCOMPARE(calibrationRecordDifference(a[1], late), QString());
    QVERIFY(store.history("nobody").isEmpty());
    QVERIFY(store.error().isEmpty());

    // Saving again replaces the whole record, under the same number.
    late.outcome = CalibrationOutcome::FailedRestored;
    late.writes.removeLast();
    late.note = "重新保存";
    const qint64 lateId = late.id;
    QVERIFY(store.save(late));
    QCOMPARE(late.id, lateId);
    QCOMPARE(store.history("A-2").size(), 2);
    QCOMPARE(calibrationRecordDifference(*store.record(lateId), late), QString());
    QVERIFY(!store.record(lateId + 1000));

    // The tag last saved at each line and address is remembered; setting it directly too.
    QCOMPARE(store.rememberedTag("/dev/ttyUSB0", 3), QString("A-2"));
    QCOMPARE(store.rememberedTag("/dev/ttyUSB1", 3), QString("B-1"));
    QCOMPARE(store.rememberedTag("/dev/ttyUSB0", 4), QString());
    QVERIFY(store.rememberTag("/dev/ttyUSB0", 4, "新探头"));
    QCOMPARE(store.rememberedTag("/dev/ttyUSB0", 4), QString("新探头"));

    // A record carrying a number from elsewhere (read back from JSON) keeps it.
    CalibrationRecord imported = recordOf("C", "COM9", 9, day(9), CalibrationOutcome::Passed);
    imported.id = 5000;
    QVERIFY(store.save(imported));
    QCOMPARE(imported.id, qint64(5000));

    // All of it is in the file.
    store.close();
    CalibrationStore again;
    QVERIFY2(again.open(path), qPrintable(again.error()));
    QCOMPARE(again.tags(), QStringList({"A-2", "B-1", "C"}));
    a = again.history("A-2");
    QCOMPARE(a.size(), 2);
    QCOMPARE(calibrationRecordDifference(a[0], early), QString());
    QCOMPARE(calibrationRecordDifference(a[1], late), QString());
    QCOMPARE(calibrationRecordDifference(*again.record(5000), imported), QString());
    QCOMPARE(again.rememberedTag("/dev/ttyUSB0", 4), QString("新探头"));
}

void TestCalibrationStore::unrestored() {
    QTemporaryDir dir;
    CalibrationStore store;
    QVERIFY(store.open(dir.filePath("c.sqlite")));
    const QString line = "/dev/ttyUSB0";
    struct Case {
        QString tag;
        QString line;
        int address;
        CalibrationOutcome outcome;
        bool writes;
        bool listed;
    };
    const QList<Case> cases = {
        {"not verified", line, 5, CalibrationOutcome::NotVerified, true, true},
        {"died with writes", line, 5, CalibrationOutcome::InProgress, true, true},
        {"died before writing", line, 5, CalibrationOutcome::InProgress, false, false},
        {"restored", line, 5, CalibrationOutcome::AbortedRestored, true, false},
        {"failed restored", line, 5, CalibrationOutcome::FailedRestored, true, false},
        {"passed", line, 5, CalibrationOutcome::Passed, true, false},
        {"other address", line, 6, CalibrationOutcome::NotVerified, true, false},
        {"other line", "/dev/ttyUSB1", 5, CalibrationOutcome::NotVerified, true, false},
    };
    QStringList expected;
    int d = 1;
    for (const Case& c : cases) {
        CalibrationRecord r = recordOf(c.tag, c.line, c.address, day(d++), c.outcome);
        if (!c.writes) r.writes.clear();
        QVERIFY(store.save(r));
        if (c.listed) expected << c.tag;
    }
    QStringList found;
    for (const CalibrationRecord& r : store.unrestored(line, 5))
        found << r.sensorTag;
    QCOMPARE(found, expected);

    // Once restored and saved so, it is no longer offered.
    CalibrationRecord r = store.unrestored(line, 5).first();
    r.outcome = CalibrationOutcome::AbortedRestored;
    QVERIFY(store.save(r));
    QCOMPARE(store.unrestored(line, 5).size(), expected.size() - 1);
}

// Two settings folders never share a certificate number: each store draws its own name once
// and keeps it.
void TestCalibrationStore::stationNamesTheStoreForGood() {
    QTemporaryDir one, two;
    QString first;
    {
        CalibrationStore store;
        QVERIFY(store.open(one.filePath("c.sqlite")));
        first = store.station();
        QCOMPARE(first.size(), 8);
    }
    CalibrationStore again;
    QVERIFY(again.open(one.filePath("c.sqlite")));
    QCOMPARE(again.station(), first);
    CalibrationStore other;
    QVERIFY(other.open(two.filePath("c.sqlite")));
    QVERIFY(other.station() != first);
}

// The issuer and customer last given outlive the program, the station's name beside them.
void TestCalibrationStore::partiesKeptForTheNextRun() {
    QTemporaryDir dir;
    QString station;
    {
        CalibrationStore store;
        QVERIFY(store.open(dir.filePath("c.sqlite")));
        station = store.station();
        QCOMPARE(store.parties().issuer, QString()); // never given
        QVERIFY(store.rememberParties({"华东计量站", "滨江水厂"}));
        QVERIFY(store.rememberParties({"华东计量站 二室", "滨江水厂"}));
    }
    CalibrationStore again;
    QVERIFY(again.open(dir.filePath("c.sqlite")));
    QCOMPARE(again.parties().issuer, QStringLiteral("华东计量站 二室"));
    QCOMPARE(again.parties().customer, QStringLiteral("滨江水厂"));
    QCOMPARE(again.station(), station);
}

void TestCalibrationStore::unusableFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("errorKind");
    QTest::newRow("not a database") << "text" << int(CalibrationStore::ErrorKind::Damaged);
    QTest::newRow("damaged inside") << "damaged" << int(CalibrationStore::ErrorKind::Damaged);
    QTest::newRow("folder is a file")
        << "under-file" << int(CalibrationStore::ErrorKind::Unwritable);
    QTest::newRow("file is a folder") << "folder" << int(CalibrationStore::ErrorKind::Unwritable);
}

void TestCalibrationStore::unusableFile() {
    QFETCH(QString, kind);
    QFETCH(int, errorKind);
    QTemporaryDir dir;
    QString path = dir.filePath("calibrations.sqlite");
    if (kind == "text") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("sensor A-2 passed 2026-01-02\n").repeated(300));
    } else if (kind == "damaged") {
        {
            CalibrationStore store;
            QVERIFY(store.open(path));
            for (int i = 0; i < 40; ++i) {
                CalibrationRecord r = calibrationRecordAtStep(i, 10);
                QVERIFY(store.save(r));
            }
        }
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.size() > 8 * 4096);
        // Pages 3 to 6 overwritten: the header still says SQLite, the tables do not hold.
        QVERIFY(f.seek(2 * 4096));
        f.write(QByteArray(4 * 4096, char(0x5a)));
    } else if (kind == "under-file") {
        QFile f(dir.filePath("plain"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        path = dir.filePath("plain/calibrations.sqlite");
    } else if (kind == "folder") {
        QVERIFY(QDir(dir.path()).mkdir("calibrations.sqlite"));
    }
    const QByteArray before = fileBytes(path);

    CalibrationStore store;
    QVERIFY(!store.open(path));
    QVERIFY(!store.isOpen());
    QCOMPARE(int(store.errorKind()), errorKind);
    QVERIFY2(store.error().startsWith(path + ": "), qPrintable(store.error()));
    // What was there is left as it was, for whoever looks at it.
    QCOMPARE(fileBytes(path), before);
    // And nothing is saved anywhere.
    CalibrationRecord r = fullCalibrationRecord();
    r.id = 0;
    QVERIFY(!store.save(r));
    QCOMPARE(r.id, qint64(0));
}

void TestCalibrationStore::lockedByAnotherProgram() {
    QTemporaryDir dir;
    const QString path = dir.filePath("c.sqlite");
    CalibrationStore store;
    QVERIFY(store.open(path));
    CalibrationRecord first = recordOf("A", "L", 1, day(1), CalibrationOutcome::InProgress);
    QVERIFY(store.save(first));

    // Another program holds the file for writing.
    sqlite3* other = nullptr;
    QCOMPARE(sqlite3_open(path.toUtf8().constData(), &other), SQLITE_OK);
    QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    CalibrationRecord second = recordOf("B", "L", 2, day(2), CalibrationOutcome::InProgress);
    QVERIFY(!store.save(second));
    QCOMPARE(store.errorKind(), CalibrationStore::ErrorKind::Locked);
    QVERIFY2(store.error().startsWith(path + ": "), qPrintable(store.error()));
    QCOMPARE(second.id, qint64(0));
    first.outcome = CalibrationOutcome::Passed;
    QVERIFY(!store.save(first));

    QCOMPARE(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);

    // Nothing half-saved; once free, both save.
    QCOMPARE(store.history("A").first().outcome, CalibrationOutcome::InProgress);
    QVERIFY(store.history("B").isEmpty());
    QVERIFY2(store.save(second), qPrintable(store.error()));
    QVERIFY(store.save(first));
    QCOMPARE(store.history("A").first().outcome, CalibrationOutcome::Passed);
    QCOMPARE(store.history("B").size(), 1);
}

// Another program's store (the gateway reading the workshop's): read, never created, never
// written, whether or not the file may be written.
void TestCalibrationStore::readOnlyChangesNothing() {
    QTemporaryDir dir;
    const QString path = dir.filePath(CalibrationStore::fileName());
    CalibrationStore store;
    QVERIFY(!store.openReadOnly(path));
    QVERIFY(!store.isOpen());
    QVERIFY2(store.error().startsWith(path + ": "), qPrintable(store.error()));
    QVERIFY(!QFileInfo::exists(path));
    {
        CalibrationStore writer;
        QVERIFY(writer.open(path));
        CalibrationRecord a = recordOf("A", "L", 1, day(1), CalibrationOutcome::Passed);
        CalibrationRecord b = recordOf("B", "L", 2, day(2), CalibrationOutcome::Failed);
        QVERIFY(writer.save(a));
        QVERIFY(writer.save(b));
    }
    const QByteArray before = fileBytes(path);
    for (const bool writable : {true, false}) {
        QVERIFY(QFile::setPermissions(path, writable ? QFile::ReadOwner | QFile::WriteOwner
                                                     : QFile::ReadOwner));
        QVERIFY2(store.openReadOnly(path), qPrintable(store.error()));
        QCOMPARE(store.tags(), (QStringList{"A", "B"}));
        QCOMPARE(store.history("B").first().outcome, CalibrationOutcome::Failed);
        CalibrationRecord c = recordOf("C", "L", 3, day(3), CalibrationOutcome::Passed);
        QVERIFY(!store.save(c));
        QCOMPARE(c.id, qint64(0));
        store.close();
        QCOMPARE(fileBytes(path), before);
    }
}

void TestCalibrationStore::killedWhileSaving() {
    QTemporaryDir dir;
    const QString path = dir.filePath(CalibrationStore::fileName());
    // Three writers in turn on the same file, each killed in the middle of its saves.
    QMap<int, int> lastSaid; // record number -> the last step the writer said it saved
    for (int round = 0; round < 3; ++round) {
        QProcess writer;
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer.start(PPM_STORE_WRITER, {path, QString::number(round * 1000)});
        QVERIFY(writer.waitForStarted());
        int lines = 0;
        const int killAfter = 25 + 17 * round; // mid-record: not on a multiple of 20
        QByteArray out;
        while (lines < killAfter) {
            QVERIFY2(writer.waitForReadyRead(30000), "the writer said nothing");
            out += writer.readAllStandardOutput();
            lines = out.count('\n');
        }
        writer.kill(); // SIGKILL
        QVERIFY(writer.waitForFinished());
        QCOMPARE(writer.exitStatus(), QProcess::CrashExit);
        out += writer.readAllStandardOutput();
        for (const QByteArray& line : out.split('\n')) {
            const QList<QByteArray> f = line.split(' ');
            if (f.size() == 2) lastSaid[f[0].toInt()] = f[1].toInt();
        }
    }

    CalibrationStore store;
    QVERIFY2(store.open(path), qPrintable(store.error()));
    // Every record a writer said it saved is there; besides them at most one per writer
    // whose first save committed before the writer could say so.
    const QStringList tags = store.tags();
    for (auto it = lastSaid.begin(); it != lastSaid.end(); ++it)
        QVERIFY2(tags.contains(calibrationRecordAtStep(it.key(), 0).sensorTag),
                 qPrintable(QString::number(it.key())));
    QVERIFY(tags.size() - lastSaid.size() <= 3);
    int checked = 0;
    for (const QString& tag : tags) {
        const QList<CalibrationRecord> h = store.history(tag);
        QCOMPARE(h.size(), 1);
        const CalibrationRecord& r = h.first();
        const int number = tag.mid(1).toInt();
        const int step = calibrationSampleStep(r);
        QVERIFY2(step >= 0, qPrintable(tag));
        // Exactly as a save left it, never between two saves.
        CalibrationRecord expected = calibrationRecordAtStep(number, step);
        expected.id = r.id;
        QCOMPARE(calibrationRecordDifference(r, expected), QString());
        // At least what the writer said it saved; at most one save beyond it (committed,
        // killed before it could say so).
        const int said = lastSaid.value(number, -1); // -1: never said
        QVERIFY2(step == said || step == said + 1,
                 qPrintable(QString("%1: stored step %2, said %3").arg(tag).arg(step).arg(said)));
        ++checked;
    }
    QVERIFY(checked >= lastSaid.size());
}

QTEST_GUILESS_MAIN(TestCalibrationStore)
#include "test_calibrationstore.moc"
