/*
 * Runs one calibration as a chain of asynchronous requests on a shared line: it reads the
 * parameters as found, follows the reading at each gas until it is stable, and adjusts the offset
 * or the scale factor step by step. send() files a continuation under each request's ticket and
 * onCompleted() runs it, so control passes from reply to reply while a timer asks for readings.
 * step_ is the state shown outside; phase_ says what a captured reading is for. A stop or a failed
 * adjustment goes through beginRestore(), which puts written rows back before the parameters are
 * read again and finish() closes the record.
 */
#include "calibrationprocedure.h"

#include "judge.h"
#include "line.h"
#include "parametervalue.h"
#include "protocol.h"
#include "transaction.h"
#include "transport.h"
#include "version.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>

namespace {

constexpr int ScaleRow = 0;
constexpr int OffsetRow = 1;
constexpr int AlarmRow = 2;

// The parameter rows' names in the record, which is English whatever the windows speak.
QString rowKey(int row) {
    switch (row) {
    case ScaleRow:
        return QStringLiteral("scale factor");
    case OffsetRow:
        return QStringLiteral("offset");
    default:
        return QStringLiteral("alarm value");
    }
}

// The parameter rows' names as the operator's window labels them.
QString rowName(int row) {
    switch (row) {
    case ScaleRow:
        return CalibrationProcedure::tr("酸性量程缩放系数");
    case OffsetRow:
        return CalibrationProcedure::tr("偏移量");
    default:
        return CalibrationProcedure::tr("报警值");
    }
}

// Gives a reference into `p`, so a reply can be stored by row number. Any row other than scale and
// offset means the alarm value, here and in valueOf().
uint16_t& field(SensorParameters& p, int row) {
    return row == ScaleRow ? p.scale : row == OffsetRow ? p.offset : p.alarm;
}

uint16_t valueOf(const SensorParameters& p, int row) {
    return row == ScaleRow ? p.scale : row == OffsetRow ? p.offset : p.alarm;
}

// The row's range in register values, read from the same rule the parameter rows apply.
std::pair<int, int> rowRange(int row) {
    // The range comes as text, "low-high". An end that does not parse falls back to the limit of a
    // 16-bit register, 0 or 65535.
    const QStringList ends = parameterRange(row).split(QLatin1Char('-'));
    const auto low = registerValue(ends.value(0), row);
    const auto high = registerValue(ends.value(1), row);
    return {low ? int(*low) : 0, high ? int(*high) : 65535};
}

// Exceptions carry their code as two hex digits, so code 2 reads "exception 02"; other failures
// use the verdict's key.
QString problemOf(const Transaction& t) {
    if (t.reading.verdict == Verdict::Exception)
        return QStringLiteral("exception %1")
            .arg(int(t.reading.exceptionCode), 2, 16, QLatin1Char('0'));
    return verdictKey(t.reading.verdict);
}

// Rows are read from RegParamRead upwards but written from RegScale upwards, so the same row
// number is added to a different base in parameterWrite().
QByteArray parameterRead(int address, int row) {
    return requestFrame(uint8_t(address), modbus::FnReadHolding,
                        uint16_t(modbus::RegParamRead + row), 1);
}

QByteArray parameterWrite(int address, int row, int value) {
    return requestFrame(uint8_t(address), modbus::FnWriteSingle, uint16_t(modbus::RegScale + row),
                        uint16_t(value));
}

// The measurement query of the operator's window: CO2 at register 0 and the next one.
QByteArray co2Read(int address) {
    return requestFrame(uint8_t(address), modbus::FnReadHolding, modbus::RegCo2, 2);
}

// The whole measurement block: CO2, temperature, humidity and pressure at 0, 2, 4 and 6.
QByteArray conditionsRead(int address) {
    return requestFrame(uint8_t(address), modbus::FnReadHolding, modbus::RegCo2,
                        modbus::MaxReadCount);
}

} // namespace

// Finds the next register value to try from pairs of value and error, oldest first. None means
// there is no useful step left, which the caller treats as a failed adjustment.
std::optional<int> AdjustStep::next(int row, double referencePpm,
                                    const QList<std::pair<int, double>>& measured) {
    if (measured.isEmpty() || (row != ScaleRow && row != OffsetRow)) return std::nullopt;
    const auto [x1, y1] = measured.last();
    double target = x1;
    if (measured.size() == 1) {
        if (row == OffsetRow) {
            // With one measurement the offset is taken to move the reading one for one: a value of
            // 50 with an error of 20 gives 30.
            target = x1 - y1;
        } else {
            const double readingPpm = referencePpm + y1;
            if (readingPpm <= 0) return std::nullopt;
            // With one measurement the reading is taken as proportional to the factor: at a
            // reference of 1000 ppm, a value of 1000 reading 800 ppm gives 1250. A reading of 0 or
            // less has no such ratio and was refused above.
            target = double(x1) * referencePpm / readingPpm;
        }
    } else {
        const auto [x0, y0] = measured.at(measured.size() - 2);
        if (x1 == x0 || y1 == y0) return std::nullopt; // the reading did not respond
        // From the second measurement on, the line through the last two points is followed to
        // error 0. Errors of -200 at 1000 and 10 at 1250 give 1250 - 10 x 250 / 210, rounded to
        // 1238. Equal values or equal errors have no usable slope and were refused above.
        target = x1 - y1 * double(x1 - x0) / (y1 - y0);
    }
    if (!std::isfinite(target)) return std::nullopt;
    const auto [low, high] = rowRange(row);
    const int value = std::clamp(int(std::lround(target)), low, high);
    // The value must pass the row's own rule, as an operator's entry would.
    if (!registerValue(parameterText(row, uint16_t(value)), row)) return std::nullopt;
    // Writing the same value again would change nothing. This also catches a target clamped to the
    // end of the range where the register already stands.
    if (value == x1) return std::nullopt;
    return value;
}

