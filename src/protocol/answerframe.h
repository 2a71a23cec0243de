#pragma once
// The verified frame inside what came back for a request (stray bytes before it left out), for
// a gateway that passes the answer on as a PDU: a Modbus TCP server in front of a serial line.
#include "reading.h"

#include <QByteArray>

// Empty unless the reading is Ok or an exception.
QByteArray answerFrame(const QByteArray& request, const QByteArray& reply, const Reading& reading);
