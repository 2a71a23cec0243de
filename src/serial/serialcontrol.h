#pragma once
// The serial port control all traffic goes through. Every operation reports
// failure to its caller: setters return false, getters return no value.
#include "lineframing.h"
#include "rs485.h"
#include "wiretime.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdint>
#include <optional>

// CommEvent codes. 2 is the only one whose handler reads bytes.
namespace CommEventCode {
constexpr int16_t Receive = 2;       // RThreshold bytes are waiting
constexpr int16_t Break = 1001;      // a break was received
constexpr int16_t Frame = 1004;      // framing error
constexpr int16_t Overrun = 1006;    // bytes were lost
constexpr int16_t RxParity = 1009;   // parity error
constexpr int16_t DeviceLost = 1100; // the device went away (adapter unplugged, peer closed);
                                     // the port reads as closed afterwards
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

    // Beyond the classic control: what is needed to stamp and judge traffic.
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
    // Far more than any reply (at most 255 bytes) and the noise of a busy bus between two
    // requests; the oldest bytes go first, so a reply that follows a flood is still read.
    static constexpr qsizetype MaxBufferedInput = 64 * 1024;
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

// "9600,E,8,1" -> 9600; a bad rate or a framing this tool does not set (lineframing.h)
// gives no value.
std::optional<qint32> parseSettings(const QString& settings);
