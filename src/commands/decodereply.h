#pragma once
// Puts a clean reply's values into the window, by the kind of the pending request: which
// box, how many decimals, what colour. Only ever given readings the judge called ok.
#include "reading.h"

struct Form;

void DecodeReply(Form& form, const Reading& reading);
