/*
 * Keeps readings in an SQLite table ordered by id, with the sequence numbers per sensor and the
 * count of drops in two further tables. open() must succeed first: it reads depth_, bytes_ and
 * dropped_ from the file. After that append(), enforceBound() and remove() adjust them in step
 * with the rows, so the getters need no query. Without a database, exec() and prepare() fail and
 * their callers return early.
 */
#include "readingqueue.h"

#include <sqlite3.h>

namespace {
// What one stored row costs beyond its payload (ids, the sensor's name, the b-tree), so that
// the bound means roughly what the file takes.
constexpr qint64 RowOverhead = 48;

// Finalizes its statement on each way out of a function; a null one, from a failed prepare(), does
// no harm.
struct Statement {
    sqlite3_stmt* s = nullptr;
    ~Statement() { sqlite3_finalize(s); }
};
} // namespace

ReadingQueue::~ReadingQueue() {
    close();
}

bool ReadingQueue::open(const QString& path, qint64 maxBytes, QString* why) {
    close();
    path_ = path;
    maxBytes_ = maxBytes;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite normally hands out a handle even when opening fails, and the message belongs to
        // it, so it is read before close().
        if (why) *why = QStringLiteral("%1: %2").arg(path, QString::fromUtf8(sqlite3_errmsg(db_)));
        close();
        return false;
    }
    // Waits up to two seconds for a lock held by another connection before a call fails.
    sqlite3_busy_timeout(db_, 2000);
    // WAL: a commit is one append to the log, and a process killed mid-write loses at most the
    // transaction it was in. NORMAL syncs at checkpoints: safe against the process dying, which
    // is what a gateway must survive; a power cut may lose the last moments.
    const bool ok = exec("PRAGMA journal_mode=WAL") && exec("PRAGMA synchronous=NORMAL") &&
                    exec("CREATE TABLE IF NOT EXISTS readings (id INTEGER PRIMARY KEY "
                         "AUTOINCREMENT, sensor TEXT NOT NULL, seq INTEGER NOT NULL, payload "
                         "BLOB NOT NULL)") &&
                    exec("CREATE TABLE IF NOT EXISTS sequences (sensor TEXT PRIMARY KEY, "
                         "last INTEGER NOT NULL)") &&
                    exec("CREATE TABLE IF NOT EXISTS counters (name TEXT PRIMARY KEY, value "
                         "INTEGER NOT NULL)");
    if (!ok) {
        if (why) *why = QStringLiteral("%1: %2").arg(path, QString::fromUtf8(sqlite3_errmsg(db_)));
        close();
        return false;
    }
    // Counts with the same cost per row that append() adds: three payloads of 200 bytes make 600 +
    // 3 * 48 = 744. A file already over maxBytes is not trimmed here but at the next append().
    Statement count{prepare("SELECT count(*), coalesce(sum(length(payload)), 0) FROM readings")};
    if (count.s && sqlite3_step(count.s) == SQLITE_ROW) {
        depth_ = sqlite3_column_int64(count.s, 0);
        bytes_ = sqlite3_column_int64(count.s, 1) + depth_ * RowOverhead;
    }
    Statement drops{prepare("SELECT value FROM counters WHERE name = 'dropped'")};
    if (drops.s && sqlite3_step(drops.s) == SQLITE_ROW) dropped_ = sqlite3_column_int64(drops.s, 0);
    return true;
}

void ReadingQueue::close() {
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    // open() sets dropped_ only when the file has that counter, so a value left from a former file
    // would otherwise stay.
    depth_ = bytes_ = dropped_ = 0;
}

bool ReadingQueue::exec(const char* sql) {
    return db_ && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

sqlite3_stmt* ReadingQueue::prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (!db_ || sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) return nullptr;
    return s;
}

// Only reads the last number used; append() is what moves it on, so two calls with no append
// between them give the same number.
quint64 ReadingQueue::nextSeq(const QString& sensorId) {
    Statement q{prepare("SELECT last FROM sequences WHERE sensor = ?1")};
    if (!q.s) return 1;
    const QByteArray id = sensorId.toUtf8();
    sqlite3_bind_text(q.s, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(q.s) == SQLITE_ROW) return quint64(sqlite3_column_int64(q.s, 0)) + 1;
    return 1;
}