// Estimates what the zero gas reads after the factor was changed at the span. The first and last
// span measurements give the widest change of factor, hence the slope. None comes back when the
// factor never moved or the zero was read at factor 0.
std::optional<double>
AdjustStep::zeroAfterFactor(double zeroReadingPpm, int zeroFactor, double spanReferencePpm,
                            const QList<std::pair<int, double>>& spanMeasured) {
    if (spanMeasured.size() < 2 || zeroFactor == 0) return std::nullopt;
    const auto [x0, e0] = spanMeasured.first();
    const auto [x1, e1] = spanMeasured.last();
    if (x1 == x0) return std::nullopt;
    // At the span: reading = perCount x factor + unscaled.
    const double perCount = (e1 - e0) / double(x1 - x0); // the references are the same
    const double unscaled = spanReferencePpm + e1 - perCount * double(x1);
    // The scaled part of the zero reading grows with the factor, the unscaled part stays. With a
    // span of 1000 ppm, errors of -100 at factor 1000 and 0 at 1100 give 1 ppm per count and -100
    // unscaled; a zero that read 10 at 1000 then reads -100 + 110 x 1.1 = 21 ppm.
    const double zero = unscaled + (zeroReadingPpm - unscaled) * double(x1) / double(zeroFactor);
    if (!std::isfinite(zero)) return std::nullopt;
    return zero;
}

CalibrationProcedure::CalibrationProcedure(Line* line, const CalibrationPlan& plan, QObject* parent)
    : QObject(parent), line_(line), plan_(plan) {
    record_ = plan.identity;
    useLimits(false);
    // A very short or zero interval in the plan is raised to 50 ms.
    poll_.setInterval(std::max(50, plan_.pollIntervalMs));
    connect(&poll_, &QTimer::timeout, this, &CalibrationProcedure::pollNow);
    connect(line_, &Line::completed, this,
            [this](quint64 ticket, const Transaction& t, int) { onCompleted(ticket, t); });
    clock_.start();
}

// Deleting a run sends nothing to the sensor. Putting parameters back takes abort() and a running
// event loop until finished().
CalibrationProcedure::~CalibrationProcedure() {
    letGo();
}

// Gives the line back only when this run holds it: the holder's name is the calibration's,
// not this run's, so a run that ended must not take the line from the next one.
void CalibrationProcedure::letGo() {
    if (!holding_ || !line_) return;
    holding_ = false;
    if (line_->holder() != Origin::Calibration) return;
    line_->cancelQueued(Origin::Calibration);
    line_->release(Origin::Calibration);
}

CalibrationProcedure::Step CalibrationProcedure::step() const {
    return step_;
}

int CalibrationProcedure::pointIndex() const {
    return point_;
}

const CalibrationRecord& CalibrationProcedure::record() const {
    return record_;
}

StabilityVerdict CalibrationProcedure::verdict() const {
    return verdict_;
}

// Seconds since this object was made. Windows and time limits use this clock, while the record's
// stamps use UTC time.
double CalibrationProcedure::nowSec() const {
    return double(clock_.nsecsElapsed()) / 1e9;
}

void CalibrationProcedure::setStep(Step step) {
    if (step_ == step) return;
    // Stored before the signal, so a slot that asks step() sees the new one.
    step_ = step;
    emit stepChanged(step);
}

// Announces the record and hands it to the keeper, whose returned text is an error or empty. False
// means it was not kept; writeAndVerify() acts on that before a write. Both calls run outside code
// that may call abort(), so callers that go on check stopping() afterwards.
bool CalibrationProcedure::changed() {
    emit recordChanged(record_);
    if (!keeper_) return true;
    keepError_ = keeper_(record_);
    return keepError_.isEmpty();
}

// Which parameter a point adjusts: the first point the offset, the second of zero and span the
// scale factor. -1 means the point is only read.
int CalibrationProcedure::adjustedRow(int pointIndex) const {
    switch (record_.procedure) {
    case CalibrationProcedureKind::Zero:
        return pointIndex == 0 ? OffsetRow : -1;
    case CalibrationProcedureKind::ZeroSpan:
        return pointIndex == 0 ? OffsetRow : pointIndex == 1 ? ScaleRow : -1;
    case CalibrationProcedureKind::Check:
        break;
    }
    return -1;
}

// --- requests ------------------------------------------------------------------------------

void CalibrationProcedure::send(const QByteArray& request, Handler then) {
    LineRequest r;
    r.bytes = request;
    r.origin = Origin::Calibration;
    r.retries = plan_.requestRetries;
    // Counted before the request is submitted; pollNow() and abort() rely on it to know whether a
    // reply is still due.
    ++inFlight_;
    handlers_.insert(line_->submit(r), std::move(then));
}

void CalibrationProcedure::onCompleted(quint64 ticket, const Transaction& t) {
    const auto it = handlers_.find(ticket);
    // The line reports every transaction on it, other users' included; a ticket without a handler
    // is not ours or belongs to a run that has finished.
    if (it == handlers_.end()) return;
    // Taken out of the table before it runs: the handler may send again, which inserts into the
    // table, or finish, which clears it. Either could otherwise destroy the function while it is
    // running. The count falls first too, so the handler may poll at once.
    const Handler then = std::move(it.value());
    handlers_.erase(it);
    --inFlight_;
    then(t);
}

// --- start and as found --------------------------------------------------------------------

