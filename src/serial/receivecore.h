#pragma once
// The receive rules every serial back end shares, in one place: the back ends (a local port,
// a line behind a serial device server) only move bytes, open and close.
//
// - Received bytes wait here until take() hands them all over, oldest first.
// - drop() drops what waits here and what the back end and the operating system hold
//   (dropPending()).
// - bytesWaiting() fetches what the operating system holds but the event loop has not read yet
//   (fetchPending()), quietly: bytes fetched inside a call raise no bytesArrived, so a handler
//   of that very signal may ask (the Line does, as an answer settles). Only when such a fetch
//   made the bound drop bytes does one bytesArrived follow, from the event loop.
// - Wire stamps: lastWriteTime is given by the back end when it hands a write to the driver,
//   lastReadTime when it read the newest waiting bytes.
// - At most MaxBufferedInput bytes wait; the oldest go first, counted in droppedInput(). What
//   a back end gave up before it reached here (a Telnet subnegotiation longer than any real
//   one) is counted there too, and announced the same way, so the Line counts it as noise.
// - Line errors and the device's loss are raised here and reported from the event loop, in
//   order (lineError, lost); those of an earlier line are not reported for a new one.
// - The target as given (transport.h): a port name ("COM3") is looked up in the port map at
//   every open, anything else is the device or the URL itself.
#include "portmap.h"
#include "transport.h"

#include <memory>

class ReceiveCore : public Transport {
    Q_OBJECT
public:
    explicit ReceiveCore(std::shared_ptr<PortMap> map = nullptr, QObject* parent = nullptr);

    bool setTarget(const QString& target) override;
    QString target() const override { return target_; }
    QByteArray take() override;
    void drop() override;
    int bytesWaiting() override;
    QByteArray peek() const override { return lineOpen() ? rx_ : QByteArray(); }
    WireTime lastWriteTime() const override { return wrote_; }
    WireTime lastReadTime() const override { return read_; }
    quint64 droppedInput() const override { return dropped_; }

protected:
    // Whether the line is open for take() and the events.
    virtual bool lineOpen() const = 0;
    // Take, without waiting, what the operating system holds for the line, and hand it to
    // received().
    virtual void fetchPending() = 0;
    // Drop what the back end and the operating system hold for the line (what waits here goes
    // too, right after).
    virtual void dropPending() = 0;
    // Hand over, without any system call, bytes the back end already holds but has not handed
    // to received() (read while its own arrival signal was on its way); asked before take().
    // None by default.
    virtual void collect() {}

    // What the target reaches now: a port name through the map, anything else itself.
    PortMap::Entry resolveTarget() const { return PortMap::resolve(map_.get(), target_); }
    // Whether the target is a port name of the map (the window's "COM3"), not a path or URL.
    bool targetIsPortName() const { return PortMap::portNumber(target_).has_value(); }
    // The line in messages: "COM3 (/dev/ttyUSB0)" for a port name, else the reached thing
    // as given, with what a link leads to: "/dev/ttyUSB0", "/dev/serial/by-id/x (/dev/ttyUSB0)".
    QString named(const QString& reached) const;

    // Line bytes the back end read at `at`.
    void received(const QByteArray& bytes, WireTime at);
    // Bytes the back end read and gave up itself: counted in droppedInput() and announced
    // (bytesArrived) when `announce`; received() announces them otherwise, when it follows.
    void droppedBeforeReceive(quint64 bytes, bool announce);
    void wrote(WireTime at) { wrote_ = at; }
    // A line error (LineErrorCode), reported from the event loop.
    void raiseLineError(int16_t code);
    // The device went away: lost() follows from the event loop.
    void raiseLost();
    // A new line: nothing of the earlier one is left to take or to report.
    void beginLine();
    // The line closed: what waited is gone with it. Events already raised (the device gone)
    // are still reported.
    void clearReceived() { rx_.clear(); }

    std::shared_ptr<PortMap> map_;
    QString target_ = QStringLiteral("COM1");

private:
    // Bytes fetched inside fetch raise no bytesArrived.
    template <typename Fetch> void quietly(Fetch fetch);
    void noticeDrop();
    // A drop is announced now, or from the event loop when made inside a quiet fetch.
    void announceDrop();
    // Runs report from the event loop, unless a new line began meanwhile.
    template <typename Report> void later(Report report);

    QByteArray rx_;         // received line bytes not yet taken
    bool quiet_ = false;    // inside a call: bytes fetched there raise no bytesArrived
    quint64 lineCount_ = 0; // lines begun: events of an earlier one are not reported
    WireTime wrote_;
    WireTime read_;
    quint64 dropped_ = 0;         // bytes given up past MaxBufferedInput
    bool dropNoticeOwed_ = false; // a quiet fetch dropped bytes; bytesArrived is queued
};
