#pragma once
// ppmscope's command line, and what is settled before the window's application exists:
// --help and --version answer without a display, and a start without a display says so in
// one line and ends, rather than letting the platform plugin abort.
#include "language.h"

#include <QString>
#include <optional>

class QCoreApplication;

struct StartOptions {
    QString configDir;
    bool simulate = false;
    bool verbose = false;
    QString recordDir;                  // --record DIR: record from the start into DIR
    int pollMs = 0;                     // --poll MS: start the cyclic query at once (0: no)
    std::optional<UiLanguage> language; // --lang zh|en: this run's language, not kept
};

// Why the window cannot come up, or empty when it can: from the Qt platform asked for
// (QT_QPA_PLATFORM or -platform; empty for the default, a ';' list for fallbacks), DISPLAY
// and WAYLAND_DISPLAY. Platforms that need no display server (offscreen, minimal, vnc,
// eglfs, linuxfb) always can.
QString missingDisplay(const QString& platform, const QString& display,
                       const QString& waylandDisplay);

// To call first in main(), before QApplication. Without --verbose, Qt's messages are
// discarded from here on, except critical and fatal ones (a fatal one comes with the
// platform's warnings that led to it). Answers --help and --version, and checks for a
// display. Returns the exit status when the program is to end without a window.
std::optional<int> prepareStart(int argc, char** argv);

// The options, once the application exists; sets its version. A wrong option ends the
// program with a message, as --help ends it with the usage.
StartOptions parseStartOptions(const QCoreApplication& app);
