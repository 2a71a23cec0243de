#pragma once
// The serial control's receive event: count, take the reply, log it, decode it.
#include <QByteArray>
#include <QString>

struct Form;

// Receive log: one blank before every byte (" 02 03 04").
QString receiveLogText(const QByteArray& reply);

void MSComm1_OnComm(Form& form);
