#pragma once
// The settings of a line beyond its port and rate, as they travel with it from the window's
// dialog, the command line's options, the gateway's [[line]] block and ppmscope.ini to the
// transport and the Line: the framing, the direction control, the turnaround gap and
// whether the adapter echoes.
#include "lineecho.h"
#include "lineframing.h"
#include "rs485.h"

#include <QString>

class Line;
class SettingsStore;

struct LineSetup {
    LineFraming framing;
    Rs485Settings rs485;
    int gapMs = -1; // the turnaround gap after an answer; -1: 3.5 characters
    LineEcho echo = LineEcho::Auto;

    bool operator==(const LineSetup& o) const {
        return framing == o.framing && rs485 == o.rs485 && gapMs == o.gapMs && echo == o.echo;
    }
    bool operator!=(const LineSetup& o) const { return !(*this == o); }
};

// The longest turnaround gap taken anywhere (ms).
constexpr int MaxGapMs = 10000;

// Puts the setup on the line: the framing into the port's settings (its rate kept), the
// direction control on the port (a port that is open takes it at once, else at its next open),
// the gap and the echo on the Line. False when the port refuses the framing or the direction
// control (lineProblem() or the serial diagnostics say why); the rest is put all the same.
bool applyLineSetup(Line& line, const LineSetup& setup);

// "8E1, echo auto, rs485 off, gap 3.5 characters": for the status tip.
QString lineSetupText(const LineSetup& setup);
// The same without the framing, for where the line's rate and framing are shown already:
// "echo auto, rs485 off, gap 3.5 characters".
QString lineHandlingText(const LineSetup& setup);

// Kept per port in ppmscope.ini under "line.COM1/framing", "line.COM1/echo", "line.COM1/rs485",
// "line.COM1/gapMs" (portKey: "COM1", or a device path). A value that does not parse is left
// at its default.
LineSetup loadLineSetup(const SettingsStore& settings, const QString& portKey);
void saveLineSetup(SettingsStore& settings, const QString& portKey, const LineSetup& setup);
// Whether ppmscope.ini holds any of them for the port.
bool hasLineSetup(const SettingsStore& settings, const QString& portKey);
