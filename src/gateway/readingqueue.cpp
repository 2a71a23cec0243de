#include "readingqueue.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

namespace {
// A queue that cannot be opened is tried again at most this often, from append().
constexpr qint64 ReopenEveryMs = 2000;
// Rows dropped at once to make room: one delete per batch, not one per reading.
constexpr int DropBatch = 64;

struct Statement {
    sqlite3_stmt* s = nullptr;
    ~Statement() { sqlite3_finalize(s); }
};

bool damaged(int rc) {
    const int primary = rc & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// The folder of the file, made for the owner alone when it does not exist yet.
bool makeFolder(const QString& path, QString* why) {
    const QString folder = QFileInfo(path).absolutePath();
    if (QFileInfo(folder).isDir()) return true;
    if (!QDir().mkpath(folder)) {
        if (why) *why = QStringLiteral("%1: cannot make the folder").arg(folder);
        return false;
    }
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    return true;
}
} // namespace

ReadingQueue::~ReadingQueue() {
    close();
}

qint64 ReadingQueue::walLimit(qint64 maxBytes) {
    return qBound(qint64(32 * 1024), maxBytes / 8, qint64(4 << 20));
}

qint64 ReadingQueue::roomBytes() const {
    // The bound, or what the disk can give the queue when that is less: its files and the
    // space still free beside them.
    struct statvfs fs;
    const QByteArray folder = QFile::encodeName(QFileInfo(path_).absolutePath());
    if (::statvfs(folder.constData(), &fs) != 0) return maxBytes_;
    const qint64 disk = qint64(fs.f_blocks) * qint64(fs.f_frsize);
    const qint64 free = qint64(fs.f_bavail) * qint64(fs.f_frsize);
    return qMin(qMin(maxBytes_, disk), bytes() + free);
}

bool ReadingQueue::open(const QString& path, qint64 maxBytes, QString* why) {
    close();
    path_ = path;
    maxBytes_ = maxBytes;
    setAside_.clear();
    lastReopen_.start();
    if (!makeFolder(path, why)) {
        fault_ = QStringLiteral("unavailable");
        faultText_ = why ? *why : QString();
        return false;
    }
    return openFile(why);
}

bool ReadingQueue::openFile(QString* why) {
    const QByteArray file = QFile::encodeName(path_);
    // Made by us, for the owner alone: SQLite's own default is 0644, and the log and index
    // files it makes beside take the database's mode.
    const int fd = ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const int openError = fd < 0 ? errno : 0;
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
    auto failed = [&](int rc) {
        setFault(rc, openError);
        if (why) *why = QStringLiteral("%1: %2").arg(path_, faultText_);
        if (db_) sqlite3_close_v2(db_);
        db_ = nullptr;
        return false;
    };
    // Not a database: put aside once, and a new file started in its place.
    auto setAsideAndStartAgain = [&] {
        sqlite3_close_v2(db_);
        db_ = nullptr;
        return setAsideDamaged(why) && openFile(why);
    };
    int rc = sqlite3_open_v2(file.constData(), &db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) return failed(rc);
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, 2000);
    // WAL: a commit is one append to the log, and a process killed mid-write loses at most the
    // transaction it was in. NORMAL syncs at checkpoints: safe against the process dying, which
    // is what a gateway must survive; a power cut may lose the last moments. The log counts
    // in the bound: checkpointed often, and cut back to its share when it was reset.
    const qint64 wal = walLimit(roomBytes());
    const QByteArray limits = QStringLiteral("PRAGMA journal_size_limit=%1; "
                                             "PRAGMA wal_autocheckpoint=%2")
                                  .arg(wal)
                                  .arg(qMax<qint64>(4, wal / 4096 / 2))
                                  .toUtf8();
    const char* schema[] = {
        "PRAGMA journal_mode=WAL",
        "PRAGMA synchronous=NORMAL",
        limits.constData(),
        "CREATE TABLE IF NOT EXISTS readings (id INTEGER PRIMARY KEY AUTOINCREMENT, sensor TEXT "
        "NOT NULL, seq INTEGER NOT NULL, payload BLOB NOT NULL)",
        "CREATE TABLE IF NOT EXISTS sequences (sensor TEXT PRIMARY KEY, last INTEGER NOT NULL)",
        "CREATE TABLE IF NOT EXISTS counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL)",
    };
    for (const char* sql : schema) {
        rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) continue;
        if (damaged(rc) && setAside_.isEmpty()) return setAsideAndStartAgain();
        return failed(rc);
    }
    Statement count{prepare("SELECT count(*) FROM readings")};
    rc = count.s ? sqlite3_step(count.s) : sqlite3_errcode(db_);
    if (rc != SQLITE_ROW) {
        if (damaged(rc) && setAside_.isEmpty()) {
            sqlite3_finalize(std::exchange(count.s, nullptr));
            return setAsideAndStartAgain();
        }
        return failed(rc);
    }
    depth_ = sqlite3_column_int64(count.s, 0);
    Statement drops{prepare("SELECT value FROM counters WHERE name = 'dropped'")};
    if (drops.s && sqlite3_step(drops.s) == SQLITE_ROW) dropped_ = sqlite3_column_int64(drops.s, 0);
    if (sqlite3_db_readonly(db_, "main") == 1) {
        setFault(SQLITE_READONLY);
    } else {
        fault_.clear();
        faultText_.clear();
    }
    return true;
}

