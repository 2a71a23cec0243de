#pragma once
// Whether one of our settings files (ppmscope.ini, comm.set, comm.ports) may be read and
// written. The files live in folders users share and edit by hand, so what is found under
// the name is looked at before it is opened: a FIFO or a device would block the program at
// start, and a symbolic link or another user's file would have its target rewritten.
#include <QByteArray>
#include <QString>
#include <optional>

enum class SettingsFileKind {
    Missing, // nothing there: written when asked, read as nothing
    Ours,    // a regular file owned by the running user
    NotOurs, // a regular file owned by someone else: read, never written
    Link,    // a symbolic link to a regular file: read, never written through
    Special, // a FIFO, a device, a folder, a socket, a dangling link: not even opened
};

SettingsFileKind settingsFileKind(const QString& path);

inline bool mayRead(SettingsFileKind kind) {
    return kind == SettingsFileKind::Ours || kind == SettingsFileKind::NotOurs ||
           kind == SettingsFileKind::Link;
}
inline bool mayWrite(SettingsFileKind kind) {
    return kind == SettingsFileKind::Missing || kind == SettingsFileKind::Ours;
}

// Why path is not read (Special) or not written (the others mayWrite refuses), in one
// English line for standard error; empty for Missing and Ours.
QString settingsFileRefusal(const QString& path, SettingsFileKind kind);

// At most maxBytes of the file, when it may be read; no value when it is missing, special or
// cannot be opened. A FIFO put in place between the look and the open still does not block.
std::optional<QByteArray> readSettingsFile(const QString& path, qint64 maxBytes);