void CalibrationProcedure::start() {
    // A run is used once; another calibration needs a new object.
    if (step_ != Step::Idle) return;
    record_.started = QDateTime::currentDateTimeUtc();
    record_.outcome = CalibrationOutcome::InProgress;
    record_.toolVersion = ppmscopeVersion();
    record_.before.reset();
    record_.after.reset();
    record_.writes.clear();
    setStep(Step::ReadingAsFound);
    // A plan that makes no sense is refused before anything is sent (the front ends say so
    // before they start; this is the last word).
    if (const QString problem = calibrationPlanProblem(record_, plan_.limits, QDate::currentDate());
        !problem.isEmpty())
        return finish(CalibrationOutcome::AbortedRestored, problem);
    // A refused hold leaves holding_ false, so finish() does not release a line that belongs to
    // the other tool.
    if (!line_->hold(Origin::Calibration))
        return finish(CalibrationOutcome::LineFault,
                      QStringLiteral("the line is held by another tool (%1)")
                          .arg(originKey(line_->holder())));
    holding_ = true;
    if (!plan_.asFoundCaveat.isEmpty()) {
        record_.note = plan_.asFoundCaveat;
        emit progress(plan_.asFoundCaveat);
    }
    changed();
    // Shared among the nested continuations: each holds a reference until its reply has come,
    // which keeps the raw pointer given to readParameter() valid.
    auto params = std::make_shared<SensorParameters>();
    readParameter(ScaleRow, params.get(), [this, params] {
        readParameter(OffsetRow, params.get(), [this, params] {
            readParameter(AlarmRow, params.get(), [this, params] {
                // Set when all three rows are known, never in part. beginRestore() takes a missing
                // `before` as proof that nothing was written.
                record_.before = *params;
                current_ = *params;
                emit progress(tr("校准前参数：%1 %2，%3 %4，%5 %6")
                                  .arg(rowName(ScaleRow), parameterText(ScaleRow, params->scale),
                                       rowName(OffsetRow), parameterText(OffsetRow, params->offset),
                                       rowName(AlarmRow), parameterText(AlarmRow, params->alarm)));
                changed();
                readConditions();
            });
        });
    });
}

void CalibrationProcedure::readParameter(int row, SensorParameters* into,
                                         std::function<void()> then) {
    send(parameterRead(record_.address, row), [this, row, into, then](const Transaction& t) {
        // A stop requested while the request was out takes effect here. Handlers on the way to a
        // write ask this first and return when it says true.
        if (stopping()) return;
        if (!t.reading.ok() || t.reading.registers.isEmpty())
            return finish(CalibrationOutcome::LineFault,
                          QStringLiteral("reading the %1 (row %2) as found: %3")
                              .arg(rowKey(row))
                              .arg(row)
                              .arg(problemOf(t)));
        field(*into, row) = t.reading.registers.first();
        then();
    });
}

void CalibrationProcedure::readConditions() {
    send(conditionsRead(record_.address), [this](const Transaction& t) {
        if (stopping()) return;
        // The conditions are evidence, not a condition of calibrating: a sensor without them
        // is calibrated all the same and the record says they were not read.
        if (t.reading.ok() && t.reading.registers.size() >= 7) {
            record_.conditions.temperatureC = t.reading.registers.at(2) / 100.0;
            record_.conditions.humidityRh = t.reading.registers.at(4) / 1000.0;
            record_.conditions.pressureKpa = t.reading.registers.at(6) / 100.0;
            changed();
        }
        phase_ = Phase::AsFound;
        // The order cannot be empty here, since start() refused a plan without points.
        beginPoint(pointOrder().first());
    });
}

// --- following a point ---------------------------------------------------------------------

void CalibrationProcedure::beginPoint(int index) {
    point_ = index;
    gasDistance_ = -1;
    useLimits(false); // a new gas: the whole window
    clearWindow();
    setStep(Step::WaitingForGas);
    const ReferenceGas& gas = record_.points.at(index).reference;
    // Sent after the step is set, so a front end may answer with gasApplied() from inside the
    // signal.
    emit promptGas(index, gas);
    if (!poll_.isActive()) poll_.start();
    pollNow();
}

void CalibrationProcedure::gasApplied() {
    if (step_ != Step::WaitingForGas) return;
    enterSettling();
}

// Drops the readings taken before the gas was on; mixed into the window, they would distort the
// mean and delay stability.
void CalibrationProcedure::enterSettling() {
    clearWindow();
    setStep(Step::Settling);
}

void CalibrationProcedure::useLimits(bool afterWrite) {
    limits_ = plan_.stability;
    // The shorter of the two windows wins: 60 s with 20 s after a write gives 20 s, and an
    // after-write value above the normal one changes nothing. Zero keeps the whole window.
    if (afterWrite && plan_.afterWriteWindowSec > 0)
        limits_.windowSec = std::min(limits_.windowSec, plan_.afterWriteWindowSec);
    watch_.setLimits(limits_);
}

// The window, its samples and the last verdict go together, so no old stable verdict can be
// captured with new samples. It also restarts the time allowed for settling.
void CalibrationProcedure::clearWindow() {
    watch_.clear();
    samples_.clear();
    verdict_ = StabilityVerdict();
    settleFrom_ = nowSec();
}

