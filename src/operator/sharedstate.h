#pragma once
// The state every handler of the main window shares. Names and widths follow the
// sensor tool's own vocabulary so that a handler reads like its description: a legacy layer,
// kept to the operator window's handlers (src/operator). HiByte and LoByte are named for
// where the old tool put them, not for which half of the CRC they hold.
#include <QString>
#include <cstdint>

// Kind of the request whose reply is awaited; reply decoding dispatches on it.
enum CmdKind : int16_t {
    CmdNone = 0,
    Query = 1,
    ParamRead = 2,
    ParamWrite = 3,
    Address = 5, // 4 is not used
};

struct SharedState {
    int16_t CommNum = 0;  // serial port number, 1-based
    int16_t CommRate = 0; // baud rate; 0 read at start-up stands for 9600
    int32_t HiByte = 0;   // LOW-order CRC byte of the last Crc16 (sent first)
    uint8_t LoByte = 0;   // HIGH-order CRC byte of the last Crc16 (sent second)
    bool CommReady = false;
    QString SentHex;
    int16_t CmdType = CmdNone;
    int16_t ReplyLen = 0;
    int32_t RecvCount = 0;
    int16_t ParamIndex = 0;
    // The text of the last box that said the port could not be used: closed by itself when
    // the port is back.
    QString PortFailureText;
};
