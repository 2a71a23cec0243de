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
// The engine's round trip on the sensor's pty directly, through ppmscope-sim's TCP bridge and
// through ser2net (raw and RFC 2217) on loopback.
int runNetwork(const Options& options);
// The bus monitor fed at full speed on a pty: frames per second heard, beside a plain read.
int runListen(const Options& options);
// Requests per second through the gateway's Modbus TCP server against direct RTU on one pty.
int runModbusServer(const Options& options);
// The traffic ring filled to its size, its memory read.
int runRing(const Options& options);
// ppmscope-cli, the window and the gateway polling a line whose server floods them: peak
// resident memory, CPU share and the time to end after SIGTERM.
int runFloods(const Options& options);
// A flood server alone (--kind random|sub|iac|open, --rfc2217), until it is ended.
int runFloodServe(const Options& options);
// The start-up replica, run as a child of runStartup; it builds its own QApplication.
int startupChild(int argc, char** argv);
