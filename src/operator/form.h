#pragma once
// What every handler works on: the shared state, the window's controls and the serial control.
// The main window owns them for the whole run.
#include "commcontrol.h"
#include "controls.h"
#include "sharedstate.h"

struct Form {
    SharedState state;
    Controls ui;
    CommControl* MSComm1 = nullptr;
};
