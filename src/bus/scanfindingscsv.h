#pragma once
// The list of a bus scan as a CSV file, one row per responder in the order found, for the
// installation's records. Columns:
//
//   address   bus address (asked by the scan, or reported by the sensor when identified)
//   baud      the line speed it answered at
//   co2_ppm   the CO2 value of a clean measurement reply; empty otherwise
//   reply_ms  reply time in ms, 3 decimals
//   verdict   ok, exception, bad_crc, ... (verdictKey); late: the answer came after the try's
//             timeout (the sensor is there, the timeout too short)
//   doubtful  yes when something answered, but not cleanly; no otherwise
//   request   the request sent, hex
//   reply     every byte that came back, hex
#include "busscan.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

QStringList scanFindingColumns();
// The verdict column: the reply's verdict key, or "late" for an answer after the timeout (what
// the technician changes then is the timeout, whatever the answer said).
QString scanFindingVerdictKey(const ScanFinding& finding);
QStringList scanFindingFields(const ScanFinding& finding);
// A whole file: byte-order mark, header and one line per finding.
QByteArray scanFindingsCsv(const QList<ScanFinding>& findings);
