#pragma once
// ppmscope-cli ports: each COMn with its device, /dev/serial/by-id name and driver, and the
// line settings ppmscope.ini keeps for it. No port is opened.
#include "clioptions.h"

class PortMap;
class SettingsStore;

int portsCommand(const CliOptions& o, const PortMap& map, const SettingsStore& ini);
