/*
 * Turns transactions into rows of line traffic, keeps them in a bounded ring, filters them and
 * writes them out as table cells, CSV or log lines. framesOf() makes the rows and FrameRing
 * numbers them in order of arrival; a number keeps its meaning when older rows go. FrameSelection
 * stores only such numbers, so after the ring has changed it needs update() before its rows are
 * read through at(). Table, CSV and log share the small text functions, so a change in one of
 * those shows in each output that uses it.
 */
#include "framelog.h"

#include "csvtext.h"
#include "hex.h"
#include "protocol.h"
#include "transactionrecord.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QIODevice>
#include <QRegularExpression>
#include <QSaveFile>
#include <limits>

namespace {

// The bytes alone. A frame read from a port may sit in a buffer of kilobytes (QIODevice::readAll
// grows its result in 16 KiB steps); sharing that buffer would keep it alive for every row of
// the ring.
QByteArray compact(const QByteArray& bytes) {
    return bytes.capacity() > bytes.size() ? QByteArray(bytes.constData(), bytes.size()) : bytes;
}

} // namespace

// An ordinary transaction gives two rows, request first. The second is added even when no reply
// came, as that row is where the missing reply shows; a late or extra reply, or bytes without a
// request, give that row alone.
QList<LineFrame> framesOf(const Transaction& t, const WireTime& noticed) {
    const Reading& r = t.reading;
    QList<LineFrame> frames;
    LineFrame common;
    common.transaction = t.sequence;
    common.verdict = r.verdict;
    common.kind = r.kind;
    common.late = t.late;
    common.extra = t.extra;
    common.origin = t.origin;
    // A late or extra reply's request has its row already.
    if (!t.request.isEmpty() && !t.late && !t.extra) {
        LineFrame sent = common;
        sent.direction = FrameDirection::Sent;
        sent.at = r.requestSent.isValid() ? r.requestSent : noticed;
        sent.bytes = compact(t.asCarried(t.request));
        sent.address = uint8_t(t.request[0]);
        // A request of a single byte has no function code, so 0 is put in its place.
        sent.function = t.request.size() > 1 ? uint8_t(t.request[1]) : 0;
        frames << sent;
    }
    LineFrame reply = common;
    reply.direction = FrameDirection::Received;
    reply.at = r.replyReceived.isValid() ? r.replyReceived : noticed;
    reply.bytes = compact(t.asCarried(t.reply));
    reply.address = r.address;
    // An exception reply sets the top bit of the function code: 0x83 is stored as 3, so the row
    // names the function that was asked for.
    reply.function = r.function & ~modbus::ExceptionBit;
    reply.exceptionCode = r.exceptionCode;
    reply.replyUs = r.replyMicros();
    if (r.ok() && r.kind == RequestKind::Read) reply.registers = r.registers;
    frames << reply;
    return frames;
}

FrameRing::FrameRing(int capacity) : capacity_(qMax(1, capacity)) {}

// Keeps the newest rows under their old numbers. With 50 rows held, total_ at 100 and a new
// capacity of 20, from is 80 and rows 80 to 99 stay.
void FrameRing::setCapacity(int capacity) {
    capacity = qMax(1, capacity);
    if (capacity == capacity_) return;
    std::vector<LineFrame> kept;
    const quint64 from = total_ - quint64(qMin(size(), capacity));
    kept.reserve(size_t(total_ - from));
    // slot() has to work with the old layout here, so capacity_ and base_ change only after the
    // rows have been moved.
    for (quint64 n = from; n < total_; ++n)
        kept.push_back(std::move(slots_[slot(n)]));
    slots_ = std::move(kept);
    slots_.shrink_to_fit();
    capacity_ = capacity;
    // The oldest kept row is now in slot 0, and base_ is the number that slot 0 began with.
    base_ = first_ = from;
    heapBytes_ = 0;
    for (const LineFrame& frame : slots_)
        heapBytes_ += heapCost(frame);
    while (first_ < total_ && heapBytes_ > maxHeapBytes())
        dropOldest();
}