bool ReadingQueue::setAsideDamaged(QString* why) {
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString aside = QStringLiteral("%1.damaged-%2").arg(path_, stamp);
    if (!QFile::rename(path_, aside)) {
        fault_ = QStringLiteral("io_error");
        faultText_ = QStringLiteral("the file is damaged and cannot be renamed");
        if (why) *why = QStringLiteral("%1: %2").arg(path_, faultText_);
        return false;
    }
    // Its log and index belong to it, not to the new file.
    for (const char* tail : {"-wal", "-shm"})
        if (QFile::exists(path_ + QLatin1String(tail)))
            QFile::rename(path_ + QLatin1String(tail), aside + QLatin1String(tail));
    setAside_ = aside;
    return true;
}

void ReadingQueue::close() {
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    depth_ = dropped_ = 0;
}

void ReadingQueue::setFault(int rc, int systemError) {
    // The system's reason first: SQLite says "disk I/O error" for a read-only file system too.
    const int err = systemError != 0 ? systemError : db_ ? sqlite3_system_errno(db_) : errno;
    const int primary = rc & 0xff;
    if (err == ENOSPC || err == EDQUOT || primary == SQLITE_FULL) {
        fault_ = QStringLiteral("disk_full");
        faultText_ = QStringLiteral("the disk is full");
    } else if (err == EROFS || err == EACCES || err == EPERM || primary == SQLITE_READONLY) {
        fault_ = QStringLiteral("read_only");
        faultText_ = QStringLiteral("the file or its folder cannot be written");
    } else if (primary == SQLITE_CANTOPEN || !db_) {
        fault_ = QStringLiteral("unavailable");
        faultText_ = QStringLiteral("the file cannot be opened");
    } else {
        fault_ = QStringLiteral("io_error");
        faultText_ = QString::fromUtf8(sqlite3_errstr(rc));
    }
    if (err != 0 && err != ENOSPC && primary != SQLITE_FULL && primary != SQLITE_READONLY)
        faultText_ += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(strerror(err)));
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

