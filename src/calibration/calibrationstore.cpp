/*
 * Keeps calibration records in an SQLite file, upgrades older files when they are opened for
 * writing, and turns stored JSON back into records. An open has to succeed first: both public
 * opens run through openWith(), which checks the file's version and soundness before it touches
 * the schema. Writes commit a whole record or nothing, and record lookups share query(). SQLite
 * failures go through fail(), which sets the text and kind that callers read afterwards, so an
 * empty result has to be told from a failed one by error().
 */
#include "calibrationstore.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QUuid>
#include <QVariant>
#include <sqlite3.h>

namespace {

constexpr int SchemaVersion = 2;

// Owns one prepared statement for the length of a scope. Where the scope ends matters: a statement
// still in the middle of a read can hold a lock that a later write or journal change needs gone.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        // A null database or SQL that does not compile leaves s_ null; ok() and step() then report
        // it, so a constructor failure is never silent to a caller that checks either one.
        if (db) sqlite3_prepare_v2(db, sql, -1, &s_, nullptr);
    }
    ~Statement() { sqlite3_finalize(s_); }
    // Not copyable, because two owners would finalize the same statement twice.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return s_ != nullptr; }
    Statement& bind(int i, const QString& text) {
        const QByteArray utf8 = text.toUtf8();
        // SQLITE_TRANSIENT makes SQLite take its own copy; utf8 is gone when this function
        // returns, well before step() reads the value.
        sqlite3_bind_text(s_, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int i, qint64 n) {
        sqlite3_bind_int64(s_, i, n);
        return *this;
    }
    Statement& bind(int i, const QVariant& v) {
        // Only strings are bound as text; every other QVariant goes in as a 64-bit integer, so a
        // double would lose its fraction here.
        return v.typeId() == QMetaType::QString ? bind(i, v.toString()) : bind(i, v.toLongLong());
    }
    // A statement that failed to prepare answers SQLITE_MISUSE, which is neither ROW nor DONE, so
    // the callers' normal result checks catch it as well.
    int step() { return s_ ? sqlite3_step(s_) : SQLITE_MISUSE; }
    qint64 integer(int col) const { return sqlite3_column_int64(s_, col); }
    QString text(int col) const {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s_, col)),
                                 sqlite3_column_bytes(s_, col));
    }

private:
    sqlite3_stmt* s_ = nullptr;
};

QString tr(const char* text) {
    return QCoreApplication::translate("CalibrationStore", text);
}

CalibrationStore::ErrorKind kindOf(int code) {
    // The low byte is the primary result code and the higher bits are the extended detail. For
    // example SQLITE_IOERR_WRITE is 778, and 778 & 0xff is 10, SQLITE_IOERR, which lands in
    // Unwritable.
    switch (code & 0xff) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
        return CalibrationStore::ErrorKind::None;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_FORMAT:
        return CalibrationStore::ErrorKind::Damaged;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return CalibrationStore::ErrorKind::Locked;
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_AUTH:
        return CalibrationStore::ErrorKind::Unwritable;
    default:
        return CalibrationStore::ErrorKind::Other;
    }
}

} // namespace

CalibrationStore::~CalibrationStore() {
    close();
}