// Eight bytes and three registers cost 8 + 32 + 6 + 32 = 78. The same sum is added on append and
// taken off on drop, so a stored frame must not change size in between, or heapBytes_ drifts.
qint64 FrameRing::heapCost(const LineFrame& frame) {
    // The payload and the allocation's own header, as the allocator counts them.
    constexpr qint64 Allocation = 32;
    qint64 cost = 0;
    if (!frame.bytes.isEmpty()) cost += frame.bytes.size() + Allocation;
    if (!frame.registers.isEmpty()) cost += frame.registers.size() * 2 + Allocation;
    return cost;
}

// The ring must not be empty. The cost is taken off before the row is blanked, since a blank row
// costs nothing.
void FrameRing::dropOldest() {
    LineFrame& oldest = slots_[slot(first_)];
    heapBytes_ -= heapCost(oldest);
    oldest = LineFrame{}; // its bytes go now, not when the slot is reused
    ++first_;
}

void FrameRing::append(LineFrame frame) {
    if (frame.bytes.size() > MaxFrameBytes) {
        frame.omitted = int(frame.bytes.size() - MaxFrameBytes);
        frame.bytes = frame.bytes.left(MaxFrameBytes); // a copy of its own: the chunk goes
    }
    // A register is two bytes, so this is the same limit as for the frame's bytes.
    if (frame.registers.size() > MaxFrameBytes / 2) frame.registers.resize(MaxFrameBytes / 2);
    // One row comes in, so dropping one is enough for the count; the byte limit below may take
    // several.
    if (total_ - first_ >= quint64(capacity_)) dropOldest();
    const qint64 cost = heapCost(frame);
    // Stops at an empty ring, so a frame is stored even if it alone exceeds the limit.
    while (first_ < total_ && heapBytes_ + cost > maxHeapBytes())
        dropOldest();
    heapBytes_ += cost;
    const quint64 n = total_++;
    // Until capacity_ numbers have been used since base_, the vector grows by one slot per number.
    // Rows dropped early for their bytes leave blank slots behind, which keeps that count right.
    // With capacity 3 and base_ 0, rows 0 to 2 are pushed and row 3 takes the slot of row 0.
    if (n - base_ < quint64(capacity_))
        slots_.push_back(std::move(frame));
    else
        slots_[slot(n)] = std::move(frame); // the oldest row's slot, reused
}

void FrameRing::clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    // Numbering goes on from total_ instead of restarting, so numbers still held by a selection
    // fall below first() and are recognised as gone.
    base_ = first_ = total_;
    heapBytes_ = 0;
}

const LineFrame& FrameRing::at(quint64 n) const {
    // Release builds drop this check, so callers must ask only for numbers from first() up to
    // total(). The reference is good until the ring next changes.
    Q_ASSERT(holds(n));
    return slots_[slot(n)];
}

QString normalisedHex(const QString& typed) {
    QString text = typed.simplified().toUpper();
    static const QRegularExpression run(QStringLiteral("^[0-9A-F]+$"));
    // An unbroken, even run is split into pairs: "010300" becomes "01 03 00". An odd run such as
    // "1A2", or text that already has blanks, is only trimmed and capitalised.
    if (text.size() > 2 && text.size() % 2 == 0 && run.match(text).hasMatch()) {
        QString spaced;
        for (qsizetype i = 0; i < text.size(); i += 2) {
            if (i) spaced += QLatin1Char(' ');
            spaced += text.mid(i, 2);
        }
        return spaced;
    }
    return text;
}

bool FrameFilter::accepts(const LineFrame& frame) const {
    if (faultsOnly && !frame.fault()) return false;
    // A negative address accepts all.
    if (address >= 0 && frame.address != address) return false;
    const QString needle = normalisedHex(hex);
    if (!needle.isEmpty() && !hexText(frame.bytes).contains(needle)) return false;
    return true;
}

void FrameSelection::reset(const FrameRing& ring, const FrameFilter& filter, quint64 upTo) {
    filter_ = filter;
    rows_.clear();
    scanned_ = ring.first();
    update(ring, upTo);
}

