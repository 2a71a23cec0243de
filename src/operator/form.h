#pragma once
// What every handler works on: the shared state, the window's controls and the serial control.
// The main window owns them for the whole run.
#include "controls.h"
#include "serialcontrol.h"
#include "sharedstate.h"

class OperatorLine;

struct Form {
    SharedState state;
    Controls ui;
    SerialControl* MSComm1 = nullptr;
    // The same control when it is the window's view of a Line (the running tool); it knows
    // whether an answer waits undelivered. nullptr in a window on a bare serial control.
    OperatorLine* line = nullptr;
};
