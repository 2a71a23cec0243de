#pragma once
// Every calibration the tool has run, kept in one SQLite file in the settings folder
// (calibrations.sqlite). Each record is stored whole, as its JSON, beside the columns it is
// looked up by. WAL and one transaction per save: a program killed at any moment leaves
// every record either as it was last saved or not there at all. Also remembers the sensor
// tag last used at each address of each line. Qt Core only.
#include "calibrationrecord.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

struct sqlite3;

class CalibrationStore {
public:
    enum class ErrorKind {
        None,
        Damaged,    // not a store, or damaged inside
        Locked,     // another program holds it longer than a save may wait
        Unwritable, // the folder or the file cannot be written (permissions, disk full)
        Other
    };

    CalibrationStore() = default;
    ~CalibrationStore();
    CalibrationStore(const CalibrationStore&) = delete;
    CalibrationStore& operator=(const CalibrationStore&) = delete;

    static QString fileName() { return QStringLiteral("calibrations.sqlite"); }

    // Opens (creating when absent) the store. False with the reason in error(): the file is
    // damaged or not a store, it is locked by another program, the folder is not writable.
    bool open(const QString& path);
    // Opens an existing store to read only (another program's, e.g. the gateway reading the
    // workshop's): nothing is created or changed, a missing file is an error.
    bool openReadOnly(const QString& path);
    void close();
    bool isOpen() const { return db_ != nullptr; }
    QString path() const { return path_; }
    // The store's own name, made at random when it was created (see CalibrationRecord::station).
    QString station() const { return station_; }
    // The last failure, with the file's name and what to do about it; empty after success.
    QString error() const { return error_; }
    ErrorKind errorKind() const { return errorKind_; }

    // Inserts the record (id 0: sets record.id) or replaces the stored one with the same id,
    // and remembers its tag for its line and address; all in one transaction.
    bool save(CalibrationRecord& record);
    std::optional<CalibrationRecord> record(qint64 id);
    // The records of one sensor, oldest first.
    QList<CalibrationRecord> history(const QString& sensorTag);
    // Every sensor tag with a record, sorted.
    QStringList tags();
    // Records of this sensor whose as-found parameters were written over and not put back:
    // ended NotVerified, or left InProgress with writes (the program died while it ran). The
    // sensor: this device (canonicalDevice() of it; a link or another name of the same device
    // finds the same records) at this address, or this tag at this address on a device
    // called otherwise since (an adapter plugged in elsewhere).
    // Oldest first. The caller leaves out the record it is itself running.
    QList<CalibrationRecord> unrestored(const QString& device, int address,
                                        const QString& tag = QString());

    // Who certificates are issued by and for, as last given (the window and the command line
    // share them through this file); empty when never given.
    CertificateParties parties();
    bool rememberParties(const CertificateParties& parties);

    // The tag last used at this address of this line; empty when none.
    QString rememberedTag(const QString& line, int address);
    bool rememberTag(const QString& line, int address, const QString& tag);

private:
    bool openWith(const QString& path, bool readOnly);
    bool fail(const QString& what, int code = 0);
    bool exec(const char* sql);
    QList<CalibrationRecord> query(const char* sql, const QList<QVariant>& binds);

    sqlite3* db_ = nullptr;
    QString path_;
    QString station_;
    QString error_;
    ErrorKind errorKind_ = ErrorKind::None;
};
