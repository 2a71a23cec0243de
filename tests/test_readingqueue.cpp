// The on-disk queue of readings not yet acknowledged: order, sequence numbers that go on across
// a restart, the bound (the log included) that drops the oldest and counts them, a file that
// survives a process that never closed it, and the disk's faults on a real small tmpfs: full,
// read-only, a damaged file.
#include "readingqueue.h"
#include "tmpfsmount.h"

#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
QByteArray payload(int n, int size = 100) {
    QByteArray p = QByteArray::number(n);
    p.append(QByteArray(size - p.size(), 'x'));
    return p;
}
} // namespace

class TestReadingQueue : public QObject {
    Q_OBJECT
private slots:
    void keepsOrderAndNumbersPerSensor() {
        QTemporaryDir dir;
        ReadingQueue q;
        QVERIFY(q.open(dir.filePath("q.sqlite"), 1 << 20));
        for (int i = 0; i < 3; ++i) {
            for (const char* id : {"a", "b"}) {
                const quint64 seq = q.nextSeq(id);
                QCOMPARE(seq, quint64(i + 1));
                QVERIFY(q.append(id, seq, payload(i)) > 0);
            }
        }
        QCOMPARE(q.depth(), 6);
        const auto all = q.after(0, 100);
        QCOMPARE(all.size(), 6);
        QCOMPARE(all[0].sensorId, QStringLiteral("a"));
        QCOMPARE(all[1].sensorId, QStringLiteral("b"));
        QCOMPARE(all[4].seq, quint64(3));
        QCOMPARE(all[4].payload, payload(2));
        for (int i = 1; i < all.size(); ++i)
            QVERIFY(all[i].id > all[i - 1].id);
        // Paging: after the third, two more.
        const auto page = q.after(all[2].id, 2);
        QCOMPARE(page.size(), 2);
        QCOMPARE(page[0].id, all[3].id);

        q.remove(all[0].id);
        q.remove(all[0].id); // twice: nothing more happens
        QCOMPARE(q.depth(), 5);
        QCOMPARE(q.after(0, 1).first().id, all[1].id);
    }

    void numbersGoOnAcrossARestart() {
        QTemporaryDir dir;
        const QString path = dir.filePath("q.sqlite");
        {
            ReadingQueue q;
            QVERIFY(q.open(path, 1 << 20));
            for (int i = 1; i <= 4; ++i)
                q.append("a", q.nextSeq("a"), payload(i));
            // Acknowledged ones leave the queue but not the numbering.
            for (const auto& e : q.after(0, 100))
                q.remove(e.id);
            QCOMPARE(q.depth(), 0);
        }
        ReadingQueue again;
        QVERIFY(again.open(path, 1 << 20));
        QCOMPARE(again.nextSeq("a"), quint64(5));
        QCOMPARE(again.nextSeq("new"), quint64(1));
    }

    // The bound holds for what is on disk, the write-ahead log included; the oldest go first,
    // counted, and the count outlives a restart.
    void theBoundCountsTheLogAndDropsTheOldest() {
        QTemporaryDir dir;
        const QString path = dir.filePath("q.sqlite");
        const qint64 bound = 1 << 20;
        qint64 largest = 0;
        {
            ReadingQueue q;
            QVERIFY(q.open(path, bound));
            for (int i = 1; i <= 8000; ++i) {
                QVERIFY(q.append("a", quint64(i), payload(i, 200)) > 0);
                largest = qMax(largest, q.bytes());
            }
            QVERIFY2(largest <= bound, qPrintable(QString::number(largest)));
            QVERIFY(q.dropped() > 0);
            QCOMPARE(q.depth() + q.dropped(), 8000);
            const auto kept = q.after(0, 1);
            QCOMPARE(kept.first().seq, quint64(q.dropped() + 1)); // the oldest went first
        }
        ReadingQueue again;
        QVERIFY(again.open(path, bound));
        QVERIFY(again.dropped() > 0);
        QCOMPARE(again.depth() + again.dropped(), 8000);
        QCOMPARE(again.nextSeq("a"), quint64(8001));
    }

    // A disk with less room than the bound: the oldest make way for the new, and the queue
    // never stops storing; asked not to make room, a full disk is a fault, and it stores again
    // as soon as there is room.
    void aDiskSmallerThanTheBound() {
        QTemporaryDir dir;
        TmpfsMount disk;
        QString why;
        if (!disk.start(dir.path(), 512, &why)) QSKIP(qPrintable(why));
        ReadingQueue q;
        QVERIFY(q.open(dir.filePath("q.sqlite"), 100LL << 20));
        for (int i = 1; i <= 5000; ++i)
            QVERIFY2(q.append("a", quint64(i), payload(i, 200)) > 0, qPrintable(q.faultText()));
        QVERIFY(q.dropped() > 0);
        QCOMPARE(q.fault(), QString());
        QCOMPARE(q.after(0, 1).first().seq, quint64(q.dropped() + 1));

        // The disk filled by another file: the queue shrinks into what it has.
        const QString filler = disk.fill();
        for (int i = 5001; i <= 6000; ++i)
            QVERIFY2(q.append("a", quint64(i), payload(i, 200)) > 0, qPrintable(q.faultText()));
        QCOMPARE(q.after(0, 100000).last().seq, quint64(6000));

        // A queue that finds no room at all to start in says so, and starts once there is.
        ReadingQueue other;
        QVERIFY(!other.open(dir.filePath("other.sqlite"), 1 << 20));
        QCOMPARE(other.fault(), QStringLiteral("disk_full"));
        QCOMPARE(other.append("a", 1, payload(1)), 0);
        q.close();
        for (const char* name : {"q.sqlite", "q.sqlite-wal", "q.sqlite-shm"})
            QFile::remove(dir.filePath(name));
        QVERIFY(QFile::remove(filler));
        QTRY_VERIFY2_WITH_TIMEOUT(other.append("a", 2, payload(2)) > 0,
                                  qPrintable(other.faultText()), 10000);
        QCOMPARE(other.fault(), QString());
    }

