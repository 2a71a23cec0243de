/*
 * Flattens a finished transaction into one row of text. recordFields() has to give its fields in
 * the order of recordColumns(), twelve in both, and a value that does not apply becomes an empty
 * string so that the later columns keep their places. The smaller functions pick out single values
 * and return nullopt where the transaction has none.
 */
#include "transactionrecord.h"

#include "protocol.h"

#include <QDateTime>

QStringList recordColumns() {
    return {QStringLiteral("time"),      QStringLiteral("elapsed_s"), QStringLiteral("port"),
            QStringLiteral("address"),   QStringLiteral("function"),  QStringLiteral("start"),
            QStringLiteral("registers"), QStringLiteral("co2_ppm"),   QStringLiteral("verdict"),
            QStringLiteral("reply_ms"),  QStringLiteral("old_value"), QStringLiteral("new_value")};
}

std::optional<uint16_t> co2Ppm(const Transaction& t) {
    const Reading& r = t.reading;
    // Only a read that starts exactly at RegCo2 counts; one that starts earlier and runs across it
    // gives no value.
    if (!r.ok() || r.kind != RequestKind::Read || r.startRegister != modbus::RegCo2 ||
        r.registers.isEmpty())
        return std::nullopt;
    return r.registers.first();
}

WireTime endedAt(const Transaction& t) {
    // Without a valid reply time, the time the request was sent stands in.
    return t.reading.replyReceived.isValid() ? t.reading.replyReceived : t.reading.requestSent;
}

QString isoTime(const WireTime& at) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(at.wallUs / 1000);
    // A plain local time prints no zone in ISO format; the fixed offset makes the text carry it,
    // such as +02:00.
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

std::optional<std::pair<uint16_t, uint16_t>> writtenValue(const Transaction& t) {
    const RequestKind kind = t.reading.kind;
    // addr 06 reg-hi reg-lo value-hi value-lo crc crc
    if ((kind != RequestKind::Write && kind != RequestKind::AddressChange) || t.request.size() < 6)
        return std::nullopt;
    // The cast to uint8_t comes first because char may be signed, and a byte such as 0xFF would
    // otherwise extend its sign. Value bytes 0x27 0x10 combine to 10000.
    const auto byte = [&](int i) { return uint16_t(uint8_t(t.request[i])); };
    return std::make_pair(uint16_t(byte(2) << 8 | byte(3)), uint16_t(byte(4) << 8 | byte(5)));
}

QStringList recordFields(const Transaction& t, const QString& port, qint64 startMonoUs,
                         const QString& oldValue) {
    const Reading& r = t.reading;
    const WireTime at = endedAt(t);
    QStringList registers;
    if (r.ok())
        for (const uint16_t v : r.registers)
            registers << QString::number(v);
    const auto co2 = co2Ppm(t);
    // Microseconds: 12345 is written as 12.345 in reply_ms, and a negative value leaves the field
    // empty.
    const qint64 us = r.replyMicros();
    const auto written = writtenValue(t);
    return {isoTime(at),
            at.isValid() ? QString::number(double(at.monoUs - startMonoUs) / 1e6, 'f', 3)
                         : QString(),
            port,
            QString::number(r.address),
            QString::number(r.function),
            QString::number(r.startRegister),
            registers.join(QLatin1Char(' ')),
            co2 ? QString::number(*co2) : QString(),
            t.extra ? QStringLiteral("extra_answer") : verdictKey(r.verdict),
            us >= 0 ? QString::number(double(us) / 1000.0, 'f', 3) : QString(),
            written ? oldValue : QString(),
            written ? QString::number(written->second) : QString()};
}
