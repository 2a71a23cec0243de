#pragma once
// ppmscope-cli calibrate on an open Line: the calibration store, what an earlier calibration
// left written (named, and put back first when asked to or with --restore), then the guided
// calibration (clicalibrate.h) with every step kept in the store.
#include "clioptions.h"

class Line;
class TerminationSignals;

// device: canonicalDevice() of the device portName reached. The exit status.
int calibrateCommand(const CliOptions& o, Line* line, const QString& dir, const QString& portName,
                     const QString& device, TerminationSignals* termination);
