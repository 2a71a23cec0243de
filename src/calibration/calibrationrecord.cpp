/*
 * Turns a calibration record into JSON and back, and works out what follows from its stored
 * values: errors, passes, the next due date and the reading finally left. Writing goes through
 * small helpers that turn an unset value into null. Reading goes through one Reader shared by the
 * whole parse, which keeps the first fault and lets the code run on with placeholder values until
 * a single check at the end drops the record. Enum values are stored as text keys from two tables
 * that serve both directions. Derived values are written for other readers of the JSON but not
 * read back, so they are computed afresh from the measurements.
 */
#include "calibrationrecord.h"

#include <QFileInfo>

#include <QJsonArray>
#include <QJsonValue>
#include <cmath>

namespace {

constexpr auto FormatName = "ppmscope-calibration";
constexpr int FormatVersion = 1;

// These keys are what stored records hold, so changing one makes records written with the old key
// unreadable. The enum's numeric values are not stored.
const std::pair<CalibrationProcedureKind, const char*> ProcedureKeys[] = {
    {CalibrationProcedureKind::Check, "check"},
    {CalibrationProcedureKind::Zero, "zero"},
    {CalibrationProcedureKind::ZeroSpan, "zero-span"},
};

// An outcome without a row here would be written as an empty key, which recordFromJson rejects as
// unknown. A new enum value therefore needs its row before any record uses it.
const std::pair<CalibrationOutcome, const char*> OutcomeKeys[] = {
    {CalibrationOutcome::InProgress, "in_progress"},
    {CalibrationOutcome::Passed, "passed"},
    {CalibrationOutcome::Failed, "failed"},
    {CalibrationOutcome::FailedRestored, "failed_restored"},
    {CalibrationOutcome::AbortedRestored, "aborted_restored"},
    {CalibrationOutcome::NotVerified, "not_verified"},
    {CalibrationOutcome::LineFault, "line_fault"},
};

// The table is taken by reference to an array so that N is deduced and the loop covers whatever
// rows it has.
template <typename Enum, size_t N>
QString keyOf(const std::pair<Enum, const char*> (&table)[N], Enum value) {
    for (const auto& [e, key] : table)
        if (e == value) return QString::fromLatin1(key);
    // An empty string stands for a value that is not in the table; no fault is raised here.
    return {};
}

// The reverse of keyOf over the same table. The match is exact, case included, so "Passed" is not
// found where "passed" is.
template <typename Enum, size_t N>
std::optional<Enum> valueOf(const std::pair<Enum, const char*> (&table)[N], const QString& key) {
    for (const auto& [e, k] : table)
        if (key == QLatin1String(k)) return e;
    return std::nullopt;
}

// Times are stored in UTC with milliseconds, so records compare alike whatever time zone the
// writer was in. An invalid time becomes null, which Reader::time accepts where the time is not
// required.
QJsonValue timeJson(const QDateTime& t) {
    return t.isValid() ? QJsonValue(t.toUTC().toString(Qt::ISODateWithMs)) : QJsonValue();
}

QJsonValue dateJson(const QDate& d) {
    return d.isValid() ? QJsonValue(d.toString(Qt::ISODate)) : QJsonValue();
}

// Null means "not known", which stays distinct from a measured 0. Values go through double because
// that is how a JSON number is held; a 16-bit register value fits exactly.
template <typename T> QJsonValue optionalJson(const std::optional<T>& v) {
    return v ? QJsonValue(double(*v)) : QJsonValue();
}

QJsonObject evidenceJson(const StabilityEvidence& e) {
    return {
        {"meanPpm", e.meanPpm},
        {"spreadPpm", e.spreadPpm},
        {"slopePpmPerMin", e.slopePpmPerMin},
        {"windowSec", e.windowSec},
        {"samples", e.samples},
        {"at", timeJson(e.at)},
        {"forced", e.forced},
        {"forcedReason", e.forcedReason},
    };
}

QJsonObject parametersJson(const SensorParameters& p) {
    return {{"scale", p.scale}, {"offset", p.offset}, {"alarm", p.alarm}};
}

// Reading a record back: each accessor checks the type of what it finds and names the key
// that is wrong; the first fault is kept and every later call is a no-op.
class Reader {
public:
    explicit Reader(QString* error) : error_(error) {}
    bool ok() const { return ok_; }

