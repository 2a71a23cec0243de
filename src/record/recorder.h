#pragma once
// The recording: one CSV file per recording, one row per finished transaction (errors too),
// the columns of recordColumns(). Rows are formatted as the transactions come and handed to
// a worker thread in batches every quarter second; the worker writes whole lines and asks the
// kernel to put them on the disk at least once a second, so the window never waits for the
// disk and a crash loses at most the last second. A write that fails (a full disk, a size
// limit, a folder gone) stops the recording with failed(); what was written stays.
#include "recordfile.h"
#include "transaction.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QThread;
class RecordFileWorker;

// What this run last read of each calibration parameter and of the bus address, keyed by the
// register a write goes to, so that a write's row can say what it changed.
class KnownValues {
public:
    void learn(const Transaction& t);
    // The value last read (or written with success) at a write register; empty if unknown.
    QString before(uint16_t writeRegister) const;

private:
    QHash<uint16_t, uint16_t> values_;
};

class Recorder : public QObject {
    Q_OBJECT
public:
    static constexpr int FlushMs = 250; // the worker gets the rows this often
    static constexpr int SyncMs = 1000; // and puts them on the disk at least this often

    explicit Recorder(QObject* parent = nullptr);
    ~Recorder() override;

    // "ppmscope-20250102-030405.csv"
    static QString fileNameFor(const QDateTime& at);

    // Starts a recording in dir. Returns false with a message for people when the file cannot
    // be made (the folder missing or not writable).
    bool start(const QString& dir, QString* error);
    // Hands the remaining rows to the worker, which writes them and closes the file.
    void stop();
    bool recording() const { return writer_ != nullptr; }
    QString path() const { return path_; }
    qint64 rows() const { return rows_; } // rows of this recording so far, header not counted

    // The line the rows name ("COM1", a device path).
    void setPort(const QString& port) { port_ = port; }

    // Every finished transaction, recording or not (the old values are learnt all the time).
    void add(const Transaction& t);

signals:
    void started(const QString& path);
    void stopped(const QString& path);
    // The recording stopped because writing failed: a message for people.
    void failed(const QString& message);

public:
    // The last failure to start or to write, in English for the diagnostics (--verbose).
    QString lastProblemInEnglish() const { return lastProblemInEnglish_; }

private:
    void flush();
    void finishWriter(bool wait);
    void writeFailed(const QString& reason);

    KnownValues known_;
    QString port_;
    QString path_;
    QString lastProblemInEnglish_;
    qint64 startMonoUs_ = 0;
    qint64 rows_ = 0;
    QByteArray pending_;
    QTimer flushTimer_;
    QThread* thread_ = nullptr;
    RecordFileWorker* writer_ = nullptr;
};

// The worker: owns the file on its own thread.
class RecordFileWorker : public QObject {
    Q_OBJECT
public:
    // On the caller's thread, before moving; a taken name gets a suffix (*created: the path).
    bool create(const QString& path, QString* created, QString* error);

public slots:
    void write(const QByteArray& lines);
    void finish();

signals:
    void failed(const QString& reason);

private:
    RecordFile file_;
    QElapsedTimer sinceSync_;
    bool broken_ = false;
    bool unsynced_ = false; // appended since the last sync
};
