#pragma once
// Turns one reply into values in the window, by the kind of the pending request.
#include <QByteArray>

struct Form;

void DecodeReply(Form& form, const QByteArray& reply);