void CalibrationProcedure::pollNow() {
    // One request at a time: a tick that finds one outstanding is dropped and not queued, so slow
    // replies do not pile up and no reading is asked for in the middle of a write.
    if (inFlight_ > 0 || stopRequested_) return;
    if (step_ != Step::WaitingForGas && step_ != Step::Settling && step_ != Step::Adjusting) return;
    send(co2Read(record_.address), [this](const Transaction& t) {
        if (stopping()) return;
        if (!t.reading.ok() || t.reading.registers.isEmpty()) {
            const bool gone = !line_->port() || !line_->port()->portOpen().value_or(false);
            // A closed port ends the run at once; otherwise it takes misses in a row. With a limit
            // of 3, two misses and a good reading start the count again from 0.
            if (gone || ++missed_ >= plan_.lostAfterMissedReadings) {
                // Lets the end of the run report a line fault when nothing had been written.
                lineLost_ = true;
                abort(QStringLiteral("the line was lost: %1")
                          .arg(gone ? QStringLiteral("the device is gone") : problemOf(t)));
            }
            return;
        }
        missed_ = 0;
        onReading(double(t.reading.registers.first()));
    });
}

// Takes one reading into the window and decides whether the step is done. Every reading is shown
// through the signal, also while the gas is still awaited.
void CalibrationProcedure::onReading(double ppm) {
    // Taken before a write that is on its way: it says nothing of the value being written.
    if (writing_) return;
    const double now = nowSec();
    watch_.add(now, ppm);
    samples_.emplace_back(now, ppm);
    // Keeps the same span of time as the watch, whose verdict gives no mean; evidence() averages
    // these samples.
    while (!samples_.empty() && samples_.front().first < now - limits_.windowSec)
        samples_.pop_front();
    verdict_ = watch_.verdict(now);
    // A front end may capture (or stop) from inside this signal: then this reading is done.
    const Step before = step_;
    const int requests = inFlight_;
    emit reading(ppm, verdict_);
    // The step alone would not tell: a capture while adjusting can send a write and leave the step
    // at Adjusting, but then the number of requests has changed.
    if (step_ != before || inFlight_ != requests || stopRequested_) return;
    const double reference = record_.points.at(point_).reference.ppm;

    switch (step_) {
    case Step::WaitingForGas:
        // The technician says when the gas is on; an unattended rig's gas counts as applied
        // once the reading has gone half the way towards the reference.
        if (!plan_.unattended) return;
        // The first reading after the prompt sets the distance. With 400 ppm read and a reference
        // of 2000 it is 1600, so the gas counts as applied from 1200 ppm on.
        if (gasDistance_ < 0) {
            gasDistance_ = std::abs(ppm - reference);
        } else if (std::abs(ppm - reference) <= gasDistance_ / 2) {
            return enterSettling();
        }
        // Stable over a whole window since the prompt: the gas was on already (a sensor
        // that reads its reference with an error of its own moves nowhere).
        if (verdict_.stable) {
            setStep(Step::Settling);
            return captured(evidence(false, QString()));
        }
        break;
    case Step::Settling:
        // An attended run stays here until the operator calls capture() or forceCapture().
        if (verdict_.stable && plan_.unattended) {
            captured(evidence(false, QString()));
            return;
        }
        break;
    case Step::Adjusting:
        // After a write the run goes on by itself, attended or not, because the gas is already on.
        if (verdict_.stable) {
            measuredAfterWrite(evidence(false, QString()));
            return;
        }
        break;
    default:
        return;
    }
    // An attended run returned above while waiting for the gas, so the technician may take any
    // time to connect it. The limit counts from the last clearWindow().
    if (now - settleFrom_ > plan_.maxSettleSec) settleTimedOut();
}

void CalibrationProcedure::settleTimedOut() {
    abort(QStringLiteral("stability never reached: the reading was not stable within %1 s "
                         "(%2)")
              .arg(plan_.maxSettleSec)
              .arg(stabilityText(verdict_)));
}

// Packs the current window into the proof stored with a point. Samples of 410, 412 and 414 ppm
// give a mean of 412; the other figures come from the last verdict.
StabilityEvidence CalibrationProcedure::evidence(bool forced, const QString& reason) const {
    StabilityEvidence e;
    double sum = 0;
    for (const auto& s : samples_)
        sum += s.second;
    e.meanPpm = samples_.empty() ? 0 : sum / double(samples_.size());
    e.spreadPpm = verdict_.spreadPpm;
    e.slopePpmPerMin = verdict_.slopePpmPerMin;
    e.windowSec = verdict_.coveredSec;
    e.samples = verdict_.samples;
    e.at = QDateTime::currentDateTimeUtc();
    e.forced = forced;
    e.forcedReason = reason;
    return e;
}

bool CalibrationProcedure::capture() {
    // Refuses during a write as well, when the window holds nothing measured with the new value.
    if ((step_ != Step::Settling && step_ != Step::Adjusting) || !verdict_.stable || writing_)
        return false;
    if (step_ == Step::Adjusting)
        measuredAfterWrite(evidence(false, QString()));
    else
        captured(evidence(false, QString()));
    return true;
}

void CalibrationProcedure::forceCapture(const QString& reason) {
    if (step_ != Step::Settling && step_ != Step::Adjusting) return;
    // Forcing waives stability, not the reading: at least one sample since the window was cleared
    // is needed. The reason is stored with the evidence.
    if (samples_.empty() || writing_) return;
    emit progress(tr("未稳定时采集：%1").arg(reason));
    if (step_ == Step::Adjusting)
        measuredAfterWrite(evidence(true, reason));
    else
        captured(evidence(true, reason));
}

