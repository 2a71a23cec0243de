/*
 * Sorts transactions into one tally per bus address and turns a tally into a row of text. add()
 * files each transaction under the first byte of its request, and the map's key order gives
 * addresses() its sorted result. deviceColumns() and deviceFields() are matched by position alone,
 * so a change to one needs the same change in the other.
 */
#include "devicestats.h"

#include "rtushape.h"

void DeviceStats::add(const Transaction& t) {
    if (t.request.isEmpty()) return;
    Device& d = devices_[uint8_t(t.request.at(0))];
    // Without a reply the sending time stands in. This comes before the broadcast branch, so a
    // broadcast updates the time too.
    d.lastSeen =
        t.reading.replyReceived.isValid() ? t.reading.replyReceived : t.reading.requestSent;
    if (rtu::isBroadcast(t.request)) {
        ++d.broadcasts;
        return;
    }
    d.tally->add(t);
}

QList<uint8_t> DeviceStats::addresses() const {
    QList<uint8_t> out;
    for (const auto& [address, device] : devices_)
        out << address;
    return out;
}

const DeviceStats::Device* DeviceStats::device(uint8_t address) const {
    const auto it = devices_.find(address);
    return it == devices_.end() ? nullptr : &it->second;
}

QStringList deviceColumns() {
    return {QStringLiteral("address"),   QStringLiteral("requests"),   QStringLiteral("ok"),
            QStringLiteral("exception"), QStringLiteral("bad_crc"),    QStringLiteral("other"),
            QStringLiteral("no_reply"),  QStringLiteral("broadcasts"), QStringLiteral("loss_pct"),
            QStringLiteral("p50_ms"),    QStringLiteral("p95_ms"),     QStringLiteral("max_ms"),
            QStringLiteral("last_seen")};
}

namespace {

QString ms(double us) {
    // A negative time means there is none.
    return us < 0 ? QString() : QString::number(us / 1000.0, 'f', 3);
}

} // namespace

QStringList deviceFields(uint8_t address, const DeviceStats::Device& d, const QString& lastSeen) {
    const TrafficStats& s = *d.tally;
    // An unsigned difference, so errors() has to include both kinds taken off: 7 errors with 2
    // exceptions and 4 bad CRCs leave 1.
    const quint64 other = s.errors() - s.replies(Verdict::Exception) - s.replies(Verdict::BadCrc);
    return {QString::number(address),
            QString::number(s.requests()),
            QString::number(s.ok()),
            QString::number(s.replies(Verdict::Exception)),
            QString::number(s.replies(Verdict::BadCrc)),
            QString::number(other),
            QString::number(s.noReply()),
            QString::number(d.broadcasts),
            QString::number(s.lossPercent(), 'f', 1),
            ms(s.percentileReplyUs(50)),
            ms(s.percentileReplyUs(95)),
            ms(double(s.maxReplyUs())),
            lastSeen};
}
