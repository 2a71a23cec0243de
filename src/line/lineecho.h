#pragma once
// Whether the line's adapter hears its own transmission (a two-wire RS-485 adapter without
// echo suppression returns every byte the master writes, ahead of the sensor's answer).
#include <QString>

enum class LineEcho {
    Auto, // found out from the line itself: a request's own bytes coming back first
    On,   // the adapter echoes: the request's own bytes come back first and are dropped
    Off,  // the adapter never echoes
};

// "auto", "on", "off": the key used by the command line, the gateway and ppmscope.ini.
QString lineEchoKey(LineEcho echo);
// From that key; false when the text is none of them.
bool parseLineEcho(const QString& text, LineEcho* echo);
