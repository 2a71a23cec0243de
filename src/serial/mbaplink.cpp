/*
 * Numbers outgoing requests and sorts what comes back by those numbers. request() makes its id the
 * newest, and replies() hands up just the ADUs that carry it. Both share sent_ and recent_, which
 * reset() clears while next_ runs on.
 */
#include "mbaplink.h"

QByteArray MbapLink::request(const QByteArray& rtuFrame) {
    const auto adu = mbap::fromRtu(rtuFrame);
    if (!adu) return {};
    if (sent_) {
        // next_ has not moved yet, so this is still the previous request's id. Without the sent_
        // check the first request would file id 0, which never went out.
        recent_.append(lastTransaction());
        if (recent_.size() > RecentIds) recent_.removeFirst();
    }
    sent_ = true;
    return mbap::encode(next_++, adu->unit, adu->pdu);
}

MbapLink::Decoded MbapLink::replies(const QByteArray& chunk) {
    Decoded out;
    reader_.append(chunk);
    // One chunk can complete several ADUs or none, so the reader is drained until it needs more
    // bytes.
    for (;;) {
        mbap::Adu adu;
        QString why;
        const auto result = reader_.next(&adu, &out.dropped, &why);
        if (result == mbap::Reader::Result::NeedMore) break;
        if (result != mbap::Reader::Result::Adu) {
            ++malformed_;
            out.reasons << why;
            continue;
        }
        const quint64 bytes = quint64(mbap::HeaderBytes + adu.pdu.size());
        if (sent_ && adu.transaction == lastTransaction()) {
            out.rtu += mbap::rtuFrame(adu.unit, adu.pdu);
            continue;
        }
        out.dropped += bytes;
        if (recent_.contains(adu.transaction)) {
            ++late_;
            out.reasons << QStringLiteral("a late reply to transaction %1 (the request went "
                                          "out before transaction %2): given up")
                               .arg(adu.transaction)
                               .arg(lastTransaction());
        } else {
            ++stray_;
            out.reasons << QStringLiteral("a reply to transaction %1, never sent: given up")
                               .arg(adu.transaction);
        }
    }
    return out;
}

void MbapLink::reset() {
    reader_.clear();
    recent_.clear();
    sent_ = false;
    // The ids go on counting: a reply the old connection still delivers cannot match.
}
