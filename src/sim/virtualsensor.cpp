/*
 * Plays the slave end of a Modbus-style serial line in memory: bytes go in, complete reply frames
 * come out. Bytes collect in input_ until scan finds a whole frame with a good CRC, and handle
 * turns that frame into a reply, an exception or silence. Reads draw on a simulated room or, once
 * a gas model is set, on a gas followed with a lag; writes change the registers and address that
 * later requests meet. Phases and noise come from one seeded generator, so the order of calls
 * affects the readings.
 */
#include "virtualsensor.h"

#include "judge.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double Pi = 3.14159265358979323846;

// Modbus caps a request at 256 bytes; a write-multiple byte count above 246 cannot be real.
constexpr int MaxWriteByteCount = 246;

// Plain char may be signed, and 0x83 would then compare as a negative number.
uint8_t at(const QByteArray& bytes, int index) {
    return static_cast<uint8_t>(bytes.at(index));
}

uint16_t word(const QByteArray& bytes, int index) {
    return static_cast<uint16_t>(at(bytes, index) << 8 | at(bytes, index + 1));
}

void appendWord(QByteArray& bytes, uint16_t value) {
    bytes.append(static_cast<char>(value >> 8));
    bytes.append(static_cast<char>(value & 0xFF));
}

double wave(double seconds, double periodSeconds, double phase) {
    return std::sin(2 * Pi * seconds / periodSeconds + phase);
}

// Saturates where a bare cast would wrap: -3 becomes 0, not 65533.
uint16_t clampWord(long value, long low = 0, long high = 65535) {
    return static_cast<uint16_t>(std::clamp(value, low, high));
}

} // namespace

VirtualSensor::VirtualSensor(uint8_t address, uint32_t seed) : address_(address), rng_(seed) {
    for (double& phase : phase_)
        phase = 2 * Pi * static_cast<double>(rng_() % 10000) / 10000.0;
    uptime_.start();
}

QByteArray VirtualSensor::withCrc(QByteArray body) {
    return ::withCrc(std::move(body));
}

bool VirtualSensor::crcOk(const QByteArray& frame) {
    return frame.size() >= 4 && frameCrcOk(frame);
}

bool VirtualSensor::addressedToMe(const QByteArray& request) const {
    return request.size() >= 2 &&
           (at(request, 0) == address_ || at(request, 0) == AnyDeviceAddress);
}

// The caller may use length only with Scan::Frame. The address is not looked at, so requests to
// other sensors are framed too instead of being taken for noise.
VirtualSensor::Scan VirtualSensor::scan(int& length) const {
    const int size = static_cast<int>(input_.size());
    if (size < 2) return Scan::NeedMore;
    const uint8_t function = at(input_, 1);
    if (function != FnWriteMultiple && function != FnWriteMultipleCoils) {
        length = 8;
        if (size < length) return Scan::NeedMore;
        return crcOk(input_.left(length)) ? Scan::Frame : Scan::Garbage;
    }
    // Write-multiple requests carry their own length in byte 6.
    if (size < 7) return Scan::NeedMore;
    if (at(input_, 6) > MaxWriteByteCount) return Scan::Garbage;
    // Seven bytes up to and including the count, then the data and two CRC bytes: a count of 4
    // makes 13.
    length = 9 + at(input_, 6);
    if (size >= length) return crcOk(input_.left(length)) ? Scan::Frame : Scan::Garbage;
    // A stray byte that happens to look like a long request must not hold up a
    // real request queued behind it.
    for (int start = 1; start + 8 <= size; ++start)
        if (crcOk(input_.mid(start, 8))) return Scan::Garbage;
    return Scan::NeedMore;
}

// An incomplete request stays in input_ for the next call, so a request may arrive in several
// pieces.
QList<QByteArray> VirtualSensor::takeRequests(const QByteArray& bytes) {
    input_.append(bytes);
    QList<QByteArray> requests;
    for (;;) {
        int length = 0;
        const Scan found = scan(length);
        if (found == Scan::NeedMore) break;
        if (found == Scan::Garbage) {
            // Just one byte goes, since a real request may start at the very next one.
            input_.remove(0, 1);
            continue;
        }
        requests.append(input_.left(length));
        input_.remove(0, length);
    }
    return requests;
}

QList<QByteArray> VirtualSensor::feed(const QByteArray& bytes) {
    QList<QByteArray> replies;
    // Requests are handled in order of arrival, so one that follows an address change in the same
    // bytes already meets the new address.
    for (const QByteArray& request : takeRequests(bytes))
        if (auto reply = handle(request)) replies.append(*reply);
    return replies;
}

