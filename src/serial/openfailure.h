#pragma once
// Why a serial device would not open, told apart by looking at what the path names: the cause in
// plain words, not the system's text ("Inappropriate ioctl for device", "Permission error while
// locking"). Used after an open has failed. The English words carry the cause only and name no
// program: each program (the window, ppmscope-cli, ppmscope-gateway) adds its own advice once.
#include <QCoreApplication>
#include <QString>

struct OpenFailure {
    Q_DECLARE_TR_FUNCTIONS(OpenFailure) // the window's words below, in the .ts as OpenFailure
public:
    enum class Kind {
        UnknownScheme, // "foo://bar": neither a device nor a network line we know
        Unplugged,     // a USB adapter's name that is gone (pulled out)
        NoSuchDevice,  // no file of that name
        Directory,     // a folder
        NotSerial,     // a plain file, /dev/null, a device that is no terminal
        Busy,          // another program holds it (pid known where its lock file says)
        Permission,    // the user may not open it read-write
        Other,
    };
    Kind kind = Kind::Other;
    QString english;   // what follows "cannot open: " on standard error and the command line
    QString operator_; // the window's words (message box, status bar)
};

// path: the device as the port map gives it; systemText: what the failed open said, kept for
// Kind::Other. lockDir: where UUCP lock files live (/var/lock, or a test's folder).
OpenFailure diagnoseOpenFailure(const QString& path, const QString& systemText,
                                const QString& lockDir = QStringLiteral("/var/lock"));

// A path that names a line by a URL scheme ("xyz://..."), known or not.
bool looksLikeUrl(const QString& path);
