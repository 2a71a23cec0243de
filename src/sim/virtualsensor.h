#pragma once
// The CO2 sensor's side of the bus: a Modbus RTU slave with no I/O of its own.
// Bytes go in through feed() in whatever chunks the line delivers them; complete
// requests come out framed by length and CRC, and each one addressed to this device
// gets its reply. The register map is described in README.md next to this file.
#include "protocol.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>

// How the sensor's scale factor (register 4, x 10000) and zero offset (register 5, 700 = no
// shift) act on what it measures; README.md writes out each formula.
enum class CalModel {
    Standard,       // (raw) x factor / 10000 + (offset - 700)
    OffsetReversed, // (raw) x factor / 10000 - (offset - 700)
    OffsetFirst,    // (raw + offset - 700) x factor / 10000
};
// "standard", "offset-reversed", "offset-first"
QString calModelName(CalModel model);
std::optional<CalModel> calModelFromName(const QString& name);
QStringList calModelNames();

// A gas the sensor is exposed to, instead of the drifting room air: the true concentration,
// the sensor's first-order response to a change of it, its own zero and span error (what a
// calibration must remove) and the formula of its parameters.
struct GasModel {
    double ppm = 0;              // the true concentration at the sensor
    double tauSec = 20;          // time constant of the response; 0: at once
    double zeroErrorPpm = 0;     // added to what it sees
    double spanErrorPercent = 0; // what it sees x (1 + this / 100)
    double noisePpm = 2;         // uniform noise, +/- this much, on each sample
    CalModel model = CalModel::Standard;
};

class VirtualSensor {
public:
    // The protocol's names, as the sensor's own code spells them.
    static constexpr uint8_t AnyDeviceAddress = modbus::AnyDeviceAddress;
    static constexpr uint8_t FnReadHolding = modbus::FnReadHolding;
    static constexpr uint8_t FnReadInput = modbus::FnReadInput;
    static constexpr uint8_t FnWriteSingle = modbus::FnWriteSingle;
    static constexpr uint8_t FnWriteMultipleCoils = modbus::FnWriteMultipleCoils;
    static constexpr uint8_t FnWriteMultiple = modbus::FnWriteMultiple;
    static constexpr uint8_t FnAddressRead = modbus::FnAddressRead;
    static constexpr uint8_t IllegalFunction = modbus::IllegalFunction;
    static constexpr uint8_t IllegalDataAddress = modbus::IllegalDataAddress;
    static constexpr uint8_t IllegalDataValue = modbus::IllegalDataValue;
    static constexpr uint16_t RegScale = modbus::RegScale;
    static constexpr uint16_t RegOffset = modbus::RegOffset;
    static constexpr uint16_t RegAlarm = modbus::RegAlarm;
    static constexpr uint16_t RegAddress = modbus::RegAddress;
    static constexpr uint16_t AddressReadRegister = modbus::RegAddressRead;
    static constexpr int MaxReadCount = modbus::MaxReadCount;

    static constexpr uint16_t DefaultScale = 10000;
    static constexpr uint16_t DefaultOffset = 700;
    static constexpr uint16_t DefaultAlarm = 1;

    static constexpr int LastMeasurementStart = 255;

    // One sample of what the sensor measures, in register units.
    struct Readings {
        uint16_t ppm;         // already scaled by the scale factor
        uint16_t temperature; // degC x 100
        uint16_t humidity;    // %RH x 1000
        uint16_t pressure;    // kPa x 100
    };

    explicit VirtualSensor(uint8_t address = 1, uint32_t seed = 1);

    // The replies to every request these bytes complete, in order.
    QList<QByteArray> feed(const QByteArray& bytes);

    // The framing half of feed(): every complete request with a good CRC, whatever
    // its address. Bytes that cannot start a request are dropped one at a time, so
    // garbage or a torn frame costs only itself.
    QList<QByteArray> takeRequests(const QByteArray& bytes);
    // The answering half: the reply to one framed request, or nothing when it is
    // not meant for this device.
    std::optional<QByteArray> handle(const QByteArray& request);

    // Partial request bytes still waiting for the rest of their frame.
    int pendingBytes() const { return static_cast<int>(input_.size()); }

    // Milliseconds since the sensor was switched on; drives the slow drift of the
    // readings. Tests pin it; by default it is a steady clock.
    void setClock(std::function<qint64()> msSinceStart);

    // Takes one sample (and one draw of noise per quantity).
    Readings sample();

    // From now on the CO2 reading follows this gas (see GasModel) rather than the room's drift.
    void setGasModel(const GasModel& gas);
    // Another gas from now on, as a technician changes the cylinder: what the sensor sees moves
    // from where it is towards it with the model's time constant. No effect without a model.
    void setGas(double ppm);
    bool gasOn() const { return gas_.has_value(); }
    // The concentration the sensor sees now (the response so far), before its errors.
    double gasSeen();
    // The CO2 reading for a concentration seen, by the model's formula and the present
    // parameters, before noise and rounding.
    double gasReading(double seenPpm) const;

    uint8_t address() const { return address_; }
    void setAddress(uint8_t address) { address_ = address; }
    uint16_t scaleFactor() const { return scale_; }
    uint16_t offset() const { return offset_; }
    uint16_t alarmValue() const { return alarm_; }

    // Whether the sensor would answer this request (its address, or the address read).
    bool addressedToMe(const QByteArray& request) const;
    // The exception reply to a request.
    static QByteArray exception(const QByteArray& request, uint8_t code);

    // Appends CRC-16/MODBUS, low-order byte first.
    static QByteArray withCrc(QByteArray body);
    static bool crcOk(const QByteArray& frame);

private:
    enum class Scan { Frame, Garbage, NeedMore };
    Scan scan(int& length) const;

    QByteArray readReply(const QByteArray& request);
    QByteArray writeReply(const QByteArray& request);
    QByteArray addressReadReply(const QByteArray& request);
    std::optional<uint16_t> parameterRegister(uint16_t reg) const;
    int noise(int amplitude);
    double nowSec() const;
    void advanceGas(double nowSec);

    uint8_t address_;
    uint16_t scale_ = DefaultScale;
    uint16_t offset_ = DefaultOffset;
    uint16_t alarm_ = DefaultAlarm;
    QByteArray input_;
    std::mt19937 rng_;
    double phase_[4];
    QElapsedTimer uptime_;
    std::function<qint64()> clock_;
    std::optional<GasModel> gas_;
    double gasSeen_ = 0; // what the sensor saw at gasAtSec_
    double gasAtSec_ = 0;
};
