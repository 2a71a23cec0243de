#pragma once
// What --check-config prints: the broker, each line with its sensors and how much of the
// line's time their periods take, the metrics endpoint and the queue.
#include "gatewayconfig.h"

#include <QString>

// Wire time of one poll at this baud: the 8-byte request and its 19-byte reply, at the
// framing's bits a byte (10 for 8N1, 11 for 8E1).
double pollWireMs(int baud, const LineFraming& framing = {});
QString configSummary(const GatewayConfig& config, const QString& queuePath);
// The Modbus TCP server's part of it: where it listens, its bounds, each sensor's unit id.
QString modbusServerSummary(const GatewayConfig& config);
