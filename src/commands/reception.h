#pragma once
// The serial control's receive event: count, take the reply, log it, judge it, and decode
// it only when it is a clean answer to the request pending.
#include <QByteArray>
#include <QString>

struct Form;

// Receive log: one blank before every byte (" 02 03 04").
QString receiveLogText(const QByteArray& reply);

void MSComm1_OnComm(Form& form);

// Takes up a whole answer that waits without a receive event for it (an exception reply is
// shorter than any threshold; a poll tick may come before the event is delivered), exactly
// as that event would have. Returns whether there was one.
bool takeUpWaitingReply(Form& form);
