#pragma once
// What the simulator's network fronts (the raw or RFC 2217 bridge, the Modbus TCP gateway)
// start from: the sensors' pseudo-terminal opened raw, and a TCP server on loopback.
#include <QString>

class QTcpServer;

// The device opened non-blocking and raw; -1 with why in *error (when given) on failure.
int openRawDevice(const QString& devicePath, QString* error);
// Loopback only: the simulator is for tests and demonstrations on this machine. False with why
// in *error (when given).
bool listenOnLoopback(QTcpServer& server, quint16 port, QString* error);
