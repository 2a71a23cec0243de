#include "seriallog.h"

// Only warnings would pass by default, and this category never warns: the tool
// prints nothing unless asked to.
Q_LOGGING_CATEGORY(lcSerial, "ppmscope.serial", QtWarningMsg)
