#pragma once
// The client side of a Modbus TCP line (modbus-tcp://HOST[:PORT]) between the Line and the
// socket: the Line sends and judges RTU frames as on any line, and this turns them into MBAP
// requests and the replies back into RTU frames (the unit id is the bus address, the CRC is
// computed here for the frame handed up, as the PDU carries none).
//
// Transaction ids: every request gets the next one. Only a reply carrying the transaction id
// of the newest request is handed up, so the Line judges it against the request it belongs
// to, on time or late (after its timeout, in the late guard, where the Line publishes it as
// late for that request). A reply carrying an older id answers a request the Line has already
// given up and followed with another: handed up, it could be taken for the newer request's
// answer, so it is given up here, counted as a late reply and as dropped input (line noise to
// the Line), never judged. So is a reply to an id never sent. The protocol id and length are
// checked (mbap::Reader); what fails them is dropped input too.
#include "mbap.h"

#include <QByteArray>
#include <QList>
#include <QString>

class MbapLink {
public:
    // The transaction ids kept as sent, to tell a late reply from a stranger's.
    static constexpr int RecentIds = 16;

    // The ADU for an RTU request frame; empty when the frame is not whole with a good CRC
    // (there is no CRC on the wire to carry a bad one).
    QByteArray request(const QByteArray& rtuFrame);

    struct Decoded {
        QByteArray rtu;         // reply frames to the newest request, as RTU frames
        quint64 dropped = 0;    // bytes given up: late, unknown or malformed ADUs
        QList<QString> reasons; // why, for the serial diagnostics
    };
    Decoded replies(const QByteArray& chunk);

    // A new connection: no reply of the earlier one can come any more.
    void reset();

    quint64 lateReplies() const { return late_; }
    quint64 strayReplies() const { return stray_; }
    quint64 malformed() const { return malformed_; }
    // The transaction id the newest request went out with; only meaningful after request().
    quint16 lastTransaction() const { return quint16(next_ - 1); }

private:
    mbap::Reader reader_;
    quint16 next_ = 1;
    bool sent_ = false;
    QList<quint16> recent_; // ids sent before the newest, newest last
    quint64 late_ = 0;
    quint64 stray_ = 0;
    quint64 malformed_ = 0;
};
