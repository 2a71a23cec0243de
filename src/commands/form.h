#pragma once
// What every handler works on: the shared state, the window's controls, the serial control
// and the watch that judges its traffic. The main window owns them for the whole run.
#include "controls.h"
#include "serialcontrol.h"
#include "sharedstate.h"

class LineWatch;

struct Form {
    SharedState state;
    Controls ui;
    SerialControl* MSComm1 = nullptr;
    // Told of every request and reply; without it nothing is judged, so nothing is decoded.
    LineWatch* watch = nullptr;
};