    // Later faults are dropped because they are often consequences of the first, such as a
    // placeholder 0 or empty text. The error pointer may be null when the caller wants no message.
    void fail(const QString& path, const QString& what) {
        if (!ok_) return;
        ok_ = false;
        if (error_) *error_ = QStringLiteral("%1: %2").arg(path, what);
    }

    // Absence alone is a fault here: a null passes and is left to the caller's type check. The
    // undefined value returned for a missing key converts to 0, false, an empty string or an empty
    // array, so callers can carry on with it.
    QJsonValue need(const QJsonObject& o, const QString& path, const char* key) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined()) fail(join(path, key), QStringLiteral("missing"));
        return v;
    }

    double number(const QJsonObject& o, const QString& path, const char* key) {
        const QJsonValue v = need(o, path, key);
        if (ok_ && (!v.isDouble() || !std::isfinite(v.toDouble())))
            fail(join(path, key), QStringLiteral("not a number"));
        return v.toDouble();
    }

    std::optional<double> optionalNumber(const QJsonObject& o, const QString& path,
                                         const char* key) {
        const QJsonValue v = o.value(QLatin1String(key));
        // Absent and null both mean no value. Anything else must be a number, so a string here is
        // a fault and not silently taken as missing.
        if (v.isUndefined() || v.isNull()) return std::nullopt;
        return number(o, path, key);
    }

    // Both limits are inclusive and are compared as doubles, so they must be exactly
    // representable; whole numbers up to 2^53 are.
    qint64 integer(const QJsonObject& o, const QString& path, const char* key, qint64 min,
                   qint64 max) {
        const double d = number(o, path, key);
        // 3.5 differs from its floor 3 and is refused instead of being cut to 3.
        if (ok_ && (d != std::floor(d) || d < double(min) || d > double(max)))
            fail(join(path, key),
                 QStringLiteral("not a whole number from %1 to %2").arg(min).arg(max));
        // After a fault the cast is skipped, since converting a double outside the range of qint64
        // is undefined in C++.
        return ok_ ? qint64(d) : 0;
    }

    // The range check comes before the narrowing: 65536 is reported as a fault, where the cast
    // alone would wrap it to 0.
    uint16_t reg(const QJsonObject& o, const QString& path, const char* key) {
        return uint16_t(integer(o, path, key, 0, 65535));
    }

    bool boolean(const QJsonObject& o, const QString& path, const char* key) {
        const QJsonValue v = need(o, path, key);
        if (ok_ && !v.isBool()) fail(join(path, key), QStringLiteral("not true or false"));
        return v.toBool();
    }

    QString string(const QJsonObject& o, const QString& path, const char* key) {
        const QJsonValue v = need(o, path, key);
        if (ok_ && !v.isString()) fail(join(path, key), QStringLiteral("not a string"));
        return v.toString();
    }

    QDateTime time(const QJsonObject& o, const QString& path, const char* key, bool required) {
        const QJsonValue v = o.value(QLatin1String(key));
        // Without this, an unset optional time would reach string() and be reported as missing or
        // not a string. The invalid QDateTime returned is what timeJson writes as null.
        if (!required && (v.isUndefined() || v.isNull())) return {};
        const QString text = string(o, path, key);
        const QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (ok_ && !t.isValid())
            fail(join(path, key), QStringLiteral("not an ISO 8601 time: \"%1\"").arg(text));
        // A time given with an offset is brought to UTC, so times from different writers compare
        // as instants in finalAsLeft.
        return t.toUTC();
    }

    QDate date(const QJsonObject& o, const QString& path, const char* key) {
        const QJsonValue v = o.value(QLatin1String(key));
        // A date is optional wherever it is read: absent or null gives an invalid QDate without a
        // fault, while a text that does not parse is a fault.
        if (v.isUndefined() || v.isNull()) return {};
        const QString text = string(o, path, key);
        const QDate d = QDate::fromString(text, Qt::ISODate);
        if (ok_ && !d.isValid())
            fail(join(path, key), QStringLiteral("not an ISO 8601 date: \"%1\"").arg(text));
        return d;
    }

    // An object, or nothing for null / absent when not required.
    std::optional<QJsonObject> object(const QJsonObject& o, const QString& path, const char* key,
                                      bool required) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!required && (v.isUndefined() || v.isNull())) return std::nullopt;
        // Called for its fault alone: it reports a required key that is absent. For an optional
        // key the value is known to be present by now.
        need(o, path, key);
        if (ok_ && !v.isObject()) fail(join(path, key), QStringLiteral("not an object"));
        // Nothing is returned after any earlier fault too, even one elsewhere in the record, so
        // callers skip the whole section.
        if (!ok_) return std::nullopt;
        return v.toObject();
    }

    QJsonArray array(const QJsonObject& o, const QString& path, const char* key) {
        const QJsonValue v = need(o, path, key);
        if (ok_ && !v.isArray()) fail(join(path, key), QStringLiteral("not an array"));
        return v.toArray();
    }

    // Builds the name shown in a fault: "points[0].reference" and "ppm" give
    // "points[0].reference.ppm", and a key at the top level stands alone.
    static QString join(const QString& path, const char* key) {
        return path.isEmpty() ? QString::fromLatin1(key) : path + '.' + QLatin1String(key);
    }

