#include "devicestats.h"

#include "rtushape.h"

#include <algorithm>

quint64 DeviceFigures::answered() const {
    quint64 n = 0;
    for (size_t i = 0; i < verdicts.size(); ++i)
        if (Verdict(i) != Verdict::NoReply) n += verdicts[i];
    return n;
}

quint64 DeviceFigures::noReplies() const {
    return count(Verdict::NoReply);
}

double DeviceFigures::lossPercent() const {
    return requests == 0 ? 0.0 : 100.0 * double(noReplies()) / double(requests);
}

qint64 DeviceFigures::replyPercentileUs(int p) const {
    if (replyUs.isEmpty()) return -1;
    QList<qint64> sorted = replyUs;
    std::sort(sorted.begin(), sorted.end());
    // Nearest rank: the smallest value at or above p percent of them.
    const qsizetype n = sorted.size();
    qsizetype rank = (qsizetype(qBound(0, p, 100)) * n + 99) / 100;
    return sorted.at(qBound<qsizetype>(0, rank - 1, n - 1));
}

qint64 DeviceFigures::replyMaxUs() const {
    return replyUs.isEmpty() ? -1 : *std::max_element(replyUs.cbegin(), replyUs.cend());
}

void DeviceStats::add(const Transaction& t) {
    if (t.request.isEmpty()) return;
    const uint8_t address = uint8_t(t.request.at(0));
    DeviceFigures& d = devices_[address];
    d.address = address;
    d.lastSeen =
        t.reading.replyReceived.isValid() ? t.reading.replyReceived : t.reading.requestSent;
    if (rtu::isBroadcast(t.request)) {
        ++d.broadcasts;
        return;
    }
    // A late or second answer is no request of its own.
    if (!t.late && !t.extra) {
        ++d.requests;
        ++d.verdicts[size_t(t.reading.verdict)];
    }
    const qint64 us = t.reading.replyMicros();
    if (us >= 0 && !t.extra) {
        d.replyUs.append(us);
        if (d.replyUs.size() > MaxTimes) d.replyUs.removeFirst();
    }
}

const DeviceFigures* DeviceStats::device(uint8_t address) const {
    const auto it = devices_.constFind(address);
    return it == devices_.cend() ? nullptr : &it.value();
}

QStringList deviceColumns() {
    return {QStringLiteral("address"),   QStringLiteral("requests"),   QStringLiteral("ok"),
            QStringLiteral("exception"), QStringLiteral("bad_crc"),    QStringLiteral("other"),
            QStringLiteral("no_reply"),  QStringLiteral("broadcasts"), QStringLiteral("loss_pct"),
            QStringLiteral("p50_ms"),    QStringLiteral("p95_ms"),     QStringLiteral("max_ms"),
            QStringLiteral("last_seen")};
}

namespace {

QString ms(qint64 us) {
    return us < 0 ? QString() : QString::number(double(us) / 1000.0, 'f', 3);
}

} // namespace

QStringList deviceFields(const DeviceFigures& d, const QString& lastSeen) {
    const quint64 other = d.answered() - d.count(Verdict::Ok) - d.count(Verdict::Exception) -
                          d.count(Verdict::BadCrc);
    return {QString::number(d.address),
            QString::number(d.requests),
            QString::number(d.count(Verdict::Ok)),
            QString::number(d.count(Verdict::Exception)),
            QString::number(d.count(Verdict::BadCrc)),
            QString::number(other),
            QString::number(d.noReplies()),
            QString::number(d.broadcasts),
            QString::number(d.lossPercent(), 'f', 1),
            ms(d.replyPercentileUs(50)),
            ms(d.replyPercentileUs(95)),
            ms(d.replyMaxUs()),
            lastSeen};
}
