#pragma once
// Finds the Modbus RTU frames in the bytes heard on a bus. Two rules, as the standard has
// them and as real lines break them:
// - a silence of 3.5 characters ends a frame: where the arrival times show one, what waits is
//   ended there (a frame, or bytes no frame holds);
// - where no silence shows (a USB adapter or a network line hands bytes over in bursts, two
//   frames in one read), a frame is a run of bytes with a good CRC whose length fits a request
//   or a reply of its function code (rtushape.h); bytes before the next such run that belong
//   to none are handed on as one unframed run, which the pairer judges as the reply's bytes or
//   counts as noise.
// Pure: the caller gives the bytes with the time they were read, and tells it of a silence.
#include "linetiming.h"
#include "wiretime.h"

#include <QByteArray>
#include <QList>
#include <functional>

struct HeardFrame {
    QByteArray bytes;
    bool whole = false; // a frame: good CRC and an RTU shape; otherwise bytes no frame holds
    WireTime start;     // when its first byte was read
    WireTime end;       // when its last byte was read
};

class RtuFramer {
public:
    using Sink = std::function<void(const HeardFrame&)>;
    explicit RtuFramer(Sink sink) : sink_(std::move(sink)) {}

    void setTiming(const LineTiming& timing) { timing_ = timing; }
    const LineTiming& timing() const { return timing_; }

    // Bytes read at `at` (the time the last of them was read).
    void feed(const QByteArray& bytes, WireTime at);
    // The line has been silent for a frame gap since the last byte: what waits ends here.
    void silence();
    // Bytes held back: the head of a frame still coming, or bytes not yet known as noise.
    qsizetype waiting() const { return buffer_.size() + junk_.size(); }
    // When the last byte was read (invalid before any).
    WireTime lastArrival() const { return last_; }

private:
    void extract();
    // The length of a whole frame (good CRC, a shape that fits) beginning at `at`; 0: none
    // whole there; sets *more when one may still be coming.
    int wholeAt(qsizetype at, bool* more) const;
    void toJunk(qsizetype count);
    void emitJunk();
    void emitFrame(int length);

    Sink sink_;
    LineTiming timing_;
    QByteArray buffer_;     // bytes not yet framed
    QList<WireTime> times_; // when each of them was read
    QByteArray junk_;       // bytes no frame holds, since the last frame
    WireTime junkStart_, junkEnd_;
    WireTime last_;
};