std::optional<QByteArray> VirtualSensor::handle(const QByteArray& request) {
    if (request.size() < 4) return std::nullopt;
    const uint8_t target = at(request, 0);
    const uint8_t function = at(request, 1);
    if (target == AnyDeviceAddress) {
        if (function == FnAddressRead && request.size() == 8) return addressReadReply(request);
        return exception(request, IllegalFunction);
    }
    // Silence, not an exception: on a shared line the sensor at that address is the one to answer.
    if (target != address_) return std::nullopt;
    if (request.size() == 8) {
        switch (function) {
        case FnReadHolding:
        case FnReadInput:
            return readReply(request);
        case FnWriteSingle:
            return writeReply(request);
        case FnAddressRead:
            return addressReadReply(request);
        default:
            break;
        }
    }
    // Write-multiple requests end up here: scan frames them at 9 bytes or more, so they are
    // refused as a whole rather than dropped byte by byte.
    return exception(request, IllegalFunction);
}

QByteArray VirtualSensor::exception(const QByteArray& request, uint8_t code) {
    QByteArray body;
    body.append(request.at(0));
    body.append(static_cast<char>(at(request, 1) | 0x80));
    body.append(static_cast<char>(code));
    return withCrc(body);
}

std::optional<uint16_t> VirtualSensor::parameterRegister(uint16_t reg) const {
    switch (reg) {
    case RegScale:
        return scale_;
    case RegOffset:
        return offset_;
    case RegAlarm:
        return alarm_;
    default:
        return std::nullopt;
    }
}

QByteArray VirtualSensor::readReply(const QByteArray& request) {
    const uint16_t start = word(request, 2);
    const uint16_t count = word(request, 4);
    if (count < 1 || count > MaxReadCount) return exception(request, IllegalDataValue);

    QList<uint16_t> values;
    // The dereference below holds only while RegScale and the two registers after it are all known
    // to parameterRegister.
    if (count == 1 && start >= 4 && start <= 6) {
        // The parameter read asks for exactly one register at 4, 5 or 6; a block
        // read over the same addresses gets the measurements instead.
        values.append(*parameterRegister(RegScale + (start - 4)));
    } else if (start <= LastMeasurementStart) {
        // One sample serves the whole block. Values sit at even registers and the others read 0:
        // start 2, count 3 gives temperature, 0, humidity.
        const Readings now = sample();
        for (int reg = start; reg < start + count; ++reg) {
            switch (reg) {
            case 0:
                values.append(now.ppm);
                break;
            case 2:
                values.append(now.temperature);
                break;
            case 4:
                values.append(now.humidity);
                break;
            case 6:
                values.append(now.pressure);
                break;
            default:
                values.append(0);
            }
        }
    } else if (start == RegAddress && count == 1) {
        values.append(address_);
    } else {
        // reg is an int so that a block running past 65535 is refused instead of wrapping round to
        // register 0. One unknown register refuses the whole read.
        for (int reg = start; reg < start + count; ++reg) {
            const auto value = reg <= 0xFFFF ? parameterRegister(uint16_t(reg)) : std::nullopt;
            if (!value) return exception(request, IllegalDataAddress);
            values.append(*value);
        }
    }

    QByteArray body;
    body.append(request.at(0));
    body.append(request.at(1));
    body.append(static_cast<char>(values.size() * 2));
    for (uint16_t value : values)
        appendWord(body, value);
    return withCrc(body);
}

QByteArray VirtualSensor::writeReply(const QByteArray& request) {
    const uint16_t reg = word(request, 2);
    const uint16_t value = word(request, 4);
    switch (reg) {
    case RegScale:
        scale_ = value;
        return request;
    case RegOffset:
        offset_ = value;
        return request;
    case RegAlarm:
        alarm_ = value;
        return request;
    case RegAddress: {
        if (value < 1 || value > 247) return exception(request, IllegalDataValue);
        // Answered from the old address; from then on only the new one is heard.
        QByteArray body;
        body.append(request.at(0));
        body.append(static_cast<char>(FnWriteSingle));
        body.append(char(1));
        body.append(static_cast<char>(value));
        address_ = static_cast<uint8_t>(value);
        return withCrc(body);
    }
    default:
        return exception(request, IllegalDataAddress);
    }
}

QByteArray VirtualSensor::addressReadReply(const QByteArray& request) {
    if (word(request, 2) != AddressReadRegister) return exception(request, IllegalDataAddress);
    if (word(request, 4) != 1) return exception(request, IllegalDataValue);
    QByteArray body;
    body.append(request.at(0));
    body.append(static_cast<char>(FnAddressRead));
    body.append(char(1));
    // The first byte repeats the address asked; this one gives the real address, which is how a
    // master that asked AnyDeviceAddress learns it.
    body.append(static_cast<char>(address_));
    return withCrc(body);
}