// Counts without removing, so a caller can learn how many rows the next update() will drop from
// the front. The numbers ascend, so counting ends at the first one still held.
int FrameSelection::stale(const FrameRing& ring) const {
    int n = 0;
    for (auto it = rows_.cbegin(); it != rows_.cend() && *it < ring.first(); ++it)
        ++n;
    return n;
}

FrameSelection::Change FrameSelection::update(const FrameRing& ring, quint64 upTo) {
    Change change;
    while (!rows_.empty() && rows_.front() < ring.first()) {
        rows_.pop_front();
        ++change.dropped;
    }
    // Rows may have left the ring before they were looked at: with scanned_ at 35 and first() at
    // 40, the scan resumes at 40, as at(35) would no longer be valid.
    scanned_ = qMax(scanned_, ring.first());
    upTo = qMin(upTo, ring.total());
    const bool all = filter_.isEmpty();
    for (; scanned_ < upTo; ++scanned_)
        if (all || filter_.accepts(ring.at(scanned_))) {
            rows_.push_back(scanned_);
            ++change.added;
        }
    return change;
}

QString frameClock(const WireTime& at) {
    // Time zone rules change the local time only on whole minutes: the "HH:mm:" of a minute is
    // worked out once, the rest is arithmetic. A table of many rows asks for this on every paint.
    const qint64 ms = at.wallUs / 1000;
    // Rounds down for times before 1970 as well: -1 ms belongs to minute -1 and gives 59.999
    // seconds, where plain division would give minute 0 and a negative remainder.
    const qint64 minute = ms >= 0 ? ms / 60000 : (ms - 59999) / 60000;
    // The starting value matches no real minute, so the first call fills the cache. Each thread
    // has its own, so no lock is needed.
    static thread_local qint64 cachedMinute = std::numeric_limits<qint64>::min();
    static thread_local QString cachedPrefix;
    if (minute != cachedMinute) {
        cachedMinute = minute;
        cachedPrefix =
            QDateTime::fromMSecsSinceEpoch(minute * 60000).toString(QStringLiteral("HH:mm:"));
    }
    const int inMinute = int(ms - minute * 60000);
    return cachedPrefix + QStringLiteral("%1.%2")
                              .arg(inMinute / 1000, 2, 10, QLatin1Char('0'))
                              .arg(inMinute % 1000, 3, 10, QLatin1Char('0'));
}

