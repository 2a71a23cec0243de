#pragma once
// The receive rules every serial back end shares, in one place: the back ends (a local port,
// a line behind a serial device server) only move bytes, open and close.
//
// - Received bytes wait here until Input takes them; InputLen 0 takes all, n > 0 at most n,
//   oldest first. InputMode takes 0 (text) or 1 (bytes): Input hands over bytes either way.
// - RThreshold n > 0 raises one Receive (2) while at least n bytes wait, queued and delivered
//   from the event loop (CommEventQueue), checked again at delivery: bytes taken or dropped
//   meanwhile, or a threshold raised, cancel it. 0 raises nothing.
// - InBufferCount 0 drops what waits here and what the back end and the operating system hold
//   (dropPending()); other counts are refused. SThreshold takes only 0: no send events.
// - bytesWaiting() fetches what the operating system holds but the event loop has not read yet
//   (fetchPending()), quietly: bytes fetched inside a call raise no bytesArrived, so a handler
//   of that very signal may ask (the Line does, as an answer settles) and the rest of a reply
//   that came meanwhile still reaches the threshold. Only when such a fetch made the bound
//   drop bytes does one bytesArrived follow, from the event loop.
// - Wire stamps: lastWriteTime is given by the back end when it hands Output to the driver,
//   lastReadTime when it read the newest waiting bytes.
// - At most MaxBufferedInput bytes wait; the oldest go first, counted in droppedInput(). What
//   a back end gave up before it reached here (a Telnet subnegotiation longer than any real
//   one) is counted there too, and announced the same way, so the Line counts it as noise.
#include "commeventqueue.h"
#include "serialcontrol.h"

class ReceiveCore : public SerialControl {
    Q_OBJECT
public:
    explicit ReceiveCore(QObject* parent = nullptr);

    bool setInputMode(int16_t mode) override;
    bool setInputLen(int16_t len) override;
    bool setInBufferCount(int16_t n) override;
    bool setSThreshold(int16_t n) override { return n == 0; }
    bool setRThreshold(int16_t n) override;
    std::optional<QByteArray> input() override;
    std::optional<int16_t> commEvent() const override { return events_.current(); }
    int16_t receiveThreshold() const override { return rThreshold_; }
    int bytesWaiting() override;
    QByteArray peek() const override { return lineOpen() ? rx_ : QByteArray(); }
    WireTime lastWriteTime() const override { return wrote_; }
    WireTime lastReadTime() const override { return read_; }
    quint64 droppedInput() const override { return dropped_; }

protected:
    // Whether the line is open as Input and the events see it.
    virtual bool lineOpen() const = 0;
    // Take, without waiting, what the operating system holds for the line, and hand it to
    // received().
    virtual void fetchPending() = 0;
    // Drop what the back end and the operating system hold for the line (what waits here goes
    // too, right after).
    virtual void dropPending() = 0;
    // Hand over, without any system call, bytes the back end already holds but has not handed
    // to received() (read while its own arrival signal was on its way); asked before Input and
    // before a threshold is checked. None by default.
    virtual void collect() {}

    // Line bytes the back end read at `at`.
    void received(const QByteArray& bytes, WireTime at);
    // Bytes the back end read and gave up itself: counted in droppedInput() and announced
    // (bytesArrived) when `announce`; received() announces them otherwise, when it follows.
    void droppedBeforeReceive(quint64 bytes, bool announce);
    void wrote(WireTime at) { wrote_ = at; }
    // A line event other than a receive (a line error, the device gone).
    void raise(int16_t code) { events_.raise(code); }
    // A new line: nothing of the earlier one is left to take or to deliver.
    void beginLine();
    // The line closed: what waited is gone with it. Events already raised (the device gone)
    // are still delivered.
    void clearReceived() { rx_.clear(); }
    // Raises Receive when the threshold is met now (a line that just became ready).
    void checkThreshold();

private:
    // Bytes fetched inside fetch raise no bytesArrived.
    template <typename Fetch> void quietly(Fetch fetch);
    void noticeDrop();
    // A drop is announced now, or from the event loop when made inside a quiet fetch.
    void announceDrop();

    QByteArray rx_; // received line bytes not yet taken by Input
    int16_t inputLen_ = 0;
    int16_t rThreshold_ = 0;
    bool quiet_ = false; // inside a call: bytes fetched there raise no bytesArrived
    // Bytes taken, dropped or a threshold raised since a receive event was queued drop it.
    CommEventQueue events_{
        [this] { return rThreshold_ > 0 && lineOpen() && rx_.size() >= rThreshold_; }, this};
    WireTime wrote_;
    WireTime read_;
    quint64 dropped_ = 0;         // bytes given up past MaxBufferedInput
    bool dropNoticeOwed_ = false; // a quiet fetch dropped bytes; bytesArrived is queued
};
