// The traffic monitor's ring filled to its size: what the capture costs in memory once a
// long poll has run (at 40 frames a second the default 100 000 frames take 42 minutes).
#include "commands.h"
#include "frame.h"
#include "framelog.h"
#include "judge.h"

#include <QTextStream>

int runRing(const Options& o) {
    QTextStream out(stdout);
    const int frames = std::max(2, o.integer("frames", FrameRing::DefaultCapacity));
    const QByteArray request = QByteArray::fromHex("010300000002C40B");
    const long rssStart = rssKiB();
    FrameRing ring(frames);
    const long rssEmpty = rssKiB();
    // The window's default query answered, as the capture stores it: two rows a transaction,
    // the reply's registers kept. Each value differs, as a live sensor's would.
    auto fill = [&](quint64 transactions, quint64 from) {
        const WireTime now = WireTime::now();
        for (quint64 n = from; n < from + transactions; ++n) {
            Transaction t;
            t.sequence = n + 1;
            t.request = request;
            const uint16_t ppm = uint16_t(400 + n % 1000);
            QByteArray body = QByteArray::fromHex("010304");
            body.append(char(ppm >> 8)).append(char(ppm & 0xFF)).append(2, char(0));
            t.reply = withCrc(body); // 01 03 04 HH LL 00 00 CRC
            t.reading = judgeReply(t.request, t.reply);
            t.reading.requestSent = now;
            t.reading.replyReceived = now;
            for (LineFrame& frame : framesOf(t, now))
                ring.append(std::move(frame));
        }
    };
    fill(quint64(frames) / 2, 0);
    const long rssFull = rssKiB();
    fill(quint64(frames), quint64(frames) / 2); // wrapped once more: old rows replaced
    const long rssWrapped = rssKiB();
    const LineFrame& last = ring.at(ring.total() - 1);
    out << "== Traffic ring of " << frames << " frames (sizeof(LineFrame) " << sizeof(LineFrame)
        << " bytes; last row " << verdictKey(last.verdict) << ", " << last.registers.size()
        << " registers)" << Qt::endl;
    out << "RSS  start " << rssStart << " KiB, ring made " << rssEmpty << " KiB, full " << rssFull
        << " KiB, full and wrapped once more " << rssWrapped << " KiB" << Qt::endl;
    out << "full ring: " << (rssFull - rssStart)
        << " KiB = " << QString::number(double(rssFull - rssStart) * 1024 / frames, 'f', 0)
        << " bytes a frame; after wrapping: " << (rssWrapped - rssFull) << " KiB more" << Qt::endl;
    return ring.size() == frames ? 0 : 1;
}