qint64 ReadingQueue::append(const QString& sensorId, quint64 seq, const QByteArray& payload) {
    // Takes the write lock at once, so a busy database shows here, before anything is written. The
    // reading and its sequence number then commit together or not at all.
    if (!exec("BEGIN IMMEDIATE")) return 0;
    const QByteArray id = sensorId.toUtf8();
    Statement ins{prepare("INSERT INTO readings (sensor, seq, payload) VALUES (?1, ?2, ?3)")};
    Statement last{prepare("INSERT INTO sequences (sensor, last) VALUES (?1, ?2) ON CONFLICT "
                           "(sensor) DO UPDATE SET last = excluded.last")};
    bool ok = ins.s && last.s;
    if (ok) {
        sqlite3_bind_text(ins.s, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(ins.s, 2, qint64(seq));
        sqlite3_bind_blob(ins.s, 3, payload.constData(), int(payload.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(last.s, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(last.s, 2, qint64(seq));
        ok = sqlite3_step(ins.s) == SQLITE_DONE && sqlite3_step(last.s) == SQLITE_DONE;
    }
    const qint64 rowId = ok ? sqlite3_last_insert_rowid(db_) : 0;
    // A failed COMMIT can leave the transaction open, and the next BEGIN would then fail, hence
    // the ROLLBACK.
    if (!ok || !exec("COMMIT")) {
        exec("ROLLBACK");
        return 0;
    }
    ++depth_;
    bytes_ += payload.size() + RowOverhead;
    enforceBound();
    return rowId;
}

void ReadingQueue::enforceBound() {
    if (bytes_ <= maxBytes_) return;
    // Drops the oldest in batches of a few hundred, so a full queue costs one delete per
    // batch rather than one per reading.
    while (bytes_ > maxBytes_ && depth_ > 0) {
        Statement oldest{prepare("SELECT id, length(payload) FROM readings ORDER BY id LIMIT 256")};
        if (!oldest.s) return;
        qint64 upTo = 0, freed = 0, rows = 0;
        // Walks from the oldest and stops at the row that brings the total within the bound: at
        // 1100 bytes with a bound of 1000, one payload of 152 frees 200 and is enough. An entry
        // larger than the whole bound is dropped as well, even the one just appended.
        while (bytes_ - freed > maxBytes_ && sqlite3_step(oldest.s) == SQLITE_ROW) {
            upTo = sqlite3_column_int64(oldest.s, 0);
            freed += sqlite3_column_int64(oldest.s, 1) + RowOverhead;
            ++rows;
        }
        // Nothing could be read although depth_ says there are rows; without this the outer loop
        // would not end.
        if (rows == 0) return;
        Statement del{prepare("DELETE FROM readings WHERE id <= ?1")};
        if (!del.s) return;
        sqlite3_bind_int64(del.s, 1, upTo);
        if (sqlite3_step(del.s) != SQLITE_DONE) return;
        depth_ -= rows;
        bytes_ -= freed;
        dropped_ += rows;
    }
    saveDropped();
}

void ReadingQueue::saveDropped() {
    Statement s{prepare("INSERT INTO counters (name, value) VALUES ('dropped', ?1) ON CONFLICT "
                        "(name) DO UPDATE SET value = excluded.value")};
    if (!s.s) return;
    sqlite3_bind_int64(s.s, 1, dropped_);
    sqlite3_step(s.s);
}

void ReadingQueue::remove(qint64 id) {
    // The size has to be read before the row goes, since bytes_ shrinks by it.
    Statement len{prepare("SELECT length(payload) FROM readings WHERE id = ?1")};
    if (!len.s) return;
    sqlite3_bind_int64(len.s, 1, id);
    if (sqlite3_step(len.s) != SQLITE_ROW) return; // dropped by the bound meanwhile
    const qint64 size = sqlite3_column_int64(len.s, 0);
    Statement del{prepare("DELETE FROM readings WHERE id = ?1")};
    if (!del.s) return;
    sqlite3_bind_int64(del.s, 1, id);
    if (sqlite3_step(del.s) != SQLITE_DONE) return;
    --depth_;
    bytes_ -= size + RowOverhead;
}

// Seeks by id rather than by offset, so removals between calls shift nothing. AUTOINCREMENT does
// not give an id twice, so a caller's cursor stays valid even after the queue has run empty.
QList<ReadingQueue::Entry> ReadingQueue::after(qint64 afterId, int limit) {
    QList<Entry> out;
    Statement q{prepare("SELECT id, sensor, seq, payload FROM readings WHERE id > ?1 ORDER BY id "
                        "LIMIT ?2")};
    if (!q.s) return out;
    sqlite3_bind_int64(q.s, 1, afterId);
    sqlite3_bind_int(q.s, 2, limit);
    while (sqlite3_step(q.s) == SQLITE_ROW) {
        Entry e;
        e.id = sqlite3_column_int64(q.s, 0);
        // Text and payload are copied out, as SQLite's column pointers hold only until the next
        // step.
        e.sensorId = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(q.s, 1)));
        e.seq = quint64(sqlite3_column_int64(q.s, 2));
        e.payload = QByteArray(static_cast<const char*>(sqlite3_column_blob(q.s, 3)),
                               sqlite3_column_bytes(q.s, 3));
        out.append(e);
    }
    return out;
}
