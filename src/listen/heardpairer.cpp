#include "heardpairer.h"

#include "heardjudge.h"
#include "rtushape.h"

namespace {

// A whole frame taken as a request: its length is the one a request of its function has.
bool requestShaped(const QByteArray& bytes) {
    rtu::FrameFit fits[4];
    const int n =
        rtu::frameFits(reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size(), fits);
    for (int i = 0; i < n; ++i)
        if (fits[i].request && fits[i].length == bytes.size()) return true;
    return false;
}

// The reply bytes a request keeps: more than any reply and the noise around it.
constexpr qsizetype MaxReplyBytes = 2 * rtu::MaxFrameBytes;

} // namespace

void HeardPairer::frame(const HeardFrame& f) {
    if (f.whole) ++frames_;
    if (waiting()) {
        if (f.whole && rtu::answers(request_, f.bytes)) {
            reply_ += f.bytes;
            replyEnd_ = f.end;
            close();
            return;
        }
        if (!f.whole || !requestShaped(f.bytes)) {
            // The reply's bytes so far (noise, a frame whose CRC is bad, another server's).
            const qsizetype room = MaxReplyBytes - reply_.size();
            reply_ += f.bytes.left(room);
            if (f.bytes.size() > room) countNoise(f.bytes.size() - room);
            replyEnd_ = f.end;
            return;
        }
        close(); // another request: this one got what it got
    }
    if (f.whole && requestShaped(f.bytes)) {
        open(f);
        return;
    }
    countNoise(f.bytes.size());
}

void HeardPairer::open(const HeardFrame& request) {
    request_ = request.bytes;
    requestEnd_ = request.end;
    reply_.clear();
    replyEnd_ = WireTime();
    if (rtu::isBroadcast(request_)) close(); // nobody answers
}

void HeardPairer::close() {
    Transaction t;
    t.request = request_;
    t.reply = reply_;
    t.reading = judgeHeard(request_, reply_);
    t.reading.requestSent = requestEnd_;
    t.reading.replyReceived = reply_.isEmpty() ? WireTime() : replyEnd_;
    t.origin = Origin::Listen;
    request_.clear();
    reply_.clear();
    publish_(t);
}

void HeardPairer::expire(qint64 nowMonoUs) {
    const qint64 deadline = deadlineUs();
    if (deadline >= 0 && nowMonoUs >= deadline) close();
}

qint64 HeardPairer::deadlineUs() const {
    if (!waiting()) return -1;
    return requestEnd_.isValid() ? requestEnd_.monoUs + timeoutUs_ : 0;
}

void HeardPairer::finish() {
    if (waiting()) close();
}
