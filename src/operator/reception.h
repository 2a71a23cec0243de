#pragma once
// The serial control's receive event: count it, take the reply, log it, decode it, light the
// lamp. The line has judged the reply already: the event brings its finished transaction, and
// the log, the values, the lamp and the count all follow that one transaction.
#include <QByteArray>
#include <QString>

struct Form;

// Receive log: one blank before every byte (" 02 03 04").
QString receiveLogText(const QByteArray& reply);

void MSComm1_OnComm(Form& form);
