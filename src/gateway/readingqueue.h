#pragma once
// The readings not yet acknowledged by the broker, on disk: an SQLite file in WAL mode, so a
// gateway killed at any moment (SIGKILL, power cut of the process) finds them again at its next
// start, in the order they were taken.
//
// - append() stores a reading with its sequence number (per sensor, from 1; the last one kept
//   in the same file so numbering goes on across restarts) in one transaction.
// - The bound counts what the queue takes on disk: the pages in use and the write-ahead log,
//   which is checkpointed and truncated to an eighth of the bound. Past it the oldest readings
//   are dropped first and counted (dropped(), kept across restarts too). A disk with less room
//   than the bound is handled alike when makeRoom is asked: the oldest make way.
// - remove() when the broker has acknowledged a reading (PUBACK).
// - A disk that fails (full, read-only, gone) is a fault(), not an exception: the caller goes on
//   without the queue, and every append() tries again, so the queue takes up its work by itself
//   once the disk is back. A file that is not a database (damaged) is set aside, renamed with the
//   time, and a new one started.
// - The folder is made (0700) when missing; the files are the owner's only (0600).
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>

struct sqlite3;
struct sqlite3_stmt;

class ReadingQueue {
public:
    struct Entry {
        qint64 id = 0; // the order of the queue
        QString sensorId;
        quint64 seq = 0;
        QByteArray payload; // the state payload as JSON, "historical" decided when sent
    };

    ReadingQueue() = default;
    ~ReadingQueue();
    ReadingQueue(const ReadingQueue&) = delete;
    ReadingQueue& operator=(const ReadingQueue&) = delete;

    // Opens or creates the file; false and why when it cannot (fault() says which kind).
    bool open(const QString& path, qint64 maxBytes, QString* why = nullptr);
    void close();
    bool isOpen() const { return db_ != nullptr; }

    // The next sequence number of a sensor by the file (1 for a sensor never seen).
    quint64 nextSeq(const QString& sensorId);
    // Stores a reading; the entry's id, or 0 when it could not be stored (see fault()).
    // makeRoom: on a full disk, or one with less room than the bound, the oldest readings are
    // dropped to make room for it; without it only the bound drops.
    qint64 append(const QString& sensorId, quint64 seq, const QByteArray& payload,
                  bool makeRoom = true);
    // False when the entry could not be deleted (it is then still in the file).
    bool remove(qint64 id);
    // Up to limit entries after the entry afterId, oldest first.
    QList<Entry> after(qint64 afterId, int limit);

    // A new bound, held from the next append on.
    void setMaxBytes(qint64 maxBytes) { maxBytes_ = maxBytes; }

    qint64 depth() const { return depth_; }
    qint64 bytes() const; // on disk: the file and its log
    qint64 dropped() const { return dropped_; }
    QString path() const { return path_; }

    // Why the queue cannot store now, as a metric's label: "" while it can, else "disk_full",
    // "read_only", "io_error" or "unavailable" (cannot be opened at all).
    QString fault() const { return fault_; }
    QString faultText() const { return faultText_; }
    // Where a damaged file was put aside by open(), or empty.
    QString setAsidePath() const { return setAside_; }

    // The WAL's share of the bound.
    static qint64 walLimit(qint64 maxBytes);

private:
    bool openFile(QString* why);
    bool exec(const char* sql);
    sqlite3_stmt* prepare(const char* sql);
    qint64 insert(const QString& sensorId, quint64 seq, const QByteArray& payload);
    qint64 usedBytes();
    qint64 roomBytes() const;
    bool dropOldest(int rows);
    void enforceBound(bool diskRoom);
    void saveDropped();
    void checkpoint();
    void noteResult(int rc);
    void setFault(int rc, int systemError = 0);
    bool setAsideDamaged(QString* why);

    sqlite3* db_ = nullptr;
    QString path_;
    qint64 maxBytes_ = 0;
    qint64 depth_ = 0;
    qint64 dropped_ = 0;
    QString fault_;
    QString faultText_;
    QString setAside_;
    QElapsedTimer lastReopen_;
};
