#pragma once
// Puts a finished transaction of the window's own into the window, by the purpose the request
// went out with: which box, how many decimals, what colour. Called by the receive event that
// brings the transaction. Only an answer the line judged ok shows values; a parameter write
// the sensor refused shows so in its row; a late or an extra answer shows nothing.
#include "transaction.h"

struct Form;

void DecodeReply(Form& form, const Transaction& t);
