#pragma once
// ppmscope-cli address get and address set: the sensor's bus address, a change checked before
// and after at both addresses.
#include "clirun.h"

class CliAddress : public CliRun {
    Q_OBJECT
public:
    using CliRun::CliRun;

protected:
    void begin() override;

private:
    void addressGet();
    void addressSet();
};
