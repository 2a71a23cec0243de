#pragma once
// ppmscope-cli calibrations: one row per sensor tag, from the records in the settings folder
// dir: the last calibration, its as-found error and drift, the next due date. No port is
// opened.
#include "clioptions.h"

int calibrationsCommand(const CliOptions& o, const QString& dir);