    // A file system that turns read-only: a fault with its reason; writable again, the queue
    // takes up its work with what it held.
    void aReadOnlyDisk() {
        QTemporaryDir dir;
        TmpfsMount disk;
        QString why;
        if (!disk.start(dir.path(), 1024, &why)) QSKIP(qPrintable(why));
        const QString path = dir.filePath("q.sqlite");
        {
            ReadingQueue q;
            QVERIFY(q.open(path, 1 << 20));
            QVERIFY(q.append("a", 1, payload(1)) > 0);
        }
        QVERIFY2(disk.setReadOnly(true, &why), qPrintable(why));
        ReadingQueue q;
        q.open(path, 1 << 20);
        QCOMPARE(q.append("a", 2, payload(2)), 0);
        QCOMPARE(q.fault(), QStringLiteral("read_only"));
        QVERIFY2(disk.setReadOnly(false, &why), qPrintable(why));
        // A queue that could not be opened is tried again now and then, as readings come.
        QTRY_VERIFY_WITH_TIMEOUT(q.append("a", 3, payload(3)) > 0, 10000);
        QCOMPARE(q.fault(), QString());
        const auto all = q.after(0, 10);
        QCOMPARE(all.first().seq, quint64(1));
        QCOMPARE(all.last().seq, quint64(3));
    }

    // Not a database: put aside with its time, a new queue started, nothing lost of the old.
    void aDamagedFileIsKeptAside() {
        QTemporaryDir dir;
        const QString path = dir.filePath("q.sqlite");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        const QByteArray garbage = QByteArray(8192, '\x5a');
        f.write(garbage);
        f.close();
        ReadingQueue q;
        QString why;
        QVERIFY2(q.open(path, 1 << 20, &why), qPrintable(why));
        QVERIFY(q.setAsidePath().startsWith(path + QStringLiteral(".damaged-")));
        QFile aside(q.setAsidePath());
        QVERIFY(aside.open(QIODevice::ReadOnly));
        QCOMPARE(aside.readAll(), garbage);
        QCOMPARE(q.depth(), 0);
        QCOMPARE(q.nextSeq("a"), quint64(1));
        QVERIFY(q.append("a", 1, payload(1)) > 0);
        QCOMPARE(q.fault(), QString());
    }

    void makesItsFolderAndKeepsItsFilesPrivate() {
        QTemporaryDir dir;
        const QString folder = dir.filePath("state/gateway");
        ReadingQueue q;
        QVERIFY(q.open(folder + "/q.sqlite", 1 << 20));
        QVERIFY(q.append("a", 1, payload(1)) > 0);
        auto mode = [](const QString& path) {
            struct stat st {};
            return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777)
                                                                         : -1;
        };
        QCOMPARE(mode(folder), 0700);
        for (const char* name : {"/q.sqlite", "/q.sqlite-wal"})
            QCOMPARE(mode(folder + name), 0600);
    }

    void survivesAProcessKilledWithoutClosing() {
        QTemporaryDir dir;
        const QString path = dir.filePath("q.sqlite");
        // A child appends and is killed before it closes anything (it never returns).
        int ready[2];
        QVERIFY(pipe(ready) == 0);
        const pid_t child = fork();
        if (child == 0) {
            ReadingQueue q;
            if (!q.open(path, 1 << 20)) _exit(3);
            for (int i = 1; i <= 50; ++i)
                q.append("a", q.nextSeq("a"), payload(i));
            const char one = 1;
            if (write(ready[1], &one, 1) != 1) _exit(4);
            for (;;)
                pause();
        }
        char got = 0;
        QCOMPARE(read(ready[0], &got, 1), ssize_t(1));
        QVERIFY(::kill(child, SIGKILL) == 0);
        int status = 0;
        waitpid(child, &status, 0);
        QVERIFY(WIFSIGNALED(status));
        close(ready[0]);
        close(ready[1]);

        ReadingQueue q;
        QVERIFY(q.open(path, 1 << 20));
        QCOMPARE(q.depth(), 50);
        QCOMPARE(q.after(0, 100).last().seq, quint64(50));
        QCOMPARE(q.nextSeq("a"), quint64(51));
    }

    void refusesAFolderItCannotMake() {
        QTemporaryDir dir;
        QFile file(dir.filePath("a-file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        ReadingQueue q;
        QString why;
        QVERIFY(!q.open(dir.filePath("a-file/q.sqlite"), 1 << 20, &why));
        QVERIFY2(why.contains(dir.filePath("a-file")), qPrintable(why));
        QCOMPARE(q.fault(), QStringLiteral("unavailable"));
        QCOMPARE(q.append("a", 1, payload(1)), 0);
    }
};

QTEST_GUILESS_MAIN(TestReadingQueue)
#include "test_readingqueue.moc"
