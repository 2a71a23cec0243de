#pragma once
// The serial control's receive event: count it, take the reply, log it, light the lamp. The
// line has judged the reply already; its values reach the boxes from the transaction.
#include <QByteArray>
#include <QString>

struct Form;

// Receive log: one blank before every byte (" 02 03 04").
QString receiveLogText(const QByteArray& reply);

void MSComm1_OnComm(Form& form);

// Takes up a whole answer that waits without its receive event handled (a poll tick or a
// click may come before the event is delivered), exactly as that event would have. Returns
// whether there was one.
bool takeUpWaitingReply(Form& form);
