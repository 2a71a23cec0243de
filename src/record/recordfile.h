#pragma once
// A recording file that only ever holds whole lines. Bytes are appended with write(2); when
// the file system takes only part of a batch (a full disk, a file-size limit), the file is cut
// back to where the batch began, so a reader never meets half a row. What was written before
// stays. Not thread-safe: one thread at a time (the recorder's worker).
#include <QByteArray>
#include <QString>

class RecordFile {
public:
    RecordFile() = default;
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;
    ~RecordFile();

    // Creates the file; an existing one is never overwritten. Returns false with the reason.
    bool create(const QString& path, QString* error);
    // As create, but when the name is taken (two windows, or a stop and a new start within
    // the same second) the next free of "name-2.csv", "name-3.csv", ... is taken instead;
    // *created is the path made.
    bool createUnique(const QString& path, QString* created, QString* error);
    // Appends whole lines, all or nothing. Returns false with the reason.
    bool append(const QByteArray& lines, QString* error);
    // Asks the kernel to put what was appended on the disk.
    bool sync(QString* error);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    qint64 size() const { return size_; }

private:
    int fd_ = -1;
    qint64 size_ = 0; // bytes of whole lines in the file
    int lastOpenError_ = 0;
};
