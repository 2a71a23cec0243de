/*
 * Accumulates per-sensor and per-line poll results in memory and renders them, with the state the
 * caller passes in, as one metrics page. add, setSensorOnline and addLate update the maps as
 * events arrive; text reads them and changes nothing, so rendering twice does not disturb a
 * counter. Sensor maps share the key (sensor, line), while reply times are kept by line alone.
 * Queue, broker, line and calibration figures are not stored here but come in through Gauges at
 * each call.
 */
#include "gatewaymetrics.h"

namespace {
// Makes a value fit between the quotes of a label. Backslashes must be doubled first: done later,
// the ones added for quotes and newlines would be doubled too. So a"b becomes a\"b.
QByteArray escaped(const QString& value) {
    QByteArray v = value.toUtf8();
    v.replace('\\', "\\\\").replace('"', "\\\"").replace('\n', "\\n");
    return v;
}
QByteArray labels(const QString& sensor, const QString& line) {
    return "sensor=\"" + escaped(sensor) + "\",line=\"" + escaped(line) + '"';
}
// Ten significant digits suit measurements and bucket bounds, but are too few for a Unix time with
// milliseconds, which text formats itself.
QByteArray number(double x) {
    return QByteArray::number(x, 'g', 10);
}
// Name and help go out unescaped, so neither may hold a line break. Called once per metric, ahead
// of its samples, and also when no sample follows.
void header(QByteArray& out, const char* name, const char* type, const char* help) {
    out += QByteArray("# HELP ") + name + ' ' + help + '\n';
    out += QByteArray("# TYPE ") + name + ' ' + type + '\n';
}
} // namespace

// The bounds must stay ascending: add stops at the first one that fits, and text sums the buckets
// in this order. Counts are matched to bounds by index.
const QVector<double>& GatewayMetrics::replyBuckets() {
    static const QVector<double> buckets{0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2};
    return buckets;
}

// Each reading counts towards its verdict, but only an ok one replaces the last reading, so a
// failed poll leaves the earlier values in place until they go stale.
void GatewayMetrics::add(const SensorReading& r) {
    const auto key = qMakePair(r.sensorId, r.line);
    ++verdicts_[key][verdictKey(r.verdict)];
    if (r.ok()) last_.insert(key, r);
    // A negative reply time means there is none to record, and the histogram is left alone.
    if (r.replyMs >= 0) {
        Histogram& h = replies_[r.line];
        const auto& bounds = replyBuckets();
        // A line's first reply creates an empty histogram; resize fills it with zeros. text
        // indexes the counts without a check and relies on this.
        if (h.counts.isEmpty()) h.counts.resize(bounds.size());
        const double s = r.replyMs / 1000.0;
        // Bounds are inclusive and one bucket at most is raised: 20 ms is 0.02 s and lands in the
        // 0.02 bucket. A reply of 3 s fits none and shows only in count and sum.
        for (int i = 0; i < bounds.size(); ++i)
            if (s <= bounds[i]) {
                ++h.counts[i];
                break;
            }
        ++h.count;
        h.sum += s;
    }
}

// Removes the sensor on whichever lines it was seen. The reply histograms stay, since they are
// keyed by line and mix the sensors on it.
void GatewayMetrics::forget(const QString& sensorId) {
    auto drop = [&](auto& map) {
        // erase returns the following entry, so the iterator advances only when nothing was
        // removed.
        for (auto it = map.begin(); it != map.end();)
            it = it.key().first == sensorId ? map.erase(it) : std::next(it);
    };
    drop(last_);
    drop(verdicts_);
    drop(online_);
    drop(late_);
}

void GatewayMetrics::setSensorOnline(const QString& sensorId, const QString& line, bool online) {
    online_.insert(qMakePair(sensorId, line), online);
}