QString frameDateTime(const WireTime& at) {
    return QDateTime::fromMSecsSinceEpoch(at.wallUs / 1000)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QString directionText(FrameDirection direction) {
    return direction == FrameDirection::Sent ? QCoreApplication::translate("FrameLog", "发送")
                                             : QCoreApplication::translate("FrameLog", "接收");
}

QString functionText(uint8_t function) {
    const QString name = modbus::functionName(function);
    return name.isEmpty() ? QString::number(function)
                          : QString::number(function) + QLatin1Char(' ') + name;
}

QString frameVerdictText(const LineFrame& frame) {
    if (frame.sent()) return QString(); // the verdict is the reply's
    QString text = frame.verdict == Verdict::NoReply
                       ? QCoreApplication::translate("FrameLog", "无应答")
                       : verdictText(frame.verdict);
    if (frame.verdict == Verdict::Exception) {
        text += QLatin1Char(' ') + modbus::exceptionLabel(frame.exceptionCode);
    }
    if (frame.late && !frame.sent()) text += QCoreApplication::translate("FrameLog", " (迟到)");
    if (frame.extra && !frame.sent())
        text += QCoreApplication::translate("FrameLog", " (多余应答: 此地址可能有两台传感器)");
    return text;
}

QString replyMsText(const LineFrame& frame) {
    // A negative time means none was measured; 4250 us reads "4.250".
    return frame.replyUs >= 0 && !frame.sent()
               ? QString::number(double(frame.replyUs) / 1000.0, 'f', 3)
               : QString();
}

QString registersText(const LineFrame& frame) {
    QStringList values;
    for (const uint16_t v : frame.registers)
        values << QString::number(v);
    return values.join(QLatin1Char(' '));
}

QStringList frameColumnTitles() {
    return {QCoreApplication::translate("FrameLog", "时间"),
            QCoreApplication::translate("FrameLog", "方向"),
            QCoreApplication::translate("FrameLog", "地址"),
            QCoreApplication::translate("FrameLog", "功能"),
            QCoreApplication::translate("FrameLog", "数据"),
            QCoreApplication::translate("FrameLog", "结果"),
            QCoreApplication::translate("FrameLog", "应答 (ms)"),
            QCoreApplication::translate("FrameLog", "寄存器值"),
            QCoreApplication::translate("FrameLog", "来源")};
}

// Cells are matched to frameColumnTitles() by position, so both lists must keep the same order.
QStringList frameTexts(const LineFrame& frame) {
    return {frameClock(frame.at),
            directionText(frame.direction),
            QString::number(frame.address),
            functionText(frame.function),
            hexText(frame.bytes),
            frameVerdictText(frame),
            replyMsText(frame),
            registersText(frame),
            originText(frame.origin)};
}

QStringList frameCsvColumns() {
    return {QStringLiteral("time"),     QStringLiteral("direction"), QStringLiteral("address"),
            QStringLiteral("function"), QStringLiteral("bytes"),     QStringLiteral("verdict"),
            QStringLiteral("note"),     QStringLiteral("reply_ms"),  QStringLiteral("registers"),
            QStringLiteral("origin")};
}

// Same order as frameCsvColumns(). A sent row has its transaction's verdict in the verdict column
// too, because framesOf() copies it to both rows, but its note stays empty.
QStringList frameCsvFields(const LineFrame& frame) {
    return {isoTime(frame.at),
            directionText(frame.direction),
            QString::number(frame.address),
            QString::number(frame.function),
            hexText(frame.bytes),
            verdictKey(frame.verdict),
            frameVerdictText(frame),
            replyMsText(frame),
            registersText(frame),
            originKey(frame.origin)};
}

QString frameLogLine(const LineFrame& frame) {
    QString line = frameDateTime(frame.at) + QLatin1Char(' ') + directionText(frame.direction) +
                   QLatin1Char(':') + hexText(frame.bytes, HexStyle::BlankBefore);
    if (!frame.sent()) {
        line += QStringLiteral("  ") + frameVerdictText(frame);
        const QString ms = replyMsText(frame);
        if (!ms.isEmpty()) line += QStringLiteral(" ") + ms + QStringLiteral(" ms");
        const QString values = registersText(frame);
        if (!values.isEmpty()) line += QStringLiteral(" [") + values + QLatin1Char(']');
    }
    return line;
}

bool saveFrames(const QString& path, const FrameRing& ring, FrameFileFormat format,
                QString* error) {
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only in commit(). If opening or
    // writing fails, commit() is not reached and an existing file at the path stays as it was.
    if (!file.open(QIODevice::WriteOnly) || !writeFrames(file, ring, format) || !file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}

bool writeFrames(QIODevice& out, const FrameRing& ring, FrameFileFormat format) {
    QByteArray chunk;
    if (format == FrameFileFormat::Csv)
        chunk = csvFileStart() + csvLine(frameCsvColumns());
    else
        chunk = csvFileStart(); // the same mark: editors on Windows then read Chinese right
    for (quint64 n = ring.first(); n < ring.total(); ++n) {
        const LineFrame& f = ring.at(n);
        if (format == FrameFileFormat::Csv)
            chunk += csvLine(frameCsvFields(f));
        else
            chunk += frameLogLine(f).toUtf8() + "\r\n";
        // Text is gathered into blocks of 64 KiB, so a large ring needs neither one huge buffer
        // nor a write per row. A short write counts as failure.
        if (chunk.size() >= 1 << 16) {
            if (out.write(chunk) != chunk.size()) return false;
            chunk.clear();
        }
    }
    // Writes what is left after the last full block; for an empty ring that is just the file's
    // start.
    return out.write(chunk) == chunk.size();
}