qint64 ReadingQueue::insert(const QString& sensorId, quint64 seq, const QByteArray& payload) {
    int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        setFault(rc);
        return 0;
    }
    const QByteArray id = sensorId.toUtf8();
    Statement ins{prepare("INSERT INTO readings (sensor, seq, payload) VALUES (?1, ?2, ?3)")};
    Statement last{prepare("INSERT INTO sequences (sensor, last) VALUES (?1, ?2) ON CONFLICT "
                           "(sensor) DO UPDATE SET last = max(last, excluded.last)")};
    rc = ins.s && last.s ? SQLITE_OK : sqlite3_errcode(db_);
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(ins.s, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(ins.s, 2, qint64(seq));
        sqlite3_bind_blob(ins.s, 3, payload.constData(), int(payload.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(last.s, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(last.s, 2, qint64(seq));
        rc = sqlite3_step(ins.s);
        if (rc == SQLITE_DONE) rc = sqlite3_step(last.s);
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    const qint64 rowId = rc == SQLITE_OK ? sqlite3_last_insert_rowid(db_) : 0;
    if (rc == SQLITE_OK) rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        setFault(rc);
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return 0;
    }
    return rowId;
}

qint64 ReadingQueue::append(const QString& sensorId, quint64 seq, const QByteArray& payload,
                            bool makeRoom) {
    if (!db_) {
        if (lastReopen_.isValid() && lastReopen_.elapsed() < ReopenEveryMs) return 0;
        lastReopen_.start();
        if (!openFile(nullptr)) return 0;
    }
    qint64 id = insert(sensorId, seq, payload);
    // A full disk: first the log's room, then the oldest readings', a batch at a time.
    for (int attempt = 0; id == 0 && fault_ == QLatin1String("disk_full") && attempt < 16;
         ++attempt) {
        checkpoint();
        if (attempt > 0) {
            if (!makeRoom || depth_ == 0 || !dropOldest(DropBatch)) break;
            checkpoint();
        }
        id = insert(sensorId, seq, payload);
    }
    if (id == 0) return 0;
    fault_.clear();
    faultText_.clear();
    ++depth_;
    enforceBound(makeRoom);
    return id;
}

qint64 ReadingQueue::usedBytes() {
    qint64 pages = 0, free = 0, size = 4096;
    Statement p{prepare("PRAGMA page_count")};
    if (p.s && sqlite3_step(p.s) == SQLITE_ROW) pages = sqlite3_column_int64(p.s, 0);
    Statement f{prepare("PRAGMA freelist_count")};
    if (f.s && sqlite3_step(f.s) == SQLITE_ROW) free = sqlite3_column_int64(f.s, 0);
    Statement s{prepare("PRAGMA page_size")};
    if (s.s && sqlite3_step(s.s) == SQLITE_ROW) size = sqlite3_column_int64(s.s, 0);
    return (pages - free) * size;
}

bool ReadingQueue::dropOldest(int rows) {
    Statement oldest{prepare("SELECT id FROM readings ORDER BY id LIMIT 1 OFFSET ?1")};
    if (!oldest.s) return false;
    sqlite3_bind_int(oldest.s, 1, qMin<qint64>(rows, depth_) - 1);
    if (sqlite3_step(oldest.s) != SQLITE_ROW) return false;
    const qint64 upTo = sqlite3_column_int64(oldest.s, 0);
    Statement del{prepare("DELETE FROM readings WHERE id <= ?1")};
    if (!del.s) return false;
    sqlite3_bind_int64(del.s, 1, upTo);
    if (sqlite3_step(del.s) != SQLITE_DONE) return false;
    const int gone = sqlite3_changes(db_);
    depth_ -= gone;
    dropped_ += gone;
    saveDropped();
    return gone > 0;
}

void ReadingQueue::enforceBound(bool diskRoom) {
    // The pages the readings take, and room for the log beside them. The disk's room counts
    // only when asked: while the broker is reached the queue holds what is on its way, which
    // must not be counted as dropped for a disk that another file fills.
    const qint64 total = diskRoom ? roomBytes() : maxBytes_;
    const qint64 room = total - walLimit(total);
    bool dropped = false;
    while (depth_ > 0 && usedBytes() > room && dropOldest(DropBatch))
        dropped = true;
    if (dropped) checkpoint();
}

void ReadingQueue::checkpoint() {
    if (db_) sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

void ReadingQueue::saveDropped() {
    Statement s{prepare("INSERT INTO counters (name, value) VALUES ('dropped', ?1) ON CONFLICT "
                        "(name) DO UPDATE SET value = excluded.value")};
    if (!s.s) return;
    sqlite3_bind_int64(s.s, 1, dropped_);
    sqlite3_step(s.s);
}

bool ReadingQueue::remove(qint64 id) {
    Statement del{prepare("DELETE FROM readings WHERE id = ?1")};
    if (!del.s) return false;
    sqlite3_bind_int64(del.s, 1, id);
    const int rc = sqlite3_step(del.s);
    if (rc != SQLITE_DONE) {
        setFault(rc);
        return false;
    }
    depth_ -= sqlite3_changes(db_); // 0: dropped by the bound meanwhile
    return true;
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

qint64 ReadingQueue::bytes() const {
    qint64 total = 0;
    for (const char* tail : {"", "-wal"})
        total += QFileInfo(path_ + QLatin1String(tail)).size();
    return total;
}
