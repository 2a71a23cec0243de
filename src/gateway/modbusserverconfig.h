#pragma once
// The gateway's Modbus TCP server in the configuration:
//
//   [modbus_server]
//   listen = "127.0.0.1:5020"   # HOST:PORT; loopback unless another address is named;
//                               # port 0: any free one
//   max_connections = 8         # clients at once; more are refused at connection
//   max_queued = 16             # requests of one client waiting for the line; more: busy (06)
//   idle_timeout_s = 60         # a client silent this long is disconnected
//
//   [[line.sensor]]
//   unit = 12                   # its unit id for the server (default: its address)
//   allow_writes = false        # function 06 from a remote master (default: refused, 01)
//
// Read once at start, beside the rest of the file (modbusserverconfigread.h); every mistake is
// a ConfigError.
#include <QString>

struct ModbusServerConfig {
    bool enabled = false; // [modbus_server] given
    QString host = QStringLiteral("127.0.0.1");
    int port = 5020;
    int maxConnections = 8;
    int maxQueued = 16;
    int idleTimeoutS = 60;
};
