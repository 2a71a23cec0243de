#pragma once
// A small tmpfs mounted by a test on a folder of its own, to run a program out of disk or on a
// read-only file system for real. Mounting needs privileges: where it is not allowed, start()
// says why and the test skips.
#include <QString>

class TmpfsMount {
public:
    TmpfsMount() = default;
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    // Mounts a tmpfs of sizeKb at folder (which must exist); false and why when not allowed.
    bool start(const QString& folder, int sizeKb, QString* why);
    // Read-only or writable again; false when the kernel refuses (files open for writing).
    bool setReadOnly(bool readOnly, QString* why = nullptr);
    // Writes a file until the disk is full; its path.
    QString fill(const QString& name = QStringLiteral("filler"));
    void stop();
    QString folder() const { return folder_; }

private:
    QString folder_;
    QString options_;
    bool mounted_ = false;
};
