/*
 * Builds calibration records with known contents and finds the first difference between two of
 * them. fullCalibrationRecord is the base: calibrationRecordAtStep takes a copy and cuts it back
 * to what a given step would hold, and calibrationSampleStep reads the step back out of the note.
 * calibrationCheckOf starts from an empty record instead and fills in only a finished check.
 * Nothing here keeps state, so equal arguments give equal records.
 */
#include "calibrationsample.h"

CalibrationRecord fullCalibrationRecord() {
    CalibrationRecord r;
    r.id = 42;
    r.station = QStringLiteral("LAB3");
    r.sensorTag = QStringLiteral("CO2-机房-07");
    r.technician = QStringLiteral("王工");
    r.line = QStringLiteral("/dev/ttyUSB3");
    r.device = QStringLiteral("/dev/ttyUSB3");
    r.address = 17;
    r.procedure = CalibrationProcedureKind::ZeroSpan;
    r.tolerance = {25.5, 2.5};

    CalibrationPoint zero;
    zero.reference = {0, QStringLiteral("N2-2026-0113"), 1.5, QDate(2027, 6, 30)};
    // The initialisers go by position: mean, spread, slope, window, samples, time, forced and its
    // reason. Swapping two of the numbers would still compile. The odd milliseconds in the times
    // make a store that drops them show up as a difference.
    zero.asFound = StabilityEvidence{
        81.25, 6.5,      -0.75,
        240,   48,       QDateTime(QDate(2026, 3, 2), QTime(9, 14, 5, 125), Qt::UTC),
        false, QString()};
    zero.asLeft =
        StabilityEvidence{3.5,  4.0,
                          0.25, 120,
                          24,   QDateTime(QDate(2026, 3, 2), QTime(9, 31, 44, 7), Qt::UTC),
                          true, QStringLiteral("气瓶将空，提前捕获")};
    CalibrationPoint span;
    span.reference = {1800, QStringLiteral("CAL-5521/B"), 36, QDate(2026, 12, 1)};
    span.asFound = StabilityEvidence{
        1662.5, 11,       1.25,
        300,    60,       QDateTime(QDate(2026, 3, 2), QTime(9, 40, 0, 999), Qt::UTC),
        false,  QString()};
    span.asLeft = StabilityEvidence{
        1796,  9,        -0.5, 300, 61, QDateTime(QDate(2026, 3, 2), QTime(9, 52, 13, 1), Qt::UTC),
        false, QString()};
    // Must be set before the next line, which copies both points into the record; a later change
    // to zero would not reach it. The span point's estimate stays at its default.
    zero.finalEstimatePpm = 4.25;
    r.points = {zero, span};

    r.before = SensorParameters{9200, 65491, 1500};
    r.after = SensorParameters{9950, 65535, 1500};
    // The three writes cover different outcomes: one read back as written, one without a read-back
    // and with an error, and a restore of the same row and value 1.5 s later that reads back 9949
    // instead of 9950.
    ParameterWrite w1{
        1,     65535,           QDateTime(QDate(2026, 3, 2), QTime(9, 20, 0, 10), Qt::UTC),
        false, uint16_t(65535), QString()};
    ParameterWrite w2{
        0,     9950,         QDateTime(QDate(2026, 3, 2), QTime(9, 45, 1, 500), Qt::UTC),
        false, std::nullopt, QStringLiteral("应答超时")};
    ParameterWrite w3{
        0,    9950,           QDateTime(QDate(2026, 3, 2), QTime(9, 45, 3, 0), Qt::UTC),
        true, uint16_t(9949), QString()};
    r.writes = {w1, w2, w3};
    r.conditions.temperatureC = 23.4;
    // One condition is left absent on purpose of the optional: it must come back absent, not as 0.
    r.conditions.humidityRh = std::nullopt;
    r.conditions.pressureKpa = 101.3;
    r.ambient.temperatureC = 21.5;
    r.ambient.humidityRh = 45;
    r.ambient.pressureKpa = 100.8;
    r.parties.issuer = QStringLiteral("华东计量站 East Lab");
    r.parties.customer = QStringLiteral("滨江水厂 Riverside Works");

    r.started = QDateTime(QDate(2026, 3, 2), QTime(9, 10, 0, 250), Qt::UTC);
    r.ended = QDateTime(QDate(2026, 3, 2), QTime(9, 53, 0, 0), Qt::UTC);
    r.dueIntervalMonths = 6;
    r.outcome = CalibrationOutcome::Passed;
    r.note = QStringLiteral("span gas from the spare cylinder");
    r.toolVersion = QStringLiteral("0.1");
    return r;
}

