#pragma once
// Who put a request on the line, and what the request is for: carried by every transaction,
// so each view picks the traffic it shows from the transaction itself.
#include <QMetaType>
#include <QString>
#include <cstdint>

enum class Origin : uint8_t {
    Operator,    // the operator's window: its buttons and its poll
    MultiPoll,   // the multi-sensor poll
    Scan,        // the bus scan and identify-one
    Assign,      // address assignment
    Cli,         // ppmscope-cli
    Gateway,     // ppmscope-gateway
    Calibration, // a calibration procedure
    Listen,      // heard on a bus this tool only listens to (another master's request)
    ModbusTcp,   // a remote master through the gateway's Modbus TCP server
    None,        // bytes no request asked for
};

// A stable English key for files, logs and scripts ("window", "multi", "scan", "assign",
// "cli", "gateway", "calibration", "listen", "modbus-tcp", "none").
QString originKey(Origin origin);
// The origin's short name in the window's language, for the traffic monitor.
QString originText(Origin origin);

// What the operator's window meant a request for: which boxes its answer fills.
struct Purpose {
    enum Kind : uint8_t {
        None,       // no display of the window's (every tool's request)
        Query,      // the measurement query: the value boxes from the request's start register
        ParamRead,  // one parameter row's read
        ParamWrite, // one parameter row's write
        Address,    // the address read or change: the address boxes
    };
    Kind kind = None;
    int row = -1; // the parameter row (0..2) of a parameter read or write

    bool operator==(const Purpose& o) const { return kind == o.kind && row == o.row; }
};
