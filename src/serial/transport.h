#pragma once
// What every line is to the layers above: a transport that opens, closes, writes, and reports
// the bytes it received with their arrival times and the line's errors. Every operation
// reports failure to its caller: setters return false, getters return no value.
//
// A line is named by its target, as given: a device path ("/dev/ttyUSB0"), a network line's
// URL ("tcp://192.0.2.5:4001", networkline.h), or a port name the port map knows ("COM3",
// portmap.h), looked up at every open. Messages and the description name it so.
#include "lineframing.h"
#include "rs485.h"
#include "wiretime.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdint>
#include <optional>

// The errors lineError() reports. The numbers are the classic serial control's event codes,
// so a view that shows them as such passes them on unchanged.
namespace LineErrorCode {
constexpr int16_t Break = 1001;    // a break was received
constexpr int16_t Frame = 1004;    // framing error
constexpr int16_t Overrun = 1006;  // bytes were lost (the UART's or the kernel's buffer full)
constexpr int16_t RxParity = 1009; // parity error
} // namespace LineErrorCode

class Transport : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~Transport() override = default;

    // Where the next open goes (see above); fails while open or when empty.
    virtual bool setTarget(const QString& target) = 0;
    virtual QString target() const = 0;
    virtual bool setSettings(const QString& settings) = 0; // "9600,N,8,1"
    // The settings in effect, so a tool that tries other rates can put them back; empty: not
    // known to this back end.
    virtual QString settings() const { return {}; }
    virtual bool setPortOpen(bool open) = 0;
    virtual std::optional<bool> portOpen() const = 0;
    // Hands the bytes to the line; never waits for them to leave.
    virtual bool write(const QByteArray& bytes) = 0;
    // Every received byte waiting, oldest first; empty while closed.
    virtual QByteArray take() = 0;
    // Drops what was received and not yet taken, including what the operating system (and a
    // device server that can be asked) still holds.
    virtual void drop() = 0;

    // What is needed to stamp and judge traffic.
    virtual int bytesWaiting() = 0;      // received, not yet taken
    virtual QByteArray peek() const = 0; // those bytes, left in place
    // When the last write was handed to the driver, and when the newest waiting byte was
    // read from it.
    virtual WireTime lastWriteTime() const = 0;
    virtual WireTime lastReadTime() const = 0;
    // A human name of the line ("/dev/ttyUSB0 · 9600 8N1", "COM1 → /dev/ttyUSB0 · 9600 8N1");
    // empty while closed.
    virtual QString lineDescription() const = 0;
    // The device file the open port reaches (links followed); empty while closed or where
    // there is no device file (a network line, a double in memory).
    virtual QString devicePath() const { return QString(); }
    // A line over the network opens in the background: it reads as open at once, and
    // connecting() holds until it is ready or has failed (then it reads as closed and
    // openChanged(false) follows). Local ports open at once and never connect.
    virtual bool connecting() const { return false; }
    // Why the line last failed or went away, for the operator ("tcp://192.0.2.5:4001: 连接被拒绝");
    // the cause only, no advice (each program adds its own). Empty when there is nothing to say.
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
    // naming it. Only local ports have it: elsewhere only off is taken.
    virtual bool setRs485(const Rs485Settings& settings) { return !settings.enabled(); }
    // What the open device reports (TIOCGRS485); off where it reports nothing.
    virtual Rs485Settings rs485() const { return {}; }
    // Whether frames cross the wire with their CRC. A Modbus TCP line carries the unit id and
    // the PDU only (MBAP): its frames get a CRC for the judge, and views show them without it.
    virtual bool crcOnWire() const { return true; }

signals:
    // Bytes came in (or bytes were given up to the bound: droppedInput() grew).
    void bytesArrived();
    // The port opened, closed or went away.
    void openChanged(bool open);
    // A line error (LineErrorCode) was seen, raised from the event loop.
    void lineError(int code);
    // The device went away (adapter unplugged, peer closed); the port reads as closed from
    // then on. Raised from the event loop, after openChanged(false).
    void lost();
};

// "9600,E,8,1" -> 9600; a bad rate or a framing this tool does not set (lineframing.h)
// gives no value.
std::optional<qint32> parseSettings(const QString& settings);