namespace {

QString evidenceDifference(const QString& where, const std::optional<StabilityEvidence>& a,
                           const std::optional<StabilityEvidence>& b) {
    // Past these two checks both sides are present, so the macro below may dereference them. Two
    // absent captures count as equal.
    if (bool(a) != bool(b)) return where + " present/absent";
    if (!a) return {};
// Returns from the function at the first unequal field, with the field's own name in the text,
// such as "points[1].asFound.meanPpm". The order of the uses is therefore the order in which
// differences are reported.
#define PPM_FIELD(f)                                                                               \
    if (!(a->f == b->f)) return where + "." #f;
    PPM_FIELD(meanPpm)
    PPM_FIELD(spreadPpm)
    PPM_FIELD(slopePpmPerMin)
    PPM_FIELD(windowSec)
    PPM_FIELD(samples)
    PPM_FIELD(at)
    PPM_FIELD(forced)
    PPM_FIELD(forcedReason)
#undef PPM_FIELD
    return {};
}

} // namespace

QString calibrationRecordDifference(const CalibrationRecord& a, const CalibrationRecord& b) {
#define PPM_FIELD(f)                                                                               \
    if (!(a.f == b.f)) return QStringLiteral(#f);
    // The sizes of points and writes are compared in this list too, and that has to stay ahead of
    // the loops: they run over a's elements and index b with the same i.
    PPM_FIELD(id)
    PPM_FIELD(sensorTag)
    PPM_FIELD(technician)
    PPM_FIELD(station)
    PPM_FIELD(line)
    PPM_FIELD(device)
    PPM_FIELD(address)
    PPM_FIELD(procedure)
    PPM_FIELD(tolerance.ppm)
    PPM_FIELD(tolerance.percent)
    PPM_FIELD(points.size())
    PPM_FIELD(before)
    PPM_FIELD(after)
    PPM_FIELD(writes.size())
    PPM_FIELD(conditions.temperatureC)
    PPM_FIELD(conditions.humidityRh)
    PPM_FIELD(conditions.pressureKpa)
    PPM_FIELD(ambient.temperatureC)
    PPM_FIELD(ambient.humidityRh)
    PPM_FIELD(ambient.pressureKpa)
    PPM_FIELD(parties.issuer)
    PPM_FIELD(parties.customer)
    PPM_FIELD(instrument.model)
    PPM_FIELD(instrument.serial)
    PPM_FIELD(instrument.firmware)
    PPM_FIELD(started)
    PPM_FIELD(ended)
    PPM_FIELD(dueIntervalMonths)
    PPM_FIELD(outcome)
    PPM_FIELD(note)
    PPM_FIELD(toolVersion)
#undef PPM_FIELD
    for (int i = 0; i < a.points.size(); ++i) {
        const CalibrationPoint& p = a.points[i];
        const CalibrationPoint& q = b.points[i];
        const QString at = QStringLiteral("points[%1]").arg(i);
        if (p.reference.ppm != q.reference.ppm ||
            p.reference.certificate != q.reference.certificate ||
            p.reference.uncertaintyPpm != q.reference.uncertaintyPpm ||
            p.reference.expiry != q.reference.expiry ||
            p.reference.expiredReason != q.reference.expiredReason)
            return at + ".reference";
        if (p.finalEstimatePpm != q.finalEstimatePpm) return at + ".finalEstimatePpm";
        // asLeft is looked at only when asFound is equal, so the text names the earlier of two
        // differences.
        QString d = evidenceDifference(at + ".asFound", p.asFound, q.asFound);
        if (d.isEmpty()) d = evidenceDifference(at + ".asLeft", p.asLeft, q.asLeft);
        if (!d.isEmpty()) return d;
    }
    for (int i = 0; i < a.writes.size(); ++i) {
        const ParameterWrite& v = a.writes[i];
        const ParameterWrite& w = b.writes[i];
        if (v.row != w.row || v.value != w.value || v.at != w.at || v.restore != w.restore ||
            v.readBack != w.readBack || v.error != w.error)
            return QStringLiteral("writes[%1]").arg(i);
    }
    return {};
}

CalibrationRecord calibrationRecordAtStep(int number, int step) {
    CalibrationRecord r = fullCalibrationRecord();
    // An id of 0 stands for a record not saved yet; a caller that saves step after step puts in
    // the id of its first save.
    r.id = 0;
    r.sensorTag = QStringLiteral("S%1").arg(number, 5, 10, QChar('0'));
    // Number 7 gives the tag S00007 and the address 8. The remainder keeps addresses within 1 to
    // 247: number 246 gets 247, and number 247 starts again at 1.
    r.address = 1 + number % 247;
    r.started = r.started.addSecs(number * 3600);
    r.writes.clear();
    // Step 0 has no writes and step 19 has 19, 1.5 s apart, with i = 4, 9 and 14 marked as
    // restores. The value tells the record and the write apart: number 7 has 7000, 7001 and so on.
    // From number 66 on it wraps at 65536, so 66000 is stored as 464.
    for (int i = 0; i < step; ++i)
        r.writes.append(ParameterWrite{i % 3, uint16_t(1000 * number + i),
                                       r.started.addMSecs(i * 1500), i % 5 == 4,
                                       uint16_t(1000 * number + i), QString()});
    r.note = QStringLiteral("step %1").arg(step);
    const bool last = step == CalibrationSampleSteps - 1;
    r.outcome = last ? CalibrationOutcome::Passed : CalibrationOutcome::InProgress;
    // An unfinished record has neither an end nor final parameters; the base record has both, so
    // they are taken out again.
    if (!last) {
        r.ended = QDateTime();
        r.after.reset();
    }
    return r;
}

int calibrationSampleStep(const CalibrationRecord& record) {
    // "step 12" gives 12. A note with another beginning, such as the base record's, or with no
    // number after the prefix gives -1.
    if (!record.note.startsWith(QLatin1String("step "))) return -1;
    bool ok = false;
    const int step = record.note.mid(5).toInt(&ok);
    return ok ? step : -1;
}

CalibrationRecord calibrationCheckOf(const QString& tag, const QDate& day, double zeroError,
                                     double spanError, CalibrationOutcome outcome,
                                     const QString& line, int address, double spanPpm) {
    CalibrationRecord r;
    r.sensorTag = tag;
    r.line = line;
    r.address = address;
    r.procedure = CalibrationProcedureKind::Check;
    r.started = QDateTime(day, QTime(9, 0), Qt::UTC);
    r.ended = r.started.addSecs(600);
    r.dueIntervalMonths = 12;
    r.outcome = outcome;
    // The zero must be written 0.0: with a plain 0 the first pair would hold an int, and the two
    // pairs would no longer form one list.
    for (const auto& [ppm, error] : {std::pair{0.0, zeroError}, std::pair{spanPpm, spanError}}) {
        CalibrationPoint p;
        p.reference.ppm = ppm;
        StabilityEvidence e;
        // The error is signed and added to the reference: a span of 2000 ppm with an error of -30
        // reads 1970.
        e.meanPpm = ppm + error;
        e.at = r.started;
        p.asFound = e;
        r.points << p;
    }
    return r;
}
