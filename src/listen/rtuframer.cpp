#include "rtuframer.h"

#include "frame.h"
#include "rtushape.h"

namespace {

bool crcOk(const uint8_t* data, int length) {
    const uint16_t crc = crc16Modbus(data, std::size_t(length - 2));
    return data[length - 2] == (crc & 0xFF) && data[length - 1] == (crc >> 8);
}

} // namespace

void RtuFramer::feed(const QByteArray& bytes, WireTime at) {
    if (bytes.isEmpty()) return;
    // The first of these bytes came about their own length's time before `at`: a longer
    // silence since the last byte ends what waits.
    if (last_.isValid() && at.isValid() && waiting() > 0) {
        const qint64 firstUs = at.monoUs - qint64(bytes.size() - 1) * timing_.characterUs();
        if (firstUs - last_.monoUs >= timing_.frameGapUs() + timing_.characterUs()) silence();
    }
    // Every byte of a read gets its estimated arrival, so a frame keeps the time of its own end.
    const qint64 charUs = timing_.characterUs();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        WireTime t = at;
        const qint64 back = qint64(bytes.size() - 1 - i) * charUs;
        if (t.isValid()) {
            t.monoUs -= back;
            t.wallUs -= back;
            if (last_.isValid() && t.monoUs < last_.monoUs) t = last_;
        }
        times_.append(t);
    }
    buffer_ += bytes;
    last_ = at;
    extract();
}

void RtuFramer::silence() {
    if (!buffer_.isEmpty()) toJunk(buffer_.size());
    emitJunk();
}

int RtuFramer::wholeAt(qsizetype at, bool* more) const {
    const auto* data = reinterpret_cast<const uint8_t*>(buffer_.constData()) + at;
    const qsizetype available = buffer_.size() - at;
    if (available < 2) {
        // One byte: a frame may begin with it if it is an address.
        if (more && rtu::frameAddress(data[0])) *more = true;
        return 0;
    }
    rtu::FrameFit fits[4];
    const int n = rtu::frameFits(data, available, fits);
    for (int i = 0; i < n; ++i) {
        const int length = fits[i].length;
        if (length > rtu::MaxFrameBytes) continue;
        if (length == 0 || length > available) {
            if (more) *more = true;
            continue;
        }
        if (length >= rtu::MinFrameBytes && crcOk(data, length)) return length;
    }
    return 0;
}

void RtuFramer::extract() {
    while (!buffer_.isEmpty()) {
        bool more = false;
        if (const int length = wholeAt(0, &more)) {
            emitJunk();
            emitFrame(length);
            continue;
        }
        if (!more) {
            toJunk(1);
            continue;
        }
        // The head may begin a frame still coming; a whole frame further on says it does not
        // (the head was noise, or a frame whose CRC is bad).
        qsizetype next = 0;
        for (qsizetype k = 1; k + rtu::MinFrameBytes <= buffer_.size(); ++k) {
            if (wholeAt(k, nullptr)) {
                next = k;
                break;
            }
        }
        if (next == 0) break;
        toJunk(next);
    }
    // Bytes no frame holds are handed on in runs of bounded length.
    if (junk_.size() >= rtu::MaxFrameBytes) emitJunk();
    // The head waits only while a frame of at most MaxFrameBytes may still begin there, so
    // what is held stays bounded.
}

void RtuFramer::toJunk(qsizetype count) {
    if (count <= 0) return;
    if (junk_.isEmpty()) junkStart_ = times_.first();
    junk_ += buffer_.left(count);
    junkEnd_ = times_.at(count - 1);
    buffer_.remove(0, count);
    times_.remove(0, count);
}

void RtuFramer::emitJunk() {
    if (junk_.isEmpty()) return;
    HeardFrame f;
    f.bytes.swap(junk_);
    f.start = junkStart_;
    f.end = junkEnd_;
    sink_(f);
}

void RtuFramer::emitFrame(int length) {
    HeardFrame f;
    f.bytes = buffer_.left(length);
    f.whole = true;
    f.start = times_.first();
    f.end = times_.at(length - 1);
    buffer_.remove(0, length);
    times_.remove(0, length);
    sink_(f);
}
