#pragma once
// The main window as the program builds it, around a serial control the test owns: the
// operator's area (its line over that control, its message boxes recorded), the window around
// it, and settings in memory. The serial control must be built first and outlive the window:
// a test's fixture derives from SerialFirst before WindowShell, as
//     struct Shell : SerialFirst<>, WindowShell { Shell() : WindowShell(&serial) {} };
#include "fakecontrols.h"
#include "faketransport.h"
#include "frmmain.h"
#include "mainwindow.h"
#include "settingsstore.h"

#include <memory>

// The serial control, as a base of its own so that it is built before the window.
template <typename Serial = FakeTransport> struct SerialFirst { Serial serial; };

// The same, open before the window is built on it.
struct OpenSerialFirst : SerialFirst<> {
    OpenSerialFirst() { serial.setPortOpen(true); }
};

struct WindowShell {
    explicit WindowShell(Transport* serial)
        : area(new FrmMain(serial, &boxes)), window(std::make_unique<MainWindow>(area, &settings)) {
    }

    RecordingMessageBoxes boxes;
    MemorySettings settings;
    FrmMain* area; // owned by the window
    std::unique_ptr<MainWindow> window;
};
