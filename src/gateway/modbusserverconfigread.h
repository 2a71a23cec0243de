#pragma once
// Reading [modbus_server] and the sensors' unit and allow_writes keys: for the configuration's
// reader only.
#include "gatewayconfig.h"

#include <toml++/toml.h>

// Reads into c (whose lines are read already), adding what is wrong to errors.
void readModbusServerConfig(const toml::table& root, const QString& path, GatewayConfig& c,
                            QList<ConfigError>& errors);