QByteArray GatewayMetrics::text(const Gauges& g) const {
    QByteArray out;
    struct Value {
        const char* name;
        const char* help;
        std::function<std::optional<double>(const SensorReading&)> get;
    };
    // One row per value gauge. A getter gives nullopt when the reading lacks that quantity, and
    // the sample is then left out instead of written as zero. The getters also convert units: 45 %
    // becomes 0.45, 101.3 kPa becomes 101300 Pa.
    const Value values[] = {
        {"ppmscope_co2_ppm", "CO2 of the last clean reading, ppm.",
         [](const SensorReading& r) -> std::optional<double> {
             return r.co2Ppm ? std::optional<double>(*r.co2Ppm) : std::nullopt;
         }},
        {"ppmscope_temperature_celsius", "Temperature of the last clean reading.",
         [](const SensorReading& r) { return r.temperatureC; }},
        {"ppmscope_humidity_ratio", "Relative humidity of the last clean reading, 0 to 1.",
         [](const SensorReading& r) -> std::optional<double> {
             return r.humidityPct ? std::optional<double>(*r.humidityPct / 100) : std::nullopt;
         }},
        {"ppmscope_pressure_pascals", "Air pressure of the last clean reading.",
         [](const SensorReading& r) -> std::optional<double> {
             return r.pressureKpa ? std::optional<double>(*r.pressureKpa * 1000) : std::nullopt;
         }},
    };
    const QDateTime now = g.now.isValid() ? g.now : QDateTime::currentDateTimeUtc();
    // A sensor whose online state was never set counts as online. With a period of 10000 ms a
    // reading is shown up to 30000 ms old, that age included. The product is taken in 64 bits so
    // that a long period cannot overflow int.
    auto fresh = [&](const QPair<QString, QString>& key, const SensorReading& r) {
        if (!online_.value(key, true)) return false;
        const int period = g.periodMs.value(key.first, 0);
        return period <= 0 || r.time.msecsTo(now) <= qint64(StalePeriods) * period;
    };
    for (const Value& v : values) {
        header(out, v.name, "gauge", v.help);
        for (auto it = last_.cbegin(); it != last_.cend(); ++it)
            if (const auto x = v.get(it.value()); x && fresh(it.key(), it.value()))
                out += QByteArray(v.name) + '{' + labels(it.key().first, it.key().second) + "} " +
                       number(*x) + '\n';
    }
    header(out, "ppmscope_last_reading_timestamp_seconds", "gauge",
           "When the last clean reading was taken, in seconds since 1970.");
    // Fixed notation with three decimals keeps the milliseconds, as in 1700000000.123.
    for (auto it = last_.cbegin(); it != last_.cend(); ++it)
        out += "ppmscope_last_reading_timestamp_seconds{" +
               labels(it.key().first, it.key().second) + "} " +
               QByteArray::number(double(it.value().time.toMSecsSinceEpoch()) / 1000.0, 'f', 3) +
               '\n';
    header(out, "ppmscope_sensor_online", "gauge", "1 while the sensor answers, 0 once offline.");
    for (auto it = online_.cbegin(); it != online_.cend(); ++it)
        out += "ppmscope_sensor_online{" + labels(it.key().first, it.key().second) + "} " +
               (it.value() ? "1" : "0") + '\n';
    header(out, "ppmscope_transactions_total", "counter", "Polls by the verdict on their reply.");
    for (auto it = verdicts_.cbegin(); it != verdicts_.cend(); ++it)
        for (auto v = it.value().cbegin(); v != it.value().cend(); ++v)
            out += "ppmscope_transactions_total{" + labels(it.key().first, it.key().second) +
                   ",verdict=\"" + escaped(v.key()) + "\"} " + QByteArray::number(v.value()) + '\n';
    header(out, "ppmscope_late_replies_total", "counter",
           "Replies that came after their poll had timed out (the poll counted as no_reply).");
    for (auto it = late_.cbegin(); it != late_.cend(); ++it)
        out += "ppmscope_late_replies_total{" + labels(it.key().first, it.key().second) + "} " +
               QByteArray::number(it.value()) + '\n';
    header(out, "ppmscope_reply_seconds", "histogram", "Time from request to reply.");
    for (auto it = replies_.cbegin(); it != replies_.cend(); ++it) {
        const QByteArray line = "line=\"" + escaped(it.key()) + '"';
        // The format wants each bucket to include the smaller ones, so stored counts 2, 1, 0 are
        // written as 2, 3, 3.
        quint64 cumulative = 0;
        for (int i = 0; i < replyBuckets().size(); ++i) {
            cumulative += it.value().counts[i];
            out += "ppmscope_reply_seconds_bucket{" + line + ",le=\"" + number(replyBuckets()[i]) +
                   "\"} " + QByteArray::number(cumulative) + '\n';
        }
        // Uses the total, not the running sum, so that replies slower than the last bound are
        // included; it must equal the _count sample.
        out += "ppmscope_reply_seconds_bucket{" + line + ",le=\"+Inf\"} " +
               QByteArray::number(it.value().count) + '\n';
        out += "ppmscope_reply_seconds_sum{" + line + "} " + number(it.value().sum) + '\n';
        out += "ppmscope_reply_seconds_count{" + line + "} " +
               QByteArray::number(it.value().count) + '\n';
    }
    header(out, "ppmscope_calibration_due_timestamp_seconds", "gauge",
           "When the sensor's next calibration is due (the start of that day, UTC), from the "
           "calibration database.");
    // Calibration figures are keyed by sensor alone, hence no line label. Without a valid due date
    // the sample is omitted.
    for (auto it = g.calibration.cbegin(); it != g.calibration.cend(); ++it)
        if (it.value().nextDue.isValid())
            out += "ppmscope_calibration_due_timestamp_seconds{sensor=\"" + escaped(it.key()) +
                   "\"} " +
                   QByteArray::number(it.value().nextDue.startOfDay(Qt::UTC).toSecsSinceEpoch()) +
                   '\n';
    header(out, "ppmscope_calibration_as_found_error_ppm", "gauge",
           "The largest as-found error of the sensor's last calibration, ppm.");
    for (auto it = g.calibration.cbegin(); it != g.calibration.cend(); ++it)
        if (it.value().asFoundErrorPpm)
            out += "ppmscope_calibration_as_found_error_ppm{sensor=\"" + escaped(it.key()) +
                   "\"} " + number(*it.value().asFoundErrorPpm) + '\n';
    header(out, "ppmscope_queue_depth", "gauge", "Readings kept on disk, not yet acknowledged.");
    out += "ppmscope_queue_depth " + QByteArray::number(g.queueDepth) + '\n';
    header(out, "ppmscope_queue_dropped_total", "counter",
           "Readings that never reached the broker: queue_full (the oldest, for the queue's "
           "bound or the disk's room), or the disk's fault while the broker was not reached.");
    for (auto it = g.dropped.cbegin(); it != g.dropped.cend(); ++it)
        out += "ppmscope_queue_dropped_total{reason=\"" + escaped(it.key()) + "\"} " +
               QByteArray::number(it.value()) + '\n';
    header(out, "ppmscope_queue_storing", "gauge",
           "1 while readings are kept on disk; 0 with the reason while the disk fails.");
    // The reason is a label, so a fault yields a different series from the healthy one; each page
    // carries just one of them.
    out += g.queueFault.isEmpty()
               ? QByteArray("ppmscope_queue_storing{reason=\"\"} 1\n")
               : "ppmscope_queue_storing{reason=\"" + escaped(g.queueFault) + "\"} 0\n";
    header(out, "ppmscope_broker_connected", "gauge", "1 while connected to the MQTT broker.");
    out += QByteArray("ppmscope_broker_connected ") + (g.brokerConnected ? "1" : "0") + '\n';
    header(out, "ppmscope_line_open", "gauge", "1 while the serial line is open.");
    for (auto it = g.linesOpen.cbegin(); it != g.linesOpen.cend(); ++it)
        out += "ppmscope_line_open{line=\"" + escaped(it.key()) + "\"} " +
               (it.value() ? "1" : "0") + '\n';
    return out;
}
