#pragma once
// ppmscope-cli scan and identify: the bus scanner's findings, one line each as they come, and
// a summary; scan --format gateway writes a [[line]] block for ppmscope-gateway instead.
#include "clirun.h"
#include "linesetup.h"

class BusScan;
struct ScanFinding;

class CliScan : public CliRun {
    Q_OBJECT
public:
    // scan: the scanner on the same line; setup: the line's, for the [[line]] block.
    CliScan(const CliOptions& options, Line* line, const QString& portName, BusScan* scan,
            const LineSetup& setup, QObject* parent = nullptr);

protected:
    void begin() override;
    void interrupted() override;

private:
    void printFinding(const ScanFinding& finding);
    void scanFinished(bool cancelled);

    BusScan* scan_;
    LineSetup setup_;
    bool identifying_ = false;
};