void CalibrationStore::close() {
    // The pointer is cleared after closing, so closing twice is harmless and isOpen() turns false.
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

// Records the last failure and always returns false, so callers can write "return fail(...)". It
// has to run before a ROLLBACK or close(), because it reads the code and message from the
// connection, and either would replace or remove them.
bool CalibrationStore::fail(const QString& what, int code) {
    // An explicit code wins; 0 means "ask the connection". With no connection at all the failure
    // counts as SQLITE_CANTOPEN.
    const int rc =
        code != SQLITE_OK ? code : (db_ ? sqlite3_extended_errcode(db_) : SQLITE_CANTOPEN);
    errorKind_ = kindOf(rc);
    // SQLite may report no error although the caller found one, so a failure never leaves the kind
    // at None.
    if (errorKind_ == ErrorKind::None) errorKind_ = ErrorKind::Other;
    const QString detail =
        db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QString::fromUtf8(sqlite3_errstr(rc));
    QString advice;
    switch (errorKind_) {
    case ErrorKind::Damaged:
        advice = tr("文件已损坏或不是校准记录库；把它移到别处，工具会新建一个");
        break;
    case ErrorKind::Locked:
        advice = tr("另一个程序正在写它；稍后再试");
        break;
    case ErrorKind::Unwritable:
        advice = tr("无法在此写入：检查文件夹的权限和磁盘空间");
        break;
    default:
        break;
    }
    error_ = QStringLiteral("%1: %2 (%3)").arg(path_, what, detail);
    if (!advice.isEmpty()) error_ += QStringLiteral(" — ") + advice;
    return false;
}

bool CalibrationStore::exec(const char* sql) {
    // With no open database this gives false instead of passing a null handle to SQLite.
    return db_ && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool CalibrationStore::open(const QString& path) {
    return openWith(path, false);
}

bool CalibrationStore::openReadOnly(const QString& path) {
    return openWith(path, true);
}

// Any store already open is closed first, and a failure at any stage leaves this object closed
// with error() set. The path is kept even then, since the error text starts with it.
bool CalibrationStore::openWith(const QString& path, bool readOnly) {
    close();
    path_ = path;
    error_.clear();
    errorKind_ = ErrorKind::None;
    const int rc = sqlite3_open_v2(
        path.toUtf8().constData(), &db_,
        (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
            SQLITE_OPEN_FULLMUTEX,
        nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails; fail() takes the message
        // from it, then close() releases it.
        fail(tr("无法打开校准记录"), rc);
        close();
        return false;
    }
    // From here on step() and the error calls return extended codes, which kindOf() cuts back to
    // the primary ones.
    sqlite3_extended_result_codes(db_, 1);
    // A save waits this long for another program's save to end before it says "locked".
    sqlite3_busy_timeout(db_, 1000);

    auto opened = [&]() -> bool {
        {
            // Reading the schema finds a file that is not a database at all.
            Statement version(db_, "PRAGMA user_version");
            if (!version.ok() || version.step() != SQLITE_ROW) return fail(tr("无法读取校准记录"));
            // A database that never had the value set reads 0. So 0, 1 and 2 go on to the steps
            // below, while 3 is refused before anything in the file is changed.
            const qint64 have = version.integer(0);
            if (have > SchemaVersion) {
                errorKind_ = ErrorKind::Other;
                error_ = QStringLiteral("%1: %2").arg(
                    path_, tr("由更新版本的工具写成（格式 %1，本工具认得 %2）")
                               .arg(have)
                               .arg(SchemaVersion));
                return false;
            }
            // Damage inside an otherwise readable file.
            Statement check(db_, "PRAGMA quick_check");
            if (!check.ok() || check.step() != SQLITE_ROW) return fail(tr("无法检查校准记录"));
            if (check.text(0) != QLatin1String("ok"))
                return fail(tr("校准记录已损坏"), SQLITE_CORRUPT);
            if (readOnly) {
                // Read as the writer left it: a version 1 store has no device column, and
                // what is read here does not need it; a file that is no store has no records.
                Statement has(db_, "SELECT 1 FROM sqlite_master WHERE name = 'calibrations'");
                if (has.step() != SQLITE_ROW) return fail(tr("无法读取校准记录"), SQLITE_NOTADB);
                return true;
            }
        } // the statements end here: WAL is not set inside a read
        // WAL: a save is one append to the log, and a program killed during it loses only
        // that save. FULL: a saved record also outlives a power cut; saves are few.
        if (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=FULL"))
            return fail(tr("无法设置校准记录"));
        // IMMEDIATE takes the write lock at once. When two programs open a new store together, the
        // second waits here and then finds the tables and the station name already made.
        if (!exec("BEGIN IMMEDIATE")) return fail(tr("无法写入校准记录"));
        // Version 2: the device each record's line reached, found whatever the line was
        // called; a version 1 record's line stands for its device.
        auto addDeviceColumn = [&] {
            // A new store passes through here too: the CREATE TABLE below still has the version 1
            // columns, so device is added by ALTER TABLE in both cases. Finding the column present
            // makes later opens skip the step.
            Statement has(db_, "SELECT 1 FROM pragma_table_info('calibrations') WHERE name = "
                               "'device'");
            if (has.step() == SQLITE_ROW) return true;
            return exec("ALTER TABLE calibrations ADD COLUMN device TEXT NOT NULL DEFAULT ''") &&
                   exec("UPDATE calibrations SET device = line") &&
                   exec("CREATE INDEX IF NOT EXISTS calibrations_by_device ON calibrations "
                        "(device, address, outcome)");
        };
        // The store's name: eight hexadecimal digits drawn once, kept for good.
        auto nameStation = [&] {
            {
                Statement get(db_, "SELECT value FROM store WHERE key = 'station'");
                if (get.step() == SQLITE_ROW) {
                    station_ = get.text(0);
                    return true;
                }
            }
            // The Id128 form is 32 hexadecimal digits without braces or dashes, and the first
            // eight are kept. The name is inserted in the same transaction as the tables, so a
            // failed open does not leave a name behind in the file.
            station_ = QUuid::createUuid().toString(QUuid::Id128).left(8).toUpper();
            Statement put(db_, "INSERT INTO store (key, value) VALUES ('station', ?)");
            return put.bind(1, station_).step() == SQLITE_DONE;
        };
        // The order counts: the device step needs the calibrations table, the name needs the store
        // table, and user_version comes last. The && chain stops at the first failure, and the
        // rollback below then undoes all of it, version number included.
        const bool made =
            exec("CREATE TABLE IF NOT EXISTS calibrations (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                 "sensor_tag TEXT NOT NULL, line TEXT NOT NULL, address INTEGER NOT NULL, "
                 "outcome TEXT NOT NULL, started TEXT NOT NULL, has_writes INTEGER NOT NULL, "
                 "record TEXT NOT NULL)") &&
            exec("CREATE INDEX IF NOT EXISTS calibrations_by_tag ON calibrations "
                 "(sensor_tag, started, id)") &&
            exec("CREATE INDEX IF NOT EXISTS calibrations_by_sensor ON calibrations "
                 "(line, address, outcome)") &&
            exec("CREATE TABLE IF NOT EXISTS sensor_tags (line TEXT NOT NULL, address INTEGER "
                 "NOT NULL, tag TEXT NOT NULL, PRIMARY KEY (line, address))") &&
            addDeviceColumn() &&
            exec("CREATE TABLE IF NOT EXISTS store (key TEXT PRIMARY KEY, value TEXT NOT NULL)") &&
            nameStation() && exec("PRAGMA user_version = 2");
        if (!made) {
            fail(tr("无法写入校准记录"));
            exec("ROLLBACK");
            return false;
        }
        if (!exec("COMMIT")) {
            fail(tr("无法写入校准记录"));
            exec("ROLLBACK");
            return false;
        }
        return true;
    };
    if (!opened()) {
        close();
        return false;
    }
    return true;
}

// Works in two steps, a placeholder row and then an UPDATE, because the JSON carries the record's
// number and a new record has none until its row exists.
bool CalibrationStore::save(CalibrationRecord& record) {
    error_.clear();
    errorKind_ = ErrorKind::None;
    if (!db_) {
        errorKind_ = ErrorKind::Other;
        error_ = tr("校准记录未打开");
        return false;
    }
    // Waiting for another program's write happens here, before the record is touched; a failure at
    // this point has no transaction to roll back.
    if (!exec("BEGIN IMMEDIATE")) return fail(tr("无法保存校准记录"));
    // Kept so that a failed save gives the caller's record its old number back. A new record
    // returns to 0, and the next try inserts it afresh instead of using a number that was rolled
    // back.
    const qint64 givenId = record.id;
    auto write = [&]() -> bool {
        if (record.id == 0) {
            Statement ins(db_, "INSERT INTO calibrations (sensor_tag, line, address, outcome, "
                               "started, has_writes, record) VALUES ('', '', 0, '', '', 0, '')");
            if (ins.step() != SQLITE_DONE) return false;
            record.id = sqlite3_last_insert_rowid(db_);
        } else {
            // A record with a number it did not get here (read back from JSON): keep it.
            Statement ins(db_, "INSERT OR IGNORE INTO calibrations (id, sensor_tag, line, address, "
                               "outcome, started, has_writes, record) "
                               "VALUES (?, '', '', 0, '', '', 0, '')");
            // When the row already exists, OR IGNORE inserts nothing and still ends in
            // SQLITE_DONE, so one path serves both a known and an unknown number.
            if (ins.bind(1, record.id).step() != SQLITE_DONE) return false;
        }
        const QString json =
            QString::fromUtf8(QJsonDocument(recordToJson(record)).toJson(QJsonDocument::Compact));
        const QString device =
            record.device.isEmpty() ? canonicalDevice(record.line) : record.device;
        Statement up(db_, "UPDATE calibrations SET sensor_tag = ?, line = ?, address = ?, "
                          "outcome = ?, started = ?, has_writes = ?, record = ?, device = ? "
                          "WHERE id = ?");
        // The started text is UTC in a fixed ISO layout, so sorting it as text sorts by time,
        // which the ORDER BY clauses rely on. The outcome and has_writes columns are what
        // unrestored() filters by, without opening the JSON.
        up.bind(1, record.sensorTag)
            .bind(2, record.line)
            .bind(3, qint64(record.address))
            .bind(4, outcomeKey(record.outcome))
            .bind(5, record.started.toUTC().toString(Qt::ISODateWithMs))
            .bind(6, qint64(record.writes.isEmpty() ? 0 : 1))
            .bind(7, json)
            .bind(8, device)
            .bind(9, record.id);
        if (up.step() != SQLITE_DONE) return false;
        // The column named line holds the device here. Its primary key is (line, address), so OR
        // REPLACE leaves one tag per pair, the latest. A record without a tag leaves the
        // remembered one alone.
        Statement tag(db_, "INSERT OR REPLACE INTO sensor_tags (line, address, tag) "
                           "VALUES (?, ?, ?)");
        // Remembered for the device, found again under any of its names.
        if (!record.sensorTag.isEmpty() &&
            tag.bind(1, device).bind(2, qint64(record.address)).bind(3, record.sensorTag).step() !=
                SQLITE_DONE)
            return false;
        // The commit belongs to write(), so a commit that fails takes the same rollback path as a
        // failed statement.
        return exec("COMMIT");
    };
    if (!write()) {
        fail(tr("无法保存校准记录"));
        exec("ROLLBACK");
        record.id = givenId;
        return false;
    }
    return true;
}

// The SQL must select id as column 0 and record as column 1. Binds are given in the order of the
// question marks; SQLite counts them from 1, hence i + 1.
QList<CalibrationRecord> CalibrationStore::query(const char* sql, const QList<QVariant>& binds) {
    error_.clear();
    errorKind_ = ErrorKind::None;
    QList<CalibrationRecord> records;
    Statement q(db_, sql);
    if (!q.ok()) {
        fail(tr("无法读取校准记录"));
        return records;
    }
    for (int i = 0; i < binds.size(); ++i)
        q.bind(i + 1, binds[i]);
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
        QString why;
        const QJsonDocument doc = QJsonDocument::fromJson(q.text(1).toUtf8());
        auto rec = recordFromJson(doc.object(), &why);
        if (!rec) {
            // One unreadable record does not hide the others; it is said.
            errorKind_ = ErrorKind::Damaged;
            error_ = QStringLiteral("%1: %2 %3: %4")
                         .arg(path_, tr("无法读取校准记录"))
                         .arg(q.integer(0))
                         .arg(why);
            continue;
        }
        // The row's number wins over whatever id the JSON holds.
        rec->id = q.integer(0);
        records.append(*rec);
    }
    // A loop that ends with anything but DONE was cut short; the records read so far are still
    // returned, with the error set.
    if (rc != SQLITE_DONE) fail(tr("无法读取校准记录"));
    return records;
}

std::optional<CalibrationRecord> CalibrationStore::record(qint64 id) {
    const auto found = query("SELECT id, record FROM calibrations WHERE id = ?", {id});
    if (found.isEmpty()) return std::nullopt;
    return found.first();
}

QList<CalibrationRecord> CalibrationStore::history(const QString& sensorTag) {
    return query("SELECT id, record FROM calibrations WHERE sensor_tag = ? ORDER BY started, id",
                 {sensorTag});
}

// The outcome words in the SQL must stay equal to those outcomeKey() writes into the column. The
// test for a non-empty sensor_tag keeps a call without a tag from matching every untagged record
// at that address.
QList<CalibrationRecord> CalibrationStore::unrestored(const QString& device, int address,
                                                      const QString& tag) {
    return query("SELECT id, record FROM calibrations WHERE address = ? AND (device = ? OR "
                 "(sensor_tag != '' AND sensor_tag = ?)) AND "
                 "(outcome = 'not_verified' OR (outcome = 'in_progress' AND has_writes = 1)) "
                 "ORDER BY started, id",
                 {qint64(address), canonicalDevice(device), tag});
}

QStringList CalibrationStore::tags() {
    error_.clear();
    QStringList out;
    Statement q(db_, "SELECT DISTINCT sensor_tag FROM calibrations WHERE sensor_tag != '' "
                     "ORDER BY sensor_tag");
    int rc;
    while ((rc = q.step()) == SQLITE_ROW)
        out << q.text(0);
    if (rc != SQLITE_DONE) fail(tr("无法读取校准记录"));
    return out;
}

// Both "none remembered" and a failure return an empty string; only error() tells them apart.
QString CalibrationStore::rememberedTag(const QString& line, int address) {
    error_.clear();
    Statement q(db_, "SELECT tag FROM sensor_tags WHERE line = ? AND address = ?");
    if (!q.ok()) {
        fail(tr("无法读取校准记录"));
        return {};
    }
    // The key goes through canonicalDevice() as it does in rememberTag(), so a link and the device
    // it points to find the same tag.
    q.bind(1, canonicalDevice(line)).bind(2, qint64(address));
    const int rc = q.step();
    if (rc == SQLITE_ROW) return q.text(0);
    if (rc != SQLITE_DONE) fail(tr("无法读取校准记录"));
    return {};
}

bool CalibrationStore::rememberTag(const QString& line, int address, const QString& tag) {
    error_.clear();
    Statement q(db_, "INSERT OR REPLACE INTO sensor_tags (line, address, tag) VALUES (?, ?, ?)");
    if (!q.ok() || q.bind(1, canonicalDevice(line)).bind(2, qint64(address)).bind(3, tag).step() !=
                       SQLITE_DONE)
        return fail(tr("无法保存校准记录"));
    return true;
}

CertificateParties CalibrationStore::parties() {
    error_.clear();
    CertificateParties p;
    Statement q(db_, "SELECT key, value FROM store WHERE key IN ('issuer', 'customer')");
    if (!q.ok()) {
        fail(tr("无法读取校准记录"));
        return p;
    }
    int rc;
    // The query lets only two keys through, so whatever is not the issuer is the customer.
    while ((rc = q.step()) == SQLITE_ROW)
        (q.text(0) == QLatin1String("issuer") ? p.issuer : p.customer) = q.text(1);
    if (rc != SQLITE_DONE) fail(tr("无法读取校准记录"));
    return p;
}

bool CalibrationStore::rememberParties(const CertificateParties& parties) {
    error_.clear();
    for (const auto& [key, value] :
         {std::pair{"issuer", parties.issuer}, std::pair{"customer", parties.customer}}) {
        Statement q(db_, "INSERT OR REPLACE INTO store (key, value) VALUES (?, ?)");
        if (!q.ok() || q.bind(1, QString::fromLatin1(key)).bind(2, value).step() != SQLITE_DONE)
            return fail(tr("无法保存校准记录"));
    }
    return true;
}
