#pragma once
// One finished exchange on the line, as every view of the traffic receives it: the request,
// what came back, and the judged reading with its times at the wire.
#include "reading.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

struct Transaction {
    quint64 sequence = 0; // numbered by the feed, from 1
    QByteArray request;   // empty: bytes arrived with no request ever sent
    QByteArray reply;     // every byte taken for this answer, stray ones included
    Reading reading;
    QString origin; // who sent the request: "window", "cli", "scan", ...
    // The reply came after its request had been given up (timeout); it is judged against
    // that request all the same, and its reply time still counts from it.
    bool late = false;
};
Q_DECLARE_METATYPE(Transaction)