// Sends a captured reading where phase_ says it belongs: the second look at the zero, the as-found
// value, or the start of an adjustment.
void CalibrationProcedure::captured(const StabilityEvidence& e) {
    CalibrationPoint& point = record_.points[point_];
    if (phase_ == Phase::ZeroRecheck) return zeroRechecked(e);
    if (phase_ == Phase::AsFound) {
        point.asFound = e;
        emit progress(tr("校准前读数 %1 ppm（参考 %2 ppm）")
                          .arg(e.meanPpm, 0, 'f', 1)
                          .arg(point.reference.ppm));
        changed();
        // The record's listeners may have called abort(); going on would ask for a gas or write in
        // the middle of a restore.
        if (stopping()) return;
        if (eachGasOnce()) {
            // The gas stays on: this point's parameter is adjusted now.
            if (adjustedRow(point_) < 0) return nextPointInOrder();
            phase_ = Phase::Adjust;
            return startAdjusting(e);
        }
        if (point_ + 1 < record_.points.size()) return beginPoint(point_ + 1);
        return afterAsFound();
    }
    startAdjusting(e);
}

// True when each point is read as found and adjusted in one visit, so that no gas has to be
// connected twice for it. Otherwise all points are read as found before the first adjustment.
bool CalibrationProcedure::eachGasOnce() const {
    return record_.procedure == CalibrationProcedureKind::ZeroSpan;
}

// The points in the order their gases are asked for. Zero and span: the points that adjust
// nothing first (their as found before anything is written), then zero, then span.
QList<int> CalibrationProcedure::pointOrder() const {
    QList<int> order;
    for (int i = 0; i < record_.points.size(); ++i)
        if (!eachGasOnce() || adjustedRow(i) < 0) order << i;
    if (eachGasOnce())
        for (int i = 0; i < record_.points.size(); ++i)
            if (adjustedRow(i) >= 0) order << i;
    return order;
}

void CalibrationProcedure::nextPointInOrder() {
    const QList<int> order = pointOrder();
    const qsizetype at = order.indexOf(point_);
    if (at >= 0 && at + 1 < order.size()) {
        // The point just left set the phase to Adjust; the next one must first be read as found.
        phase_ = Phase::AsFound;
        return beginPoint(order.at(at + 1));
    }
    zeroAfterSpan();
}

// Zero and span, both left within the tolerance: the zero was left before the factor was
// written. Its reading since, worked out from the factor's response at the span, goes into
// the record; when that is outside the tolerance, or cannot be worked out, the zero gas is
// asked for once more and the zero read again.
void CalibrationProcedure::zeroAfterSpan() {
    if (!eachGasOnce()) return finishPassedOrFailed();
    const CalibrationPoint& zero = record_.points.at(0);
    const CalibrationPoint& span = record_.points.at(1);
    const bool factorWritten =
        std::any_of(record_.writes.begin(), record_.writes.end(),
                    [](const ParameterWrite& w) { return !w.restore && w.row == ScaleRow; });
    // Without a write of the factor, the zero still reads as it was left and needs no second look.
    if (!factorWritten || !zero.asLeft) return finishPassedOrFailed();
    // The factor is not written before the span's turn, so the zero was read with the factor as
    // found.
    const int zeroFactor = record_.before->scale;
    // measured_ still holds the span's pairs, since the span was adjusted last and the list is
    // cleared when an adjustment starts.
    const auto estimate = AdjustStep::zeroAfterFactor(zero.asLeft->meanPpm, zeroFactor,
                                                      span.reference.ppm, measured_);
    const QString factors = QStringLiteral("%1 -> %2")
                                .arg(parameterText(ScaleRow, uint16_t(zeroFactor)),
                                     parameterText(ScaleRow, valueOf(current_, ScaleRow)));
    if (estimate && record_.tolerance.passes(*estimate - zero.reference.ppm, zero.reference.ppm)) {
        record_.points[0].finalEstimatePpm = *estimate;
        passNote_ =
            QStringLiteral("zero as left read before the %1 was adjusted (%2); by the factor's "
                           "response at %3 ppm the zero reads about %4 ppm since, within the "
                           "tolerance: not read again")
                .arg(rowKey(ScaleRow), factors)
                .arg(span.reference.ppm)
                .arg(*estimate, 0, 'f', 1);
        emit progress(tr("零点按量程响应估算为 %1 ppm，合格").arg(*estimate, 0, 'f', 1));
        return finishPassedOrFailed();
    }
    passNote_ = estimate
                    ? QStringLiteral("zero read again after the %1 was adjusted (%2): by the "
                                     "factor's response at %3 ppm it would read about %4 ppm")
                          .arg(rowKey(ScaleRow), factors)
                          .arg(span.reference.ppm)
                          .arg(*estimate, 0, 'f', 1)
                    : QStringLiteral("zero read again after the %1 was adjusted (%2): its effect "
                                     "on the zero could not be worked out")
                          .arg(rowKey(ScaleRow), factors);
    emit progress(tr("量程系数已改变，重新检查零点"));
    // Routes the next capture to zeroRechecked(), so the fresh zero reading does not start another
    // adjustment.
    phase_ = Phase::ZeroRecheck;
    beginPoint(0);
}

// The zero read again with the factor as left: its as left from now on.
void CalibrationProcedure::zeroRechecked(const StabilityEvidence& e) {
    CalibrationPoint& zero = record_.points[0];
    const double before = zero.asLeft ? zero.asLeft->meanPpm : 0;
    zero.asLeft = e;
    const double error = e.meanPpm - zero.reference.ppm;
    passNote_ += QStringLiteral("; read %1 ppm, before the factor %2 ppm")
                     .arg(e.meanPpm, 0, 'f', 1)
                     .arg(before, 0, 'f', 1);
    changed();
    if (stopping()) return;
    if (record_.tolerance.passes(error, zero.reference.ppm)) {
        emit progress(tr("校准后读数 %1 ppm（参考 %2 ppm），合格")
                          .arg(e.meanPpm, 0, 'f', 1)
                          .arg(zero.reference.ppm));
        return finishPassedOrFailed();
    }
    // The zero is not adjusted a second time: outside the tolerance, every row written in this run
    // is put back.
    beginRestore(CalibrationOutcome::FailedRestored,
                 QStringLiteral("%1: error %2 ppm, allowed %3 ppm")
                     .arg(passNote_)
                     .arg(error, 0, 'f', 1)
                     .arg(record_.tolerance.allowedAt(zero.reference.ppm), 0, 'f', 1));
}