private:
    QString* error_;
    bool ok_ = true;
};

// Does not check for faults itself. After one, the fields hold placeholders, and recordFromJson
// throws the whole record away.
StabilityEvidence evidenceFromJson(Reader& r, const QJsonObject& o, const QString& path) {
    StabilityEvidence e;
    e.meanPpm = r.number(o, path, "meanPpm");
    e.spreadPpm = r.number(o, path, "spreadPpm");
    e.slopePpmPerMin = r.number(o, path, "slopePpmPerMin");
    e.windowSec = r.number(o, path, "windowSec");
    // The upper limit of 2^30 keeps the value within an int.
    e.samples = int(r.integer(o, path, "samples", 0, 1 << 30));
    e.at = r.time(o, path, "at", false);
    e.forced = r.boolean(o, path, "forced");
    e.forcedReason = r.string(o, path, "forcedReason");
    return e;
}

// Nothing is returned both for parameters that were not recorded and after a fault; the Reader's
// ok() tells the two apart. The object is looked up at the top level, hence the empty path.
std::optional<SensorParameters> parametersFromJson(Reader& r, const QJsonObject& o,
                                                   const char* key) {
    const auto p = r.object(o, {}, key, false);
    if (!p) return std::nullopt;
    const QString path = QString::fromLatin1(key);
    SensorParameters s;
    s.scale = r.reg(*p, path, "scale");
    s.offset = r.reg(*p, path, "offset");
    s.alarm = r.reg(*p, path, "alarm");
    return s;
}

} // namespace

QString procedureKey(CalibrationProcedureKind kind) {
    return keyOf(ProcedureKeys, kind);
}

std::optional<CalibrationProcedureKind> procedureFromKey(const QString& key) {
    return valueOf(ProcedureKeys, key);
}

QString outcomeKey(CalibrationOutcome outcome) {
    return keyOf(OutcomeKeys, outcome);
}

std::optional<CalibrationOutcome> outcomeFromKey(const QString& key) {
    return valueOf(OutcomeKeys, key);
}

double CalibrationTolerance::allowedAt(double referencePpm) const {
    // The two parts add up; it is not the larger of them. With 50 ppm and 3 percent, a 2000 ppm
    // gas allows 50 + 60 = 110 ppm, and zero gas allows 50.
    return ppm + percent / 100.0 * std::abs(referencePpm);
}

bool CalibrationTolerance::passes(double errorPpm, double referencePpm) const {
    // A hair of slack so that an error exactly on the limit, after the decimal arithmetic
    // of a percentage, still counts as within it.
    return std::abs(errorPpm) <= allowedAt(referencePpm) + 1e-9;
}

// A positive error means the sensor read high: 2080 in a 2000 ppm gas gives +80. Without a capture
// there is no error, which is not the same as an error of 0.
std::optional<double> CalibrationPoint::asFoundErrorPpm() const {
    if (!asFound) return std::nullopt;
    return asFound->meanPpm - reference.ppm;
}

std::optional<double> CalibrationPoint::asLeftErrorPpm() const {
    if (!asLeft) return std::nullopt;
    return asLeft->meanPpm - reference.ppm;
}

bool SensorParameters::operator==(const SensorParameters& o) const {
    return scale == o.scale && offset == o.offset && alarm == o.alarm;
}

QDate CalibrationRecord::nextDue() const {
    // Any other outcome, a restored one included, starts no new interval and has no due date.
    if (outcome != CalibrationOutcome::Passed) return {};
    const QDateTime from = ended.isValid() ? ended : started;
    if (!from.isValid()) return {};
    // The date is taken in local time, because late evening in UTC can already be the next day
    // where the technician works. addMonths keeps to the end of a shorter month: 31 January plus
    // one month is the last day of February.
    return from.toLocalTime().date().addMonths(dueIntervalMonths);
}

