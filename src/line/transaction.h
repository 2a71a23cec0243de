#pragma once
// One finished exchange on the line, as every view of the traffic receives it: the request,
// what came back, and the judged reading with its times at the wire.
#include "origin.h"
#include "reading.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

struct Transaction {
    quint64 sequence = 0; // numbered by the feed, from 1
    quint64 ticket = 0;   // the line's number of the request; 0: no request
    QByteArray request;   // empty: bytes arrived with no request pending (line noise)
    QByteArray reply;     // every byte taken for this answer, stray ones included
    Reading reading;
    Origin origin = Origin::None; // who sent the request
    Purpose purpose;              // what the operator's window sent it for
    // The reply came after its request had been given up (timeout); it is judged against
    // that request all the same, and its reply time still counts from it.
    bool late = false;
    // A second whole answer to a request already answered: two sensors at one address.
    bool extra = false;
    // The request's own bytes the adapter returned ahead of the answer, dropped (not in reply).
    int echoBytes = 0;
    // The line carries frames without their CRC (Modbus TCP: the unit id and the PDU); the
    // CRC in request and reply was computed for the judge, and views leave it out.
    bool crcOnWire = true;

    // A frame of this exchange as the line carried it: on a Modbus TCP line without the CRC
    // the transport added for the judge.
    QByteArray asCarried(const QByteArray& frame) const {
        return !crcOnWire && frame.size() >= 4 ? frame.left(frame.size() - 2) : frame;
    }
};
Q_DECLARE_METATYPE(Transaction)