// The adjustment's starting point: the reading with the gas on, before this point's write.
void CalibrationProcedure::startAdjusting(const StabilityEvidence& e) {
    measured_.clear();
    writesThisRow_ = 0;
    adjustRow_ = adjustedRow(point_);
    setStep(Step::Adjusting);
    measuredAfterWrite(e);
}

void CalibrationProcedure::afterAsFound() {
    if (record_.procedure == CalibrationProcedureKind::Check) return finishPassedOrFailed();
    phase_ = Phase::Adjust;
    beginAdjust(0);
}

// The as-found reading serves as the first measurement when its gas is still on.
void CalibrationProcedure::beginAdjust(int pointIndex) {
    // The gas of the last as-found point is still on: no need to ask for it again.
    if (pointIndex == point_) return startAdjusting(*record_.points.at(point_).asFound);
    beginPoint(pointIndex);
}

// The adjustment loop: note the reading for the value now in the register, then accept it, give
// up, or write a better value. The write leads back here once the reading has settled. The first
// pass comes before any write, so a point already within the tolerance is left untouched.
void CalibrationProcedure::measuredAfterWrite(const StabilityEvidence& e) {
    CalibrationPoint& point = record_.points[point_];
    const double reference = point.reference.ppm;
    const double error = e.meanPpm - reference;
    measured_.append({valueOf(current_, adjustRow_), error});
    // A reading after a write is stored as left even when it fails, so the record shows how far
    // the adjustment came. Before a write it is stored only if it passes, because it is then the
    // final one.
    if (writesThisRow_ > 0 || record_.tolerance.passes(error, reference)) {
        point.asLeft = e;
        changed();
        if (stopping()) return;
    }
    if (record_.tolerance.passes(error, reference)) {
        emit progress(
            tr("校准后读数 %1 ppm（参考 %2 ppm），合格").arg(e.meanPpm, 0, 'f', 1).arg(reference));
        return nextAdjustPoint();
    }
    // Tested after the reading was judged, so the last allowed write still gets its chance: with a
    // limit of 3, the run gives up on the reading after the third write.
    if (writesThisRow_ >= plan_.maxWritesPerParameter)
        return beginRestore(CalibrationOutcome::FailedRestored,
                            QStringLiteral("as left outside the tolerance at %1 ppm after %2 "
                                           "writes of the %3: error %4 ppm, allowed %5 ppm")
                                .arg(reference)
                                .arg(writesThisRow_)
                                .arg(rowKey(adjustRow_))
                                .arg(error, 0, 'f', 1)
                                .arg(record_.tolerance.allowedAt(reference), 0, 'f', 1));
    const auto value = AdjustStep::next(adjustRow_, reference, measured_);
    if (!value)
        return beginRestore(CalibrationOutcome::FailedRestored,
                            QStringLiteral("the reading does not respond to the %1 as it must "
                                           "to reach %2 ppm (error %3 ppm)")
                                .arg(rowKey(adjustRow_))
                                .arg(reference)
                                .arg(error, 0, 'f', 1));
    writeAndVerify(adjustRow_, *value);
}