void VirtualSensor::setClock(std::function<qint64()> msSinceStart) {
    // Set the clock before the gas model: gasAtSec_ is a time on the clock then in use, and a
    // later switch to a clock further ahead would count as elapsed time.
    clock_ = std::move(msSinceStart);
}

int VirtualSensor::noise(int amplitude) {
    // Amplitude 4 takes the remainder by 9, 0 to 8, and shifts it to -4 to 4. The amplitude must
    // not be negative.
    return static_cast<int>(rng_() % uint32_t(2 * amplitude + 1)) - amplitude;
}

QString calModelName(CalModel model) {
    switch (model) {
    case CalModel::Standard:
        return QStringLiteral("standard");
    case CalModel::OffsetReversed:
        return QStringLiteral("offset-reversed");
    case CalModel::OffsetFirst:
        return QStringLiteral("offset-first");
    }
    return QString();
}

std::optional<CalModel> calModelFromName(const QString& name) {
    for (CalModel m : {CalModel::Standard, CalModel::OffsetReversed, CalModel::OffsetFirst})
        if (calModelName(m) == name) return m;
    return std::nullopt;
}

QStringList calModelNames() {
    return {calModelName(CalModel::Standard), calModelName(CalModel::OffsetReversed),
            calModelName(CalModel::OffsetFirst)};
}

double VirtualSensor::nowSec() const {
    return static_cast<double>(clock_ ? clock_() : uptime_.elapsed()) / 1000.0;
}

void VirtualSensor::advanceGas(double now) {
    if (!gas_) return;
    // A clock that steps back counts as no time passed; a negative dt would widen the gap.
    const double dt = std::max(0.0, now - gasAtSec_);
    // The exact first-order response over dt: the gap to the true value shrinks by e^(-dt/tau).
    const double keep = gas_->tauSec > 0 ? std::exp(-dt / gas_->tauSec) : 0.0;
    // With tauSec 10, a step from 400 to 1000 ppm is seen as 1000 - 600 * 0.368, about 779, after
    // 10 s. Splitting that time over several calls gives the same result, so the polling rate does
    // not matter.
    gasSeen_ = gas_->ppm + (gasSeen_ - gas_->ppm) * keep;
    gasAtSec_ = now;
}

void VirtualSensor::setGasModel(const GasModel& gas) {
    gas_ = gas;
    // The sensor has been in this gas long enough to see it whole.
    gasSeen_ = gas.ppm;
    gasAtSec_ = nowSec();
}

void VirtualSensor::setGas(double ppm) {
    if (!gas_) return;
    // The time so far belongs to the old gas; changing ppm first would apply the new one to time
    // already past.
    advanceGas(nowSec());
    gas_->ppm = ppm;
}

double VirtualSensor::gasSeen() {
    advanceGas(nowSec());
    return gasSeen_;
}

double VirtualSensor::gasReading(double seenPpm) const {
    if (!gas_) return seenPpm;
    const double raw = seenPpm * (1 + gas_->spanErrorPercent / 100) + gas_->zeroErrorPpm;
    const double factor = double(scale_) / 10000.0;
    const double shift = double(offset_) - double(DefaultOffset);
    switch (gas_->model) {
    case CalModel::Standard:
        return raw * factor + shift;
    case CalModel::OffsetReversed:
        return raw * factor - shift;
    case CalModel::OffsetFirst:
        return (raw + shift) * factor;
    }
    return raw;
}

VirtualSensor::Readings VirtualSensor::sample() {
    // The room value below is computed even with a gas set, so its noise draw advances the
    // generator either way.
    const double t = nowSec();
    // A room slowly filling and airing (half an hour) with a faster swing on top;
    // the two waves together stay inside 400..1700 ppm before the noise.
    const long base = std::clamp(
        std::lround(1050 + 450 * wave(t, 1800, phase_[0]) + 200 * wave(t, 420, phase_[1])) +
            noise(4),
        400L, 2000L);
    Readings r;
    if (gas_) {
        const int amplitude = int(std::lround(gas_->noisePpm));
        r.ppm =
            clampWord(std::lround(gasReading(gasSeen()) + (amplitude > 0 ? noise(amplitude) : 0)));
    } else {
        // Adding 5000 rounds to nearest: 1050 at scale 9500 is 997.5 and gives 998. The offset
        // register plays no part without a gas.
        r.ppm = clampWord((base * long(scale_) + 5000) / 10000);
    }
    r.temperature = clampWord(std::lround(2300 + 150 * wave(t, 3600, phase_[2])) + noise(2));
    r.humidity = clampWord(std::lround(45000 + 8000 * wave(t, 2700, phase_[3])) + noise(50));
    r.pressure = clampWord(std::lround(10130 + 40 * wave(t, 5400, phase_[0] + 1)) + noise(1));
    return r;
}
