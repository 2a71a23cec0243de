#pragma once
// The operator window's serial control, MSComm1, as its handlers know it: the classic
// control's properties and events (CommPort, Settings, PortOpen, Output, Input, InputLen,
// RThreshold, CommEvent, OnComm). The running window's is OperatorLine, over the Line; below
// the window every line is a Transport (transport.h), with no threshold and no receive events.
// Every operation reports failure to its caller: setters return false, getters return no value.
#include "transport.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdint>
#include <optional>

// CommEvent codes. 2 is the only one whose handler reads bytes; the line errors are the
// transport's (LineErrorCode).
namespace CommEventCode {
constexpr int16_t Receive = 2; // RThreshold bytes are waiting
constexpr int16_t Break = LineErrorCode::Break;
constexpr int16_t Frame = LineErrorCode::Frame;
constexpr int16_t Overrun = LineErrorCode::Overrun;
constexpr int16_t RxParity = LineErrorCode::RxParity;
constexpr int16_t DeviceLost = 1100; // the device went away (Transport::lost); the port reads
                                     // as closed afterwards
} // namespace CommEventCode

class SerialControl : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SerialControl() override = default;

    virtual bool setCommPort(int16_t port) = 0; // 1-based; fails outside 1..255 or while open
    virtual std::optional<int16_t> commPort() const = 0;
    virtual bool setSettings(const QString& settings) = 0; // "9600,N,8,1"
    // The settings in effect, so a tool that tries other rates can put them back; empty: not
    // known to this back end.
    virtual QString settings() const { return {}; }
    virtual bool setPortOpen(bool open) = 0;
    virtual std::optional<bool> portOpen() const = 0;
    virtual bool setInputMode(int16_t mode) = 0;  // 1: bytes
    virtual bool setInputLen(int16_t len) = 0;    // 0: everything waiting
    virtual bool setInBufferCount(int16_t n) = 0; // 0: drop received bytes
    virtual bool setOutBufferCount(int16_t n) = 0;
    virtual bool setSThreshold(int16_t n) = 0;
    virtual bool setRThreshold(int16_t n) = 0;           // 0: no receive events
    virtual bool setOutput(const QByteArray& bytes) = 0; // never waits for the bytes to leave
    virtual std::optional<QByteArray> input() = 0;
    virtual std::optional<int16_t> commEvent() const = 0;

    // Beyond the classic control: what the window shows of the line (transport.h).
    virtual int16_t receiveThreshold() const = 0; // RThreshold as set
    virtual int bytesWaiting() = 0;               // received, not yet taken by Input
    virtual QByteArray peek() const = 0;          // those bytes, left in place
    // When the last Output was handed to the driver, and when the newest waiting byte was
    // read from it.
    virtual WireTime lastWriteTime() const = 0;
    virtual WireTime lastReadTime() const = 0;
    // A human name of the line ("COM1 → /dev/ttyUSB0 · 9600 8N1"); empty while closed.
    virtual QString lineDescription() const = 0;
    // The device file the open port reaches (links followed); empty while closed or where
    // there is no device file (a double in memory).
    virtual QString devicePath() const { return QString(); }
    // A line over the network opens in the background: it reads as open at once, and
    // connecting() holds until it is ready or has failed (then it reads as closed and
    // openChanged(false) follows). Local ports open at once and never connect.
    virtual bool connecting() const { return false; }
    // Why the line last failed or went away, for the operator ("tcp://192.0.2.5:4001: 连接被拒绝");
    // empty when there is nothing to say.
    virtual QString lineProblem() const { return QString(); }
    // The last open failed because another program holds the device (lineProblem says which).
    virtual bool lineBusy() const { return false; }
    // Received bytes given up because more than MaxBufferedInput waited untaken (a line
    // flooding between requests): counted as noise, never kept without bound.
    virtual quint64 droppedInput() const { return 0; }
    static constexpr qsizetype MaxBufferedInput = Transport::MaxBufferedInput;
    // The line's rate is not this tool's to set: a raw network line (tcp://) passes the bytes
    // through and its server is configured with the rate. setSettings is only kept there.
    virtual bool rateSetElsewhere() const { return false; }
    // Direction control by the kernel (rs485.h), put on the device at every open (and at once
    // when open). A device whose driver has no RS-485 mode fails to open, with lineProblem()
    // naming it and what to do. Only local ports have it: elsewhere only off is taken.
    virtual bool setRs485(const Rs485Settings& settings) { return !settings.enabled(); }
    // What the open device reports (TIOCGRS485); off where it reports nothing.
    virtual Rs485Settings rs485() const { return {}; }
    // Whether frames cross the wire with their CRC. A Modbus TCP line carries the unit id and
    // the PDU only (MBAP): its frames get a CRC for the judge, and views show them without it.
    virtual bool crcOnWire() const { return true; }

signals:
    // Raised from the event loop, never from inside one of the calls above.
    void onComm();
    // Bytes came in, whether or not they reach the threshold.
    void bytesArrived();
    // The port opened, closed or went away.
    void openChanged(bool open);
};
