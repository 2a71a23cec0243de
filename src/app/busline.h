#pragma once
// What a bus tool window (scan, address assignment) needs from the main window: the line all
// traffic goes through (the tool holds it for its run, so the operator window's requests wait)
// and the operator window's baud rate.
#include <QtGlobal>
#include <functional>

class Line;

struct BusLine {
    Line* line = nullptr;
    std::function<qint32()> windowBaud; // the operator window's baud rate
};

class FrmMain;
// The line of the operator's area, and its baud rate for as long as the area is there.
BusLine busLineOf(FrmMain* area);
