#pragma once
// One transaction as a row of named fields: the recording's CSV columns, the command line's
// CSV and JSON fields, the monitor's save. One place names and formats them.
//
//   time       ISO 8601, local time with milliseconds and UTC offset, of the reply (or of the
//              request when there was none)
//   elapsed_s  seconds since the recording (or run) started, 3 decimals
//   port       the line ("COM1", a device path)
//   address    bus address of the reply's frame (the request's when there was none)
//   function   function code, decimal
//   start      first register asked for
//   registers  the register values, decimal, blank-separated; empty unless ok, and for a late
//              reply
//   co2_ppm    register 0 of an ok read that starts at 0; empty otherwise (and when late)
//   verdict    ok, exception, bad_crc, wrong_address, wrong_function, wrong_length,
//              wrong_echo, incomplete, no_reply; extra_answer for a second whole answer to a
//              request already answered (two sensors at one address); late for a reply
//              that came after its request timed out (the reply_ms still counts from it)
//   reply_ms   reply time in ms, 3 decimals; empty without a reply
//   old_value  a parameter write or address change: the value last read for that register
//              (the address) in this run; empty when unknown or for any other request
//   new_value  a parameter write or address change: the value the request carries
#include "transaction.h"

#include <QStringList>
#include <optional>
#include <utility>

QStringList recordColumns();
// oldValue: what the caller knows of the written register before the write (KnownValues).
QStringList recordFields(const Transaction& t, const QString& port, qint64 startMonoUs,
                         const QString& oldValue = QString());

// A parameter write or address change: the register written and the value its request
// carries, whatever the reply.
std::optional<std::pair<uint16_t, uint16_t>> writtenValue(const Transaction& t);

// The CO2 value a transaction carries: an ok read from register 0 that answered its own request
// in time (not late) from its own sensor (not an extra answer).
std::optional<uint16_t> co2Ppm(const Transaction& t);
// When the transaction ended at the wire: the reply's stamp, else the request's.
WireTime endedAt(const Transaction& t);
// ISO 8601 local time with milliseconds and UTC offset.
QString isoTime(const WireTime& at);
