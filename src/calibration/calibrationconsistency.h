#pragma once
// Whether a record says one thing throughout: what a certificate may be printed from. A record
// edited by hand, or written by another tool, can claim "passed" beside a point outside its
// tolerance; such a record is refused, naming the field. Qt Core only.
#include "calibrationrecord.h"

#include <QString>

// Empty when the record holds together; otherwise "field: what contradicts it" (English, the
// record's language), the field named as in the record's JSON ("points[1].asLeft").
QString calibrationRecordContradiction(const CalibrationRecord& record);
