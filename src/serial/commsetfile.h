#pragma once
// comm.set: one ASCII line "port,rate" + CR LF, e.g. "3,9600\r\n".
#include <QString>
#include <cstdint>
#include <optional>

struct CommSetting {
    int16_t port = 0;
    int16_t rate = 0;
};

// No value when the file is missing, unreadable or malformed, or a number does not fit 16 bits.
std::optional<CommSetting> readCommSet(const QString& path);
// Parses the file's content; readCommSet in memory.
std::optional<CommSetting> parseCommSet(const QByteArray& content);
QByteArray formatCommSet(const CommSetting& setting);
// No value also for a FIFO, a device or a folder in its place (never opened).
// Atomic: a crash mid-write leaves the old file whole. False when it cannot be written, and
// without trying when the name is a symbolic link, another user's file or not a regular
// file; *why then says which.
bool writeCommSet(const QString& path, const CommSetting& setting, QString* why = nullptr);