// Gives the reading that holds for the parameters as the last write left them, with a flag saying
// whether it is an estimate. It relies on the writes being in the order they were made.
std::optional<FinalReading> CalibrationRecord::finalAsLeft(int index) const {
    // Without a write there is no new state to describe, and after a restore the as-left readings
    // belong to parameters that have been taken back.
    if (index < 0 || index >= points.size() || writes.isEmpty() || writes.last().restore)
        return std::nullopt;
    const CalibrationPoint& p = points[index];
    // A reading taken before the last write no longer counts: a zero captured at 10:00 is stale
    // once the factor is written at 10:05. Equal times count as measured after the write, and so
    // does a reading when either time is unknown.
    if (p.asLeft && (!p.asLeft->at.isValid() || !writes.last().at.isValid() ||
                     p.asLeft->at >= writes.last().at))
        return FinalReading{p.asLeft->meanPpm, false};
    // The estimate stands in for a stale or absent reading and is marked as one. With neither,
    // there is no final value.
    if (p.finalEstimatePpm) return FinalReading{*p.finalEstimatePpm, true};
    return std::nullopt;
}

// Brings different names of one device to a single text so they can be compared: a link under
// /dev/serial/by-id becomes the port it points to. The result depends on the file system at the
// time of the call.
QString canonicalDevice(const QString& pathOrLine) {
    if (pathOrLine.contains(QStringLiteral("://"))) return pathOrLine.trimmed();
    const QString resolved = QFileInfo(pathOrLine).canonicalFilePath();
    // canonicalFilePath() is empty when the path does not exist, for instance with the adapter
    // unplugged; the name is then kept as given.
    return resolved.isEmpty() ? pathOrLine : resolved;
}

namespace {
QJsonObject conditionsJson(const SensorConditions& c) {
    return {{"temperatureC", optionalJson(c.temperatureC)},
            {"humidityRh", optionalJson(c.humidityRh)},
            {"pressureKpa", optionalJson(c.pressureKpa)}};
}
} // namespace

// Errors, passes, allowedPpm, verified and nextDue are computed here from the record at each call.
// recordFromJson ignores them, so editing them in the JSON does not change the record.
QJsonObject recordToJson(const CalibrationRecord& record) {
    QJsonArray points;
    for (const CalibrationPoint& p : record.points) {
        const auto found = p.asFoundErrorPpm();
        const auto left = p.asLeftErrorPpm();
        points.append(QJsonObject{
            {"reference", QJsonObject{{"ppm", p.reference.ppm},
                                      {"certificate", p.reference.certificate},
                                      {"uncertaintyPpm", p.reference.uncertaintyPpm},
                                      {"expiry", dateJson(p.reference.expiry)},
                                      {"expiredReason", p.reference.expiredReason}}},
            {"allowedPpm", record.tolerance.allowedAt(p.reference.ppm)},
            {"asFound", p.asFound ? QJsonValue(evidenceJson(*p.asFound)) : QJsonValue()},
            {"asFoundErrorPpm", optionalJson(found)},
            {"asFoundPass",
             found ? QJsonValue(record.tolerance.passes(*found, p.reference.ppm)) : QJsonValue()},
            {"asLeft", p.asLeft ? QJsonValue(evidenceJson(*p.asLeft)) : QJsonValue()},
            {"asLeftErrorPpm", optionalJson(left)},
            {"asLeftPass",
             left ? QJsonValue(record.tolerance.passes(*left, p.reference.ppm)) : QJsonValue()},
            {"finalEstimatePpm", optionalJson(p.finalEstimatePpm)},
        });
        // Derived, for readers of the JSON: the reading with the parameters as finally left.
        if (const auto final = record.finalAsLeft(int(points.size()) - 1)) {
            // The array hands out a copy of the object, so the additions take effect when it is
            // put back by replace(). One object is appended per point, which makes the last index
            // that of the present point.
            QJsonObject o = points.last().toObject();
            o.insert("finalAsLeftPpm", final->ppm);
            o.insert("finalAsLeftEstimated", final->estimated);
            o.insert("finalAsLeftPass",
                     record.tolerance.passes(final->ppm - p.reference.ppm, p.reference.ppm));
            points.replace(points.size() - 1, o);
        }
    }
    QJsonArray writes;
    for (const ParameterWrite& w : record.writes)
        writes.append(QJsonObject{
            {"row", w.row},
            {"value", w.value},
            {"at", timeJson(w.at)},
            {"restore", w.restore},
            {"readBack", optionalJson(w.readBack)},
            {"error", w.error},
            {"verified", w.verified()},
        });
    // The id goes out as a double, exact up to 2^53, the same limit recordFromJson sets when
    // reading it.
    return {
        {"format", FormatName},
        {"formatVersion", FormatVersion},
        {"id", double(record.id)},
        {"station", record.station},
        {"sensorTag", record.sensorTag},
        {"technician", record.technician},
        {"line", record.line},
        {"device", record.device},
        {"address", record.address},
        {"procedure", procedureKey(record.procedure)},
        {"tolerance",
         QJsonObject{{"ppm", record.tolerance.ppm}, {"percent", record.tolerance.percent}}},
        {"points", points},
        {"before", record.before ? QJsonValue(parametersJson(*record.before)) : QJsonValue()},
        {"after", record.after ? QJsonValue(parametersJson(*record.after)) : QJsonValue()},
        {"writes", writes},
        {"conditions", conditionsJson(record.conditions)},
        {"ambient", conditionsJson(record.ambient)},
        {"issuer", record.parties.issuer},
        {"customer", record.parties.customer},
        {"instrument", QJsonObject{{"model", record.instrument.model},
                                   {"serial", record.instrument.serial},
                                   {"firmware", record.instrument.firmware}}},
        {"started", timeJson(record.started)},
        {"ended", timeJson(record.ended)},
        {"dueIntervalMonths", record.dueIntervalMonths},
        {"nextDue", dateJson(record.nextDue())},
        {"outcome", outcomeKey(record.outcome)},
        {"note", record.note},
        {"toolVersion", record.toolVersion},
    };
}

