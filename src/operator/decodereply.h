#pragma once
// Puts a finished transaction of the window's own into the window, by the purpose the request
// went out with: which box, how many decimals, what colour. Only an answer the line judged
// ok shows values; a parameter write the sensor refused shows so in its row.
#include "transaction.h"

struct Form;

void DecodeReply(Form& form, const Transaction& t);
