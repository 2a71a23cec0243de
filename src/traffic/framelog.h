#pragma once
// The bounded traffic log: every frame on the line, one row each, in a ring of fixed size, with
// the filters and the text forms (table, copy, CSV, plain log) the traffic monitor uses.
//
// A transaction gives two rows: its request (at requestSent) and its reply (at replyReceived),
// or a "no reply" row when nothing whole came, stamped when that was known. Both rows carry the
// transaction's verdict.
//
// Rows are numbered from 0 in the order they were added, and keep their number for good: the
// ring holds rows first()..total()-1, and a view can tell which of its rows were overwritten.
#include "transaction.h"

#include <QStringList>
#include <deque>
#include <vector>

class QIODevice;

enum class FrameDirection : uint8_t { Sent, Received };

struct LineFrame {
    quint64 transaction = 0; // the feed's sequence number
    FrameDirection direction = FrameDirection::Sent;
    WireTime at;
    QByteArray bytes; // empty on a no-reply row
    Verdict verdict = Verdict::NoReply;
    RequestKind kind = RequestKind::None;
    uint8_t address = 0;
    uint8_t function = 0; // exception bit cleared: the verdict tells an exception
    uint8_t exceptionCode = 0;
    bool late = false;
    bool extra = false; // a second answer to an answered request
    Origin origin = Origin::None;
    qint64 replyUs = -1;       // reply rows only
    QList<uint16_t> registers; // reply rows of an ok read only
    int omitted = 0;           // bytes past FrameRing::MaxFrameBytes, not kept

    bool sent() const { return direction == FrameDirection::Sent; }
    bool fault() const { return verdict != Verdict::Ok; }
};

// The rows of one transaction; `noticed` stamps a no-reply row.
QList<LineFrame> framesOf(const Transaction& t, const WireTime& noticed);

// Bounded in rows and in bytes: a row keeps at most MaxFrameBytes of its frame (a Modbus RTU
// frame has at most 256; more is a flood arriving as one chunk), and the rows' bytes together
// stay under HeapBytesPerRow x capacity, the oldest rows going first. Ordinary traffic never
// meets the byte bound; a flood keeps the ring near the size the ordinary traffic gives it.
class FrameRing {
public:
    static constexpr int DefaultCapacity = 100000;
    static constexpr int MaxFrameBytes = 256;
    // A query's rows take about 60 bytes each beyond the row itself (bytes, registers and
    // their allocations).
    static constexpr qint64 HeapBytesPerRow = 64;

    explicit FrameRing(int capacity = DefaultCapacity);
    int capacity() const { return capacity_; }
    // Keeps the newest rows that fit.
    void setCapacity(int capacity);

    void append(LineFrame frame);
    void clear(); // numbering goes on

    quint64 first() const { return first_; }
    quint64 total() const { return total_; }
    int size() const { return int(total_ - first_); }
    bool holds(quint64 n) const { return n >= first_ && n < total_; }
    const LineFrame& at(quint64 n) const; // holds(n) must be true
    // What the rows held take beyond the rows themselves, as counted for the byte bound.
    qint64 heapBytes() const { return heapBytes_; }
    qint64 maxHeapBytes() const { return HeapBytesPerRow * capacity_; }

private:
    static qint64 heapCost(const LineFrame& frame);
    void dropOldest();

    size_t slot(quint64 n) const { return size_t((n - base_) % quint64(capacity_)); }

    std::vector<LineFrame> slots_;
    int capacity_;
    quint64 base_ = 0; // the row in slot 0
    quint64 first_ = 0;
    quint64 total_ = 0;
    qint64 heapBytes_ = 0;
};

struct FrameFilter {
    bool faultsOnly = false; // rows of transactions whose verdict is not ok
    int address = -1;        // -1: any bus address
    QString hex;             // bytes as typed: "01 03", "0103", "a5"; empty: any

    bool accepts(const LineFrame& frame) const;
    bool isEmpty() const { return !faultsOnly && address < 0 && hex.trimmed().isEmpty(); }
};

// "01 03", the way hex text of frames is written, from what the operator typed: blanks
// collapsed, upper case, and a run of hex digits of even length split into bytes.
QString normalisedHex(const QString& typed);

// The rows of a ring that pass a filter, by number, kept up to date with the ring.
class FrameSelection {
public:
    struct Change {
        int dropped = 0; // rows at the front that the ring overwrote or cleared
        int added = 0;   // rows at the back
    };

    // Starts over: every row up to `upTo` that passes.
    void reset(const FrameRing& ring, const FrameFilter& filter, quint64 upTo);
    // Drops rows the ring no longer holds, then adds those in scanned()..upTo-1 that pass.
    Change update(const FrameRing& ring, quint64 upTo);

    int size() const { return int(rows_.size()); }
    quint64 at(int index) const { return rows_[size_t(index)]; }
    quint64 scanned() const { return scanned_; }
    const FrameFilter& filter() const { return filter_; }

    // How many rows `update` would drop now, without doing it.
    int stale(const FrameRing& ring) const;

private:
    FrameFilter filter_;
    std::deque<quint64> rows_;
    quint64 scanned_ = 0;
};

// Texts of a row as the monitor shows them.
QString frameClock(const WireTime& at);          // "14:03:27.015", local time
QString frameDateTime(const WireTime& at);       // "2026-12-13 14:03:27.015", local time
QString directionText(FrameDirection direction); // 发送 / 接收
QString functionText(uint8_t function);          // "3 读保持寄存器"
QString frameVerdictText(const LineFrame& frame); // "成功", "异常应答 02 非法数据地址", "无应答"
QString replyMsText(const LineFrame& frame);   // "12.345", empty on request rows
QString registersText(const LineFrame& frame); // "812 2315", decimal

// The monitor's columns: header texts and one row's texts, in the same order.
QStringList frameColumnTitles();
QStringList frameTexts(const LineFrame& frame);

// Saving. CSV: a header row of the names below, every field quoted, a byte-order mark first.
//   time       ISO 8601 local time with milliseconds and UTC offset
//   direction  发送 or 接收
//   address    bus address, decimal
//   function   function code, decimal, exception bit cleared
//   bytes      the frame as hex ("01 03 00 00 00 02 C4 0B"); empty when there was no reply
//   verdict    the transaction's verdict key (ok, exception, bad_crc, ... no_reply), on both
//              of its rows
//   note       reply rows: the verdict in words, an exception's code and meaning, "迟到" for a late
//   reply reply_ms   reply time in ms, 3 decimals; reply rows only registers  register values of an
//   ok read, decimal, blank-separated
QStringList frameCsvColumns();
QStringList frameCsvFields(const LineFrame& frame);
// Plain text: one line a row, "2026-12-13 14:03:27.015 发送: 01 03 00 00 00 02 C4 0B" with the
// bytes as the receive log writes them (a blank before each), then the verdict and reply time on
// reply rows.
QString frameLogLine(const LineFrame& frame);

enum class FrameFileFormat { Csv, Text };
// Writes rows first()..total()-1 of the ring; false when the device would not take them.
bool writeFrames(QIODevice& out, const FrameRing& ring, FrameFileFormat format);
// The same into a file, replaced only once it is whole.
bool saveFrames(const QString& path, const FrameRing& ring, FrameFileFormat format,
                QString* error = nullptr);