// Gives a whole record or none. On failure the error, if given, names the first faulty key; on
// success it is left untouched.
std::optional<CalibrationRecord> recordFromJson(const QJsonObject& json, QString* error) {
    Reader r(error);
    // Checked first and left at once, so that some other JSON file is reported as not being a
    // record and not by a list of its missing keys.
    if (json.value("format").toString() != QLatin1String(FormatName)) {
        r.fail("format",
               QStringLiteral("not a calibration record (\"%1\" expected)").arg(FormatName));
        return std::nullopt;
    }
    const qint64 version = r.integer(json, {}, "formatVersion", 1, 1 << 30);
    // Reading goes on, but as the first fault is kept, a newer record is reported as newer and not
    // by whichever changed field comes up next.
    if (r.ok() && version > FormatVersion)
        r.fail("formatVersion", QStringLiteral("%1 is newer than this program reads (%2)")
                                    .arg(version)
                                    .arg(FormatVersion));

    CalibrationRecord rec;
    rec.id = r.integer(json, {}, "id", 0, qint64(1) << 53);
    rec.station = json.value("station").toString(); // none in records from before it
    rec.sensorTag = r.string(json, {}, "sensorTag");
    rec.technician = r.string(json, {}, "technician");
    rec.line = r.string(json, {}, "line");
    rec.device = json.value("device").toString(); // none before devices were named
    rec.address = int(r.integer(json, {}, "address", 0, 255));
    const QString procedure = r.string(json, {}, "procedure");
    // A procedure that was missing or not a string has already raised its fault, so the failure
    // below adds nothing in that case.
    if (const auto kind = procedureFromKey(procedure))
        rec.procedure = *kind;
    else
        r.fail("procedure", QStringLiteral("unknown procedure \"%1\"").arg(procedure));
    if (const auto t = r.object(json, {}, "tolerance", true)) {
        rec.tolerance.ppm = r.number(*t, "tolerance", "ppm");
        rec.tolerance.percent = r.number(*t, "tolerance", "percent");
    }
    const QJsonArray points = r.array(json, {}, "points");
    // The loop ends at the first fault. Indexes in the paths count from 0, so the second point is
    // "points[1]".
    for (int i = 0; r.ok() && i < points.size(); ++i) {
        const QString path = QStringLiteral("points[%1]").arg(i);
        if (!points[i].isObject()) {
            r.fail(path, QStringLiteral("not an object"));
            break;
        }
        const QJsonObject o = points[i].toObject();
        CalibrationPoint p;
        if (const auto ref = r.object(o, path, "reference", true)) {
            const QString refPath = path + ".reference";
            p.reference.ppm = r.number(*ref, refPath, "ppm");
            p.reference.certificate = r.string(*ref, refPath, "certificate");
            p.reference.uncertaintyPpm = r.number(*ref, refPath, "uncertaintyPpm");
            p.reference.expiry = r.date(*ref, refPath, "expiry");
            // Records from before a gas could be forced have none.
            p.reference.expiredReason = ref->value("expiredReason").toString();
        }
        // Null or absent means the point was not captured at that stage, as in a record stored
        // while the calibration was still running.
        if (const auto e = r.object(o, path, "asFound", false))
            p.asFound = evidenceFromJson(r, *e, path + ".asFound");
        if (const auto e = r.object(o, path, "asLeft", false))
            p.asLeft = evidenceFromJson(r, *e, path + ".asLeft");
        p.finalEstimatePpm = r.optionalNumber(o, path, "finalEstimatePpm"); // none before it
        rec.points.append(p);
    }
    rec.before = parametersFromJson(r, json, "before");
    rec.after = parametersFromJson(r, json, "after");
    const QJsonArray writes = r.array(json, {}, "writes");
    for (int i = 0; r.ok() && i < writes.size(); ++i) {
        const QString path = QStringLiteral("writes[%1]").arg(i);
        if (!writes[i].isObject()) {
            r.fail(path, QStringLiteral("not an object"));
            break;
        }
        const QJsonObject o = writes[i].toObject();
        ParameterWrite w;
        // Rows 0 to 2 are the three parameters; any other number would name no parameter to
        // restore.
        w.row = int(r.integer(o, path, "row", 0, 2));
        w.value = r.reg(o, path, "value");
        w.at = r.time(o, path, "at", false);
        w.restore = r.boolean(o, path, "restore");
        // The first call tells whether a read-back is there, the second reads it with the
        // register's range check. The test is on the optional and not its number, so a read-back
        // of 0 counts.
        if (r.optionalNumber(o, path, "readBack")) w.readBack = r.reg(o, path, "readBack");
        w.error = r.string(o, path, "error");
        rec.writes.append(w);
    }
    // Each quantity inside may be null on its own. When an optional section is absent, the target
    // keeps its unset values.
    auto conditions = [&](const char* key, bool required, SensorConditions& into) {
        if (const auto c = r.object(json, {}, key, required)) {
            const QString path = QString::fromLatin1(key);
            into.temperatureC = r.optionalNumber(*c, path, "temperatureC");
            into.humidityRh = r.optionalNumber(*c, path, "humidityRh");
            into.pressureKpa = r.optionalNumber(*c, path, "pressureKpa");
        }
    };
    conditions("conditions", true, rec.conditions);
    // Records from before these were kept have none of the following.
    conditions("ambient", false, rec.ambient);
    // From here to the instrument's fields the values are read without the Reader: a missing key
    // or a wrong type gives an empty string and no fault.
    rec.parties.issuer = json.value("issuer").toString();
    rec.parties.customer = json.value("customer").toString();
    const QJsonObject instrument = json.value("instrument").toObject();
    rec.instrument.model = instrument.value("model").toString();
    rec.instrument.serial = instrument.value("serial").toString();
    rec.instrument.firmware = instrument.value("firmware").toString();
    // The start is required, while the end may be null because a record is also stored before its
    // calibration has ended.
    rec.started = r.time(json, {}, "started", true);
    rec.ended = r.time(json, {}, "ended", false);
    rec.dueIntervalMonths = int(r.integer(json, {}, "dueIntervalMonths", 0, 1200));
    const QString outcome = r.string(json, {}, "outcome");
    // An unknown outcome is refused instead of being left at a default, since nextDue() and the
    // restoring of an earlier calibration depend on it.
    if (const auto o = outcomeFromKey(outcome))
        rec.outcome = *o;
    else
        r.fail("outcome", QStringLiteral("unknown outcome \"%1\"").arg(outcome));
    rec.note = r.string(json, {}, "note");
    rec.toolVersion = r.string(json, {}, "toolVersion");
    // This check covers every Reader call above. It must stay before the return, or a record with
    // placeholder zeros could pass for a real one.
    if (!r.ok()) return std::nullopt;
    return rec;
}
