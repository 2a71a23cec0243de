#pragma once
// What a heard reply is worth against the heard request it follows. The requests this tool
// sends itself (eight bytes: reads, the single write, the sensor's address requests) are
// judged by the one judge (judge.h), so the listener's verdict is the one the master's own
// line comes to; any other function code is judged by its shape: a whole frame that answers
// it (rtushape.h) is ok or an exception, anything else a bad CRC or incomplete.
#include "reading.h"

#include <QByteArray>

Reading judgeHeard(const QByteArray& request, const QByteArray& reply);
