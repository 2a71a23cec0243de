#pragma once
// What every handler works on: the shared state, the window's controls and the
// serial control. The main window owns all three for the whole run.
#include "controls.h"
#include "serialcontrol.h"
#include "sharedstate.h"

struct Form {
    SharedState state;
    Controls ui;
    SerialControl* MSComm1 = nullptr;
};
