#pragma once
// Transactions as the window's watch publishes them, built from real frames and judged by the
// real judge, for tests of everything that listens to the feed.
#include "judge.h"
#include "transaction.h"

#include <QList>

namespace testtx {

constexpr qint64 Wall0 = 1'765'000'000'000'000; // some wall clock, in µs

inline WireTime at(qint64 us) {
    return {us, Wall0 + us};
}

inline const QByteArray Read1 = withCrc(QByteArray::fromHex("010300000002"));
inline const QByteArray Read7 = withCrc(QByteArray::fromHex("010300000007"));
inline const QByteArray Read2At5 = withCrc(QByteArray::fromHex("020300050001"));
inline const QByteArray OkReply1 = withCrc(QByteArray::fromHex("010304032C090B"));
inline const QByteArray ExceptionReply = withCrc(QByteArray::fromHex("018302"));
inline const QByteArray OkReply2 = withCrc(QByteArray::fromHex("02030202BC"));

inline QByteArray badCrc(QByteArray frame) {
    frame[frame.size() - 1] = char(frame.back() ^ 0x5A);
    return frame;
}

// Judged by the real judge, stamped at sentUs and, with a reply, replyUs later.
inline Transaction exchange(quint64 sequence, const QByteArray& request, const QByteArray& reply,
                            qint64 sentUs, qint64 replyUs, bool late = false) {
    Transaction t;
    t.sequence = sequence;
    t.origin = Origin::Operator; // the operator's own request
    t.request = request;
    t.reply = reply;
    t.late = late;
    t.reading = judgeReply(request, reply);
    t.reading.requestSent = at(sentUs);
    if (!reply.isEmpty()) t.reading.replyReceived = at(sentUs + replyUs);
    return t;
}

// One of every kind, 100 ms apart: ok, exception, bad CRC, no reply, ok from address 2.
inline QList<Transaction> mixed() {
    return {exchange(1, Read1, OkReply1, 0, 12000),
            exchange(2, Read7 /* asks 7, gets a short exception */, ExceptionReply, 100000, 9000),
            exchange(3, Read1, badCrc(OkReply1), 200000, 11000),
            exchange(4, Read1, QByteArray(), 300000, -1),
            exchange(5, Read2At5, OkReply2, 400000, 8000)};
}

} // namespace testtx
