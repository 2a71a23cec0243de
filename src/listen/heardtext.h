#pragma once
// What a heard transaction says, in words: its request's PDU named (function, start,
// quantity, a write's value), and the values its answer carries: decoded as the operator's
// window decodes them (sensorvalues.h) where the address is this sensor's, as plain
// register=value pairs for any other device. Keyed English for the command line and files,
// the window's language for the monitor.
#include "transaction.h"

#include <QString>

enum class HeardLanguage { Keys, Window };

// "read holding registers start=0 count=2", "读保持寄存器 起始=0 数量=2"; a function without
// a name is "function 0x41"; a broadcast ends in " broadcast" ("广播").
QString requestText(const QByteArray& request, HeardLanguage language);
// The values of an answered transaction: sensor values where `sensor`, else
// "register=value" pairs of a register read or write; an exception's code and meaning.
QString valuesText(const Transaction& t, bool sensor, HeardLanguage language);