void CalibrationProcedure::writeAndVerify(int row, int value) {
    ++writesThisRow_;
    ParameterWrite w;
    w.row = row;
    w.value = uint16_t(value);
    w.at = QDateTime::currentDateTimeUtc();
    record_.writes.append(w);
    const int index = int(record_.writes.size()) - 1;
    // Readings from before the write no longer count, nor can they be captured.
    clearWindow();
    // Stays set through the write and its read-back. Meanwhile onReading() ignores readings and
    // both captures refuse.
    writing_ = true;
    // Kept before it goes out: a program killed meanwhile leaves a record of the attempt, and
    // a write the record cannot say is not made at all.
    if (!changed() && !stopRequested_) {
        stopRequested_ = true;
        stopOutcome_ = CalibrationOutcome::AbortedRestored;
        stopNote_ = QStringLiteral("the record could not be saved before writing %1 to the %2, "
                                   "so it was not written: %3")
                        .arg(parameterText(row, uint16_t(value)), rowKey(row), keepError_);
        emit progress(tr("校准记录无法保存，%1 未写入：%2").arg(rowName(row), keepError_));
    }
    if (stopRequested_) {
        writing_ = false;
        record_.writes.removeAt(index); // stopped before it went out
        changed();
        stopping();
        return;
    }
    send(parameterWrite(record_.address, row, value), [this, row, value,
                                                       index](const Transaction& t) {
        if (!t.reading.ok()) {
            record_.writes[index].error = problemOf(t);
            changed();
            // An exception is a clear refusal and stops the run. After any other failure the
            // read-back decides: if the wanted value is in the register, the adjustment goes on.
            if (t.reading.verdict == Verdict::Exception && !stopRequested_) {
                stopRequested_ = true;
                stopOutcome_ = CalibrationOutcome::AbortedRestored;
                stopNote_ = QStringLiteral("the sensor refused the write of %1 to the %2: %3")
                                .arg(value)
                                .arg(rowKey(row))
                                .arg(problemOf(t));
            }
        }
        // Read back whatever the write's answer said: without one it may have been carried out.
        send(parameterRead(record_.address, row), [this, row, value, index](const Transaction& b) {
            writing_ = false;
            if (b.reading.ok() && !b.reading.registers.isEmpty()) {
                const uint16_t back = b.reading.registers.first();
                record_.writes[index].readBack = back;
                // current_ follows what the sensor reports, not what was sent, so the next pair in
                // measured_ carries the true register value.
                field(current_, row) = back;
                emit progress(tr("%1 写入 %2，读回 %3")
                                  .arg(rowName(row), parameterText(row, uint16_t(value)),
                                       parameterText(row, back)));
                changed();
                // Another value than the one sent means the register cannot be set as calculated,
                // so further steps would rest on false values.
                if (back != value && !stopRequested_) {
                    stopRequested_ = true;
                    stopOutcome_ = CalibrationOutcome::FailedRestored;
                    stopNote_ = QStringLiteral("wrote %1 to the %2 but read back %3")
                                    .arg(value)
                                    .arg(rowKey(row))
                                    .arg(back);
                }
            } else {
                // The write's own error, if there was one, is kept as the earlier cause.
                if (record_.writes[index].error.isEmpty())
                    record_.writes[index].error = QStringLiteral("read-back: %1").arg(problemOf(b));
                changed();
                if (!stopRequested_) {
                    stopRequested_ = true;
                    // Only silence counts as a lost line; a damaged or refused reply shows that
                    // something still answers.
                    lineLost_ = b.reading.verdict == Verdict::NoReply;
                    stopOutcome_ = CalibrationOutcome::AbortedRestored;
                    stopNote_ = QStringLiteral("the %1 written was not read back: %2")
                                    .arg(rowKey(row), problemOf(b));
                }
            }
            // The stops noted above take effect here, after the read-back has been recorded.
            if (stopping()) return;
            // Readings from before the write no longer count; the gas is on, so the reading
            // settles in the sensor's own response time.
            useLimits(true);
            clearWindow();
            setStep(Step::Adjusting);
            // Asks at once and does not wait for the next tick.
            pollNow();
        });
    });
}

void CalibrationProcedure::nextAdjustPoint() {
    if (eachGasOnce()) return nextPointInOrder();
    for (int next = point_ + 1; next < record_.points.size(); ++next)
        if (adjustedRow(next) >= 0) return beginAdjust(next);
    finishPassedOrFailed();
}

// Reached when no point is left to adjust. It stops the readings and reads the parameters a last
// time; verified() then decides between passed and failed.
void CalibrationProcedure::finishPassedOrFailed() {
    poll_.stop();
    finalCheck_ = true; // from here an abort has nothing left to stop
    verifyAll();
}

// --- stopping ------------------------------------------------------------------------------

void CalibrationProcedure::abort(const QString& reason) {
    if (finalCheck_) return;
    if (step_ == Step::Finished || step_ == Step::Restoring || step_ == Step::Idle) {
        if (step_ == Step::Idle) finish(CalibrationOutcome::AbortedRestored, reason);
        return;
    }
    // The first reason stands; a later abort does not overwrite what caused the stop.
    if (!stopRequested_) {
        stopRequested_ = true;
        stopOutcome_ = CalibrationOutcome::AbortedRestored;
        stopNote_ = reason;
    }
    // A request of ours on the line ends first: its answer is recorded, then the gate stops.
    if (inFlight_ == 0) stopping();
}

// The gate between steps. True tells the caller to return at once, either because the run is
// already ending or because this call has just begun the restore. The restore and verify handlers
// do not ask it, or they would stop themselves.
bool CalibrationProcedure::stopping() {
    if (step_ == Step::Restoring || step_ == Step::Finished) return true;
    if (!stopRequested_) return false;
    beginRestore(stopOutcome_, stopNote_);
    return true;
}

void CalibrationProcedure::beginRestore(CalibrationOutcome ifVerified, const QString& note,
                                        const QString& shown) {
    poll_.stop();
    // Also set when an adjustment fails by itself, so that no reading or late abort() starts
    // anything beside the restore. `ifVerified` is the outcome if the parameters prove to be as
    // found again.
    stopRequested_ = true;
    stopOutcome_ = ifVerified;
    stopNote_ = note;
    setStep(Step::Restoring);
    emit progress(shown.isEmpty() ? note : shown);
    if (!record_.before) {
        // Nothing was read, so nothing was written.
        return finish(lineLost_ ? CalibrationOutcome::LineFault : ifVerified, note);
    }
    QList<int> rows;
    // Each row is restored once, however often it was written. Attempts that brought an error
    // count too, since the sensor may have carried them out.
    for (const ParameterWrite& w : record_.writes)
        if (!w.restore && !rows.contains(w.row)) rows.append(w.row);
    restoreRow(rows);
}

