/*
 * Turns a finished transaction into the text cells of one row. recordFields() gathers them:
 * endedAt() picks the stamp and isoTime() prints it, while co2Ppm() and writtenValue() return
 * nothing when the transaction carries no such value, which leaves the cell empty. Dates are
 * worked out here in integers; QDateTime is asked only for the zone offset and for the cases the
 * fixed layout cannot hold. The one state kept between calls is a per-thread cache of that offset.
 */
#include "transactionrecord.h"

#include "protocol.h"

#include <QDateTime>
#include <limits>

QStringList recordColumns() {
    // recordFields() fills its cells by position, so a column added or moved here must be added or
    // moved there too.
    return {QStringLiteral("time"),      QStringLiteral("elapsed_s"), QStringLiteral("port"),
            QStringLiteral("address"),   QStringLiteral("function"),  QStringLiteral("start"),
            QStringLiteral("registers"), QStringLiteral("co2_ppm"),   QStringLiteral("verdict"),
            QStringLiteral("reply_ms"),  QStringLiteral("old_value"), QStringLiteral("new_value")};
}

std::optional<uint16_t> co2Ppm(const Transaction& t) {
    const Reading& r = t.reading;
    // A late answer is its request's, but no reading of now.
    if (t.late || !r.ok() || r.kind != RequestKind::Read || r.startRegister != modbus::RegCo2 ||
        r.registers.isEmpty())
        return std::nullopt;
    return r.registers.first();
}

WireTime endedAt(const Transaction& t) {
    return t.reading.replyReceived.isValid() ? t.reading.replyReceived : t.reading.requestSent;
}

namespace {

// Days since 1970-01-01 as a date of the Gregorian calendar (H. Hinnant's civil_from_days).
void civilFromDays(qint64 days, qint64& year, int& month, int& day) {
    // Counts from 1 March of year 0 instead, so a leap day is the last day of its counted year.
    // 1970-01-01 (day 0) becomes 719468: era 4, year 369 of it, day 306, shifted month 10, which
    // comes out as year 1970, month 1, day 1.
    days += 719468;
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const qint64 dayOfEra = days - era * 146097;
    const qint64 yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 shiftedMonth = (5 * dayOfYear + 2) / 153; // March = 0
    day = int(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    month = int(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

qint64 floorDiv(qint64 a, qint64 b) {
    // Plain division rounds toward zero and would put times just before 1970 in the wrong day: -1
    // ms belongs to day -1, not day 0. b must be positive.
    return a >= 0 ? a / b : (a - b + 1) / b;
}

void putDigits(QChar*& out, qint64 value, int width) {
    // Filled from the right, so 7 in width 2 gives "07". The value must not be negative; digits
    // beyond the width are dropped.
    for (int i = width - 1; i >= 0; --i) {
        out[i] = QLatin1Char(char('0' + value % 10));
        value /= 10;
    }
    out += width;
}

} // namespace

QString isoTime(const WireTime& at) {
    const qint64 ms = at.wallUs / 1000;
    // The local offset from UTC comes from the time zone's rules, a slow look-up for every
    // row; zones change their offset on a quarter hour, so it is looked up once per quarter.
    constexpr qint64 QuarterMs = 15 * 60 * 1000;
    const qint64 quarter = floorDiv(ms, QuarterMs);
    // Starts at a value no time can give, so the first call on each thread looks the offset up.
    thread_local qint64 cachedQuarter = std::numeric_limits<qint64>::min();
    thread_local int offset = 0;
    if (quarter != cachedQuarter) {
        offset = QDateTime::fromMSecsSinceEpoch(ms).offsetFromUtc();
        cachedQuarter = quarter;
    }
    // Written out here as QDateTime's ISO form with milliseconds would write it
    // ("2026-12-14T15:20:42.123+08:00", "Z" for UTC), without its general formatting.
    const qint64 local = ms + qint64(offset) * 1000;
    const qint64 days = floorDiv(local, 86400000);
    qint64 year = 0;
    int month = 0;
    int day = 0;
    civilFromDays(days, year, month, day);
    // The layout below has room for four year digits and an offset in whole minutes only.
    if (year < 1 || year > 9999 || offset % 60 != 0)
        return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, offset)
            .toString(Qt::ISODateWithMs);
    const qint64 msOfDay = local - days * 86400000;
    // 23 characters up to the milliseconds, then "Z" or the six of "+08:00". They start
    // uninitialized, so the steps below must fill every one.
    QString text(offset == 0 ? 24 : 29, Qt::Uninitialized);
    QChar* out = text.data();
    putDigits(out, year, 4);
    *out++ = QLatin1Char('-');
    putDigits(out, month, 2);
    *out++ = QLatin1Char('-');
    putDigits(out, day, 2);
    *out++ = QLatin1Char('T');
    putDigits(out, msOfDay / 3600000, 2);
    *out++ = QLatin1Char(':');
    putDigits(out, msOfDay / 60000 % 60, 2);
    *out++ = QLatin1Char(':');
    putDigits(out, msOfDay / 1000 % 60, 2);
    *out++ = QLatin1Char('.');
    putDigits(out, msOfDay % 1000, 3);
    if (offset == 0) {
        *out = QLatin1Char('Z');
        return text;
    }
    *out++ = QLatin1Char(offset < 0 ? '-' : '+');
    const int minutes = qAbs(offset) / 60;
    putDigits(out, minutes / 60, 2);
    *out++ = QLatin1Char(':');
    putDigits(out, minutes % 60, 2);
    return text;
}

std::optional<std::pair<uint16_t, uint16_t>> writtenValue(const Transaction& t) {
    const RequestKind kind = t.reading.kind;
    // addr 06 reg-hi reg-lo value-hi value-lo crc crc
    if ((kind != RequestKind::Write && kind != RequestKind::AddressChange) || t.request.size() < 6)
        return std::nullopt;
    // By way of uint8_t, since a signed char from 0x80 up would extend its sign into the high
    // byte. Value bytes 01 F4 give 500.
    const auto byte = [&](int i) { return uint16_t(uint8_t(t.request[i])); };
    return std::make_pair(uint16_t(byte(2) << 8 | byte(3)), uint16_t(byte(4) << 8 | byte(5)));
}

QStringList recordFields(const Transaction& t, const QString& port, qint64 startMonoUs,
                         const QString& oldValue) {
    const Reading& r = t.reading;
    const WireTime at = endedAt(t);
    // A late reply answers a request already given up: its values are no reading.
    QStringList registers;
    if (r.ok() && !t.late)
        for (const uint16_t v : r.registers)
            registers << QString::number(v);
    const auto co2 = t.late ? std::nullopt : co2Ppm(t);
    const qint64 us = r.replyMicros();
    const auto written = writtenValue(t);
    // "late" is tested before "extra_answer", and both hide the protocol verdict. The new value is
    // given whatever the verdict, so a failed write still shows what it tried to set.
    return {isoTime(at),
            at.isValid() ? QString::number(double(at.monoUs - startMonoUs) / 1e6, 'f', 3)
                         : QString(),
            port,
            QString::number(r.address),
            QString::number(r.function),
            QString::number(r.startRegister),
            registers.join(QLatin1Char(' ')),
            co2 ? QString::number(*co2) : QString(),
            t.late    ? QStringLiteral("late")
            : t.extra ? QStringLiteral("extra_answer")
                      : verdictKey(r.verdict),
            us >= 0 ? QString::number(double(us) / 1000.0, 'f', 3) : QString(),
            written ? oldValue : QString(),
            written ? QString::number(written->second) : QString()};
}
