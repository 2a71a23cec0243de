#pragma once
// Diagnostics of the serial link: which device a port number reaches and why
// opening failed. Silent unless enabled (ppmscope --verbose turns it on).
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSerial)
