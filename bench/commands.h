#pragma once
// The benchmark subcommands; each returns the process exit status.
#include "measure.h"

int runRoundtrip(const Options& options);
int runPeer(const Options& options);
int runCompare(const Options& options);
// ppmscope-cli's repeated read beside libmodbus on one ppmscope-sim.
int runCliCompare(const Options& options);
int runWire(const Options& options);
int runSoak(const Options& options);
int runStartup(const Options& options);
// The bus scan of 1-35 at four rates against three sensors, beside libmodbus.
int runScan(const Options& options);
// The start-up replica, run as a child of runStartup; it builds its own QApplication.
int startupChild(int argc, char** argv);
