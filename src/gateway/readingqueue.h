#pragma once
// The readings not yet acknowledged by the broker, on disk: an SQLite file in WAL mode, so a
// gateway killed at any moment (SIGKILL, power cut of the process) finds them again at its next
// start, in the order they were taken.
//
// - append() gives the reading its sequence number (per sensor, from 1, kept in the same file
//   so it goes on without a gap across restarts) and stores it in one transaction.
// - The queue is bounded by the bytes of its stored readings; past the bound the oldest are
//   dropped first and counted (dropped(), kept across restarts too).
// - remove() when the broker has acknowledged a reading (PUBACK).
#include <QByteArray>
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

    // Opens or creates the file; false and why when it cannot.
    bool open(const QString& path, qint64 maxBytes, QString* why = nullptr);
    void close();

    // The next sequence number of a sensor (1 for a sensor never seen).
    quint64 nextSeq(const QString& sensorId);
    // Stores a reading with the seq nextSeq() gave; the entry's id, or 0 when it failed.
    qint64 append(const QString& sensorId, quint64 seq, const QByteArray& payload);
    void remove(qint64 id);
    // Up to limit entries after the entry afterId, oldest first.
    QList<Entry> after(qint64 afterId, int limit);

    qint64 depth() const { return depth_; }
    qint64 bytes() const { return bytes_; }
    qint64 dropped() const { return dropped_; }
    QString path() const { return path_; }

private:
    bool exec(const char* sql);
    sqlite3_stmt* prepare(const char* sql);
    void enforceBound();
    void saveDropped();

    sqlite3* db_ = nullptr;
    QString path_;
    qint64 maxBytes_ = 0;
    qint64 depth_ = 0;
    qint64 bytes_ = 0;
    qint64 dropped_ = 0;
};
