#pragma once
// ppmscope-cli's command line: global options, a command and its own arguments, checked in
// full before anything touches a port.
#include "calibrationrecord.h"
#include "lineecho.h"
#include "lineframing.h"
#include "rs485.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// Exit statuses, for scripts.
namespace cliexit {
constexpr int Ok = 0;
constexpr int Usage = 2;      // a bad option, command or value; the address asked for is taken
constexpr int PortFailed = 3; // the port cannot be opened
constexpr int NoReply = 4;    // nothing came back in time
constexpr int BadReply = 5;   // CRC, address, function, length, a part of a frame, or a
                              // read-back that differs from what was written
constexpr int Exception = 6;  // the sensor refused the request
} // namespace cliexit

// Gateway: scan only; a [[line]] block for ppmscope-gateway's configuration.
enum class OutputFormat { Text, Csv, Json, Gateway };

enum class CliCommand {
    Ports,
    Read,
    ParamGet,
    ParamSet,
    AddressGet,
    AddressSet,
    Scan,
    Identify,
    Calibrate,
    Monitor,
    Calibrations
};

struct CliOptions {
    // Global.
    QString port; // "COMn" or a device path; empty: the one saved in comm.set
    std::optional<int> baud;
    int address = 1;
    int timeoutMs = 1000;
    bool timeoutGiven = false; // scan and identify derive theirs from the baud otherwise
    int retries = 0;
    // The silence waited for after a timeout before the next request (Line::setLateGuardMs);
    // -1: one reply timeout.
    int lateGuardMs = -1;
    // The line's framing, direction control and turnaround gap; not given: as ppmscope.ini
    // keeps them for the port, else 8N1, off, 3.5 characters.
    std::optional<LineFraming> framing;
    std::optional<Rs485Settings> rs485;
    std::optional<int> gapMs;
    // Whether the adapter returns the request's own bytes; not given: as ppmscope.ini keeps it
    // for the port, else auto.
    std::optional<LineEcho> echo;
    OutputFormat format = OutputFormat::Text;
    QString configDir;
    bool simulate = false;
    bool verbose = false;
    bool help = false;
    bool version = false;

    CliCommand command = CliCommand::Ports;
    // read
    int function = 3;
    int start = 0;
    int count = 2;
    int repeat = 1; // 0: until interrupted
    int intervalMs = 1000;
    // param get/set: the row; param set: the entry as typed; address set: the new address
    int index = 0;
    QString value;
    // param set: the register value to write, checked against the row's range unless --raw
    // gave it on purpose.
    int writeValue = 0;
    bool raw = false;
    int newAddress = 0;
    // scan: the addresses tried; scan and identify: the rates, in this order
    int fromAddress = 1;
    int toAddress = 35;
    QList<qint32> bauds{4800, 9600, 14400, 19200};
    // scan: the framings each rate is tried in; empty: the line's own
    QList<LineFraming> framings;
    // calibrate
    QString procedure;           // check, zero, zero-span
    QList<double> points;        // reference values in ppm, in the order they are applied
    QStringList certificates;    // one per point, or one for all
    QList<double> uncertainties; // ppm, one per point or one for all
    QStringList expiries;        // yyyy-mm-dd, one per point or one for all
    QString expiredReason;       // uses an expired gas all the same, for this reason
    // Who the certificate is issued by and for: given, kept for the next runs; absent, the
    // last kept.
    std::optional<QString> issuer;
    std::optional<QString> customer;
    SensorConditions ambient; // the room's, as the technician measured it
    double zeroCeilingPpm = 100;
    double spanDistancePpm = 400;
    double rangePpm = 10000;
    bool restore = false; // put back what an earlier calibration left written, then stop
    // calibrations: only the sensors due before this day (invalid: all)
    QDate dueBefore;
    double tolerancePpm = 30;
    double tolerancePercent = 3;
    QString tag;
    QString technician;
    double stableWindowSec = 60;
    double stableSpreadPpm = 20;
    double stableSlopePpmPerMin = 2;
    bool yes = false;
    QString jsonFile;
    QString pdfFile;
    // monitor: how long to listen (0: until interrupted), the addresses whose registers are
    // decoded as this sensor's
    double durationSec = 0;
    QList<int> sensors;
};

// Exit statuses of calibrate (besides Usage, PortFailed and NoReply for line faults).
namespace cliexit {
constexpr int CalibrationFailed = 5; // failed, the sensor put back as found
constexpr int Interrupted = 130;     // SIGINT, the sensor put back as found
} // namespace cliexit

// The options after the program name. On a mistake, no value and *error says what is wrong
// and what to do, in one line.
std::optional<CliOptions> parseCliOptions(const QStringList& args, QString* error);

// The text --help prints.
QString cliUsage();
