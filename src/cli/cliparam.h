#pragma once
// ppmscope-cli param get and param set: one calibration parameter, a write always read back.
#include "clirun.h"

class CliParam : public CliRun {
    Q_OBJECT
public:
    using CliRun::CliRun;

protected:
    void begin() override;

private:
    void paramGet();
    void paramSet();
};