// Puts one row back and calls itself with the rest, carried by value from reply to reply. A failed
// row is noted and the next one still gets its turn; verifyAll() judges the result.
void CalibrationProcedure::restoreRow(QList<int> rows) {
    if (rows.isEmpty()) return verifyAll();
    const int row = rows.takeFirst();
    ParameterWrite w;
    w.row = row;
    w.value = valueOf(*record_.before, row);
    w.at = QDateTime::currentDateTimeUtc();
    w.restore = true;
    record_.writes.append(w);
    const int index = int(record_.writes.size()) - 1;
    // Kept before the request goes out, so the record shows a restore that was begun. A failure to
    // keep it does not hold the restore back.
    changed();
    send(parameterWrite(record_.address, row, w.value), [this, row, rows,
                                                         index](const Transaction& t) {
        if (!t.reading.ok()) record_.writes[index].error = problemOf(t);
        send(parameterRead(record_.address, row), [this, row, rows, index](const Transaction& b) {
            if (b.reading.ok() && !b.reading.registers.isEmpty()) {
                record_.writes[index].readBack = b.reading.registers.first();
                field(current_, row) = b.reading.registers.first();
                emit progress(tr("%1 恢复 %2，读回 %3")
                                  .arg(rowName(row),
                                       parameterText(row, record_.writes[index].value),
                                       parameterText(row, b.reading.registers.first())));
            } else if (record_.writes[index].error.isEmpty()) {
                record_.writes[index].error = QStringLiteral("read-back: %1").arg(problemOf(b));
            }
            changed();
            restoreRow(rows);
        });
    });
}

// Reads all three parameters back: the parameters as left, in the record.
void CalibrationProcedure::verifyAll() {
    verify_ = SensorParameters();
    verifyFailed_.clear();
    verifyRow(ScaleRow);
}

// Reads the rows one after the other. A failed read is noted and the rest are still read, so the
// record can name each row that is missing.
void CalibrationProcedure::verifyRow(int row) {
    if (row > AlarmRow) return verified();
    send(parameterRead(record_.address, row), [this, row](const Transaction& t) {
        if (t.reading.ok() && !t.reading.registers.isEmpty())
            field(verify_, row) = t.reading.registers.first();
        else
            verifyFailed_ << QStringLiteral("%1 (%2)").arg(rowKey(row), problemOf(t));
        verifyRow(row + 1);
    });
}

void CalibrationProcedure::verified() {
    const bool readAll = verifyFailed_.isEmpty();
    // Set only from three good reads, so `after` never mixes read values with defaults.
    if (readAll) record_.after = verify_;
    changed();
    // Two roads lead here: the normal end, judged by the points, and a restore, judged by whether
    // the parameters match those found.
    if (finalCheck_) {
        if (!readAll)
            return finish(CalibrationOutcome::NotVerified,
                          QStringLiteral("the parameters as left could not be read back: %1")
                              .arg(verifyFailed_.join(QStringLiteral("; "))));
        const bool check = record_.procedure == CalibrationProcedureKind::Check;
        bool all = true;
        for (const CalibrationPoint& p : record_.points) {
            const auto error = check ? p.asFoundErrorPpm() : p.asLeftErrorPpm();
            // A point without a reading counts against the result.
            if (!error || !record_.tolerance.passes(*error, p.reference.ppm)) all = false;
        }
        return finish(all     ? CalibrationOutcome::Passed
                      : check ? CalibrationOutcome::Failed
                              : CalibrationOutcome::FailedRestored,
                      all ? passNote_ : QString());
    }
    // After a restore: as found, read back, is the only good end.
    if (readAll && verify_ == *record_.before) return finish(stopOutcome_, stopNote_);
    // Gathers for the note all that is known: why the run stopped, which rows could not be read or
    // differ, and which writes lack proof.
    QStringList parts{stopNote_};
    if (!readAll)
        parts << QStringLiteral("not read back: %1").arg(verifyFailed_.join(QStringLiteral("; ")));
    else
        for (int r = ScaleRow; r <= AlarmRow; ++r)
            if (valueOf(verify_, r) != valueOf(*record_.before, r))
                parts << QStringLiteral("the %1 is %2, was %3 as found")
                             .arg(rowKey(r))
                             .arg(valueOf(verify_, r))
                             .arg(valueOf(*record_.before, r));
    QStringList unverified;
    for (const ParameterWrite& w : record_.writes)
        if (!w.verified())
            unverified << QStringLiteral("%1 %2 %3 (%4)")
                              .arg(w.restore ? QStringLiteral("restore") : QStringLiteral("write"),
                                   rowKey(w.row))
                              .arg(w.value)
                              .arg(w.readBack ? QStringLiteral("read back as %1").arg(*w.readBack)
                                              : QStringLiteral("not read back"));
    if (!unverified.isEmpty())
        parts << QStringLiteral("not verified: %1").arg(unverified.join(QStringLiteral("; ")));
    // With no adjustment written there was nothing to put back, so a lost line is reported as just
    // that; otherwise the state of the sensor is unknown.
    const bool nothingWritten = std::none_of(record_.writes.begin(), record_.writes.end(),
                                             [](const ParameterWrite& w) { return !w.restore; });
    finish(nothingWritten && lineLost_ ? CalibrationOutcome::LineFault
                                       : CalibrationOutcome::NotVerified,
           parts.join(QStringLiteral(". ")));
}

void CalibrationProcedure::finish(CalibrationOutcome outcome, const QString& note) {
    poll_.stop();
    // The line is given back before the signals below, so a slot may start another run on it.
    letGo();
    // Replies that still arrive find no handler and are ignored.
    handlers_.clear();
    inFlight_ = 0;
    record_.outcome = outcome;
    // Puts the plan's caveat in front unless the note already begins with it: caveat A and note B
    // give "A. B", and an empty note gives just A.
    record_.note = plan_.asFoundCaveat.isEmpty() || note.startsWith(plan_.asFoundCaveat) ? note
                   : note.isEmpty() ? plan_.asFoundCaveat
                                    : plan_.asFoundCaveat + QStringLiteral(". ") + note;
    record_.ended = QDateTime::currentDateTimeUtc();
    // Set before the record is announced, so an abort() from a listener finds the run finished and
    // does nothing.
    setStep(Step::Finished);
    changed();
    emit finished(record_);
}
