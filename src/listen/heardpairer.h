#pragma once
// Pairs the frames heard on a bus into transactions, as the master that sent them sees them:
// - a request opens a transaction; the bytes after it are its reply's, until a whole frame
//   answers it (same address and function, or the exception), another request is heard, or the
//   reply timeout passes; then they are judged (heardjudge.h): ok, exception, bad CRC, ...,
//   and no reply when nothing came;
// - a broadcast (address 0) is answered by nobody: it ends as it is heard;
// - a whole frame that answers no request heard (the monitor started mid-exchange, a reply
//   after its timeout) and bytes that belong to no request are noise: counted, never judged.
// Every transaction has the origin Origin::Listen, its request's stamp the request's last byte
// heard, its reply's the reply's last byte. Pure: the caller says what time it is.
#include "rtuframer.h"
#include "transaction.h"

#include <functional>

class HeardPairer {
public:
    using Publish = std::function<void(const Transaction&)>;
    static constexpr int DefaultTimeoutMs = 1000;

    explicit HeardPairer(Publish publish) : publish_(std::move(publish)) {}

    void setTimeoutMs(int ms) { timeoutUs_ = qint64(qMax(1, ms)) * 1000; }
    int timeoutMs() const { return int(timeoutUs_ / 1000); }

    void frame(const HeardFrame& frame);
    // Ends the waiting request when its reply time is up at `nowMonoUs`.
    void expire(qint64 nowMonoUs);
    // When the waiting request's reply time is up (monotonic us); -1: none waits.
    qint64 deadlineUs() const;
    // Ends the waiting request with what came (the listening stops).
    void finish();

    quint64 noiseBytes() const { return noise_; }
    quint64 framesHeard() const { return frames_; }
    bool waiting() const { return !request_.isEmpty(); }

private:
    void open(const HeardFrame& request);
    void close();
    void countNoise(qsizetype bytes) { noise_ += quint64(bytes); }

    Publish publish_;
    qint64 timeoutUs_ = qint64(DefaultTimeoutMs) * 1000;
    QByteArray request_; // the request waiting for its reply; empty: none
    WireTime requestEnd_;
    QByteArray reply_; // what came after it
    WireTime replyEnd_;
    quint64 noise_ = 0;
    quint64 frames_ = 0;
};
