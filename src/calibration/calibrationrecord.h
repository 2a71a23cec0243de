#pragma once
// What one calibration of one sensor leaves behind: the plan it followed, the sensor's
// parameters before and after, per gas point the as-found and as-left readings with the
// evidence that they were stable, every write with its read-back, and how it ended. Plain
// data, no I/O: the procedure fills it step by step, the store keeps it, the certificate
// prints it. Qt Core only.
#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

enum class CalibrationProcedureKind {
    Check,   // as-found readings against the references; nothing written
    Zero,    // the offset, against zero gas
    ZeroSpan // the offset against zero gas, then the scale factor against span gas
};
// "check", "zero", "zero-span": the command line's and the record's words.
QString procedureKey(CalibrationProcedureKind kind);
std::optional<CalibrationProcedureKind> procedureFromKey(const QString& key);

// Pass or fail: |error| <= ppm + percent of the reference.
struct CalibrationTolerance {
    double ppm = 30;
    double percent = 3;
    double allowedAt(double referencePpm) const;
    bool passes(double errorPpm, double referencePpm) const;
};

// A reference gas as its certificate states it.
struct ReferenceGas {
    double ppm = 0;
    QString certificate; // the gas certificate's number
    double uncertaintyPpm = 0;
    QDate expiry; // invalid: not given
    // Used although expired on the day: the technician's reason, given when it was forced.
    QString expiredReason;
};

// Why a captured reading may be trusted: the stability verdict over its window.
struct StabilityEvidence {
    double meanPpm = 0;
    double spreadPpm = 0;
    double slopePpmPerMin = 0;
    double windowSec = 0;
    int samples = 0;
    QDateTime at;         // when it was captured
    bool forced = false;  // captured before the verdict said stable
    QString forcedReason; // the technician's reason, when forced
};

struct CalibrationPoint {
    ReferenceGas reference;
    std::optional<StabilityEvidence> asFound;
    std::optional<StabilityEvidence> asLeft;
    // The reading worked out for the parameters as finally left, when the as left was read
    // before a later write (the zero before the span's factor) and not read again.
    std::optional<double> finalEstimatePpm;
    // reading mean - reference; pass against the record's tolerance
    std::optional<double> asFoundErrorPpm() const;
    std::optional<double> asLeftErrorPpm() const;
};

// The three calibration parameters as register values: scale factor x 10000, offset, alarm.
struct SensorParameters {
    uint16_t scale = 0;
    uint16_t offset = 0;
    uint16_t alarm = 0;
    bool operator==(const SensorParameters& o) const;
    bool operator!=(const SensorParameters& o) const { return !(*this == o); }
};

struct ParameterWrite {
    int row = 0;        // 0 scale factor, 1 offset, 2 alarm value
    uint16_t value = 0; // register value written
    QDateTime at;
    bool restore = false;             // put back the as-found value
    std::optional<uint16_t> readBack; // none: not read back (line lost, no answer)
    QString error;                    // the sensor's exception or the line's fault, when any
    bool verified() const { return readBack && *readBack == value; }
};

// The sensor's own conditions while it was calibrated (none: not read), or the room's.
struct SensorConditions {
    std::optional<double> temperatureC;
    std::optional<double> humidityRh;
    std::optional<double> pressureKpa;
};
// What the room's conditions may be entered as: wide enough for any laboratory or field site,
// narrow enough to catch a unit mistaken (hPa for kPa).
struct AmbientLimit {
    double min;
    double max;
};
constexpr AmbientLimit AmbientTemperatureC{-40, 85};
constexpr AmbientLimit AmbientHumidityRh{0, 100};
constexpr AmbientLimit AmbientPressureKpa{50, 120};

// Who the calibration was for and by whom the certificate is issued: the store keeps the last
// given, the run copies them into its record. Empty: not given.
struct CertificateParties {
    QString issuer;
    QString customer;
};

// The instrument as it names itself; the sensor's protocol reports none of these today, so
// records carry them empty and the certificate names the sensor by its tag instead.
struct InstrumentIdentity {
    QString model;
    QString serial;
    QString firmware;
    bool reported() const { return !model.isEmpty() || !serial.isEmpty() || !firmware.isEmpty(); }
};

// A point's reading with the parameters as finally left: read after the last write, or
// worked out from the factor's response (estimated).
struct FinalReading {
    double ppm = 0;
    bool estimated = false;
};

enum class CalibrationOutcome {
    InProgress,      // still running, or the program died while it ran
    Passed,          // as-left within tolerance at every point (check: as-found)
    Failed,          // check only: as-found outside tolerance (nothing was written)
    FailedRestored,  // as-left outside tolerance; as-found parameters put back and verified
    AbortedRestored, // aborted; as-found parameters put back and verified
    NotVerified,     // written, but the as-found parameters could not be put back or verified
    LineFault        // the line failed before anything was written
};
// "in_progress", "passed", "failed", "failed_restored", "aborted_restored", "not_verified",
// "line_fault"
QString outcomeKey(CalibrationOutcome outcome);
std::optional<CalibrationOutcome> outcomeFromKey(const QString& key);

struct CalibrationRecord {
    qint64 id = 0; // the store's number; 0: not stored yet
    // The store's own name, made once when it was created: with the number, the certificate's
    // number, unique across settings folders and machines. Empty: not stored.
    QString station;

    QString sensorTag;
    QString technician;
    QString line; // as the tool names it: "/dev/ttyUSB0", "tcp://host:port", a port number
    // The line's device whatever it was called (a link, a by-id name, COMn through comm.ports):
    // canonicalDevice() of the device the line reached. Empty in records from before it.
    QString device;
    int address = 1;

    CalibrationProcedureKind procedure = CalibrationProcedureKind::Check;
    CalibrationTolerance tolerance;
    QList<CalibrationPoint> points; // in the order they were applied

    std::optional<SensorParameters> before; // as found
    std::optional<SensorParameters> after;  // as left, read back
    QList<ParameterWrite> writes;           // in order, restores included
    SensorConditions conditions;            // as the sensor reports them
    SensorConditions ambient;               // the room's, as the technician entered them
    CertificateParties parties;
    InstrumentIdentity instrument;

    QDateTime started;
    QDateTime ended; // invalid while in progress
    int dueIntervalMonths = 12;
    QDate nextDue() const; // from ended (or started), invalid when the outcome is not Passed
    // The point's reading with the parameters as left after the last write: none when nothing
    // was written, the last write put the as-found back, or it was not read after it.
    std::optional<FinalReading> finalAsLeft(int point) const;

    CalibrationOutcome outcome = CalibrationOutcome::InProgress;
    QString note; // why it ended so: the abort reason, what was not verified
    QString toolVersion;
};

// One name per device: a device path with its links resolved, a network line as given.
QString canonicalDevice(const QString& pathOrLine);

// The record as JSON (the certificate's data, the command line's --json) and back; every
// field above, times in UTC ISO 8601 with milliseconds. fromJson gives nothing, with the
// reason in *error, for a document that is not a record.
QJsonObject recordToJson(const CalibrationRecord& record);
std::optional<CalibrationRecord> recordFromJson(const QJsonObject& json, QString* error = nullptr);
