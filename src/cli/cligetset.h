#pragma once
// ppmscope-cli param get and set, address get and set: one calibration parameter, a write
// always read back; the sensor's bus address, a change checked before and after at both
// addresses.
#include "clirun.h"

class CliGetSet : public CliRun {
    Q_OBJECT
public:
    using CliRun::CliRun;

protected:
    void begin() override;

private:
    void paramGet();
    void paramSet();
    void addressGet();
    void addressSet();
};
