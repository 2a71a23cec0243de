// The on-disk queue of readings not yet acknowledged: order, sequence numbers that go on across
// a restart, the bound that drops the oldest and counts them, and a file that survives a
// process that never closed it.
#include "readingqueue.h"

#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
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

    void theBoundDropsTheOldestAndCountsThem() {
        QTemporaryDir dir;
        const QString path = dir.filePath("q.sqlite");
        ReadingQueue q;
        // Room for about ten rows of 100 bytes and their overhead.
        const qint64 bound = 10 * (100 + 48);
        QVERIFY(q.open(path, bound));
        for (int i = 1; i <= 25; ++i)
            q.append("a", q.nextSeq("a"), payload(i));
        QVERIFY(q.bytes() <= bound);
        QCOMPARE(q.depth(), 10);
        QCOMPARE(q.dropped(), 15);
        const auto kept = q.after(0, 100);
        QCOMPARE(kept.first().seq, quint64(16)); // the oldest went first
        QCOMPARE(kept.last().seq, quint64(25));
        q.close();
        ReadingQueue again;
        QVERIFY(again.open(path, bound));
        QCOMPARE(again.dropped(), 15);
        QCOMPARE(again.depth(), 10);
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

    void refusesAFolderItCannotWrite() {
        ReadingQueue q;
        QString why;
        QVERIFY(!q.open(QStringLiteral("/nonexistent-folder/q.sqlite"), 1 << 20, &why));
        QVERIFY(why.contains(QStringLiteral("/nonexistent-folder/q.sqlite")));
    }
};

QTEST_GUILESS_MAIN(TestReadingQueue)
#include "test_readingqueue.moc"
