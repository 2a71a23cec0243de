#pragma once
// How a character is framed on the line: 8 data bits always (the sensor's protocol is
// binary), with no, even or odd parity, and one or two stop bits. Modbus over Serial Line
// (modbus.org) makes 8E1 the default and asks for two stop bits where there is no parity;
// this tool starts at 8N1, as the sensor leaves the factory.
//
// The framing travels inside the line's settings text, as the serial control's Settings
// always held it: "9600,E,8,1" is 9600 baud, 8E1.
#include <QList>
#include <QString>
#include <QtGlobal>
#include <optional>

enum class Parity : char { None = 'N', Even = 'E', Odd = 'O' };

struct LineFraming {
    Parity parity = Parity::None;
    int stopBits = 1; // 1 or 2

    // Start bit, 8 data bits, the parity bit if any, the stop bits: 10 for 8N1, 11 for 8E1,
    // 8O1 and 8N2. Every time derived from the line counts this.
    int bitsPerCharacter() const { return 1 + 8 + (parity == Parity::None ? 0 : 1) + stopBits; }
    // "8N1", "8E1", "8O1", "8N2": the key of the command line, the gateway and ppmscope.ini.
    QString key() const;
    bool operator==(const LineFraming& o) const {
        return parity == o.parity && stopBits == o.stopBits;
    }
    bool operator!=(const LineFraming& o) const { return !(*this == o); }
};

// The framings this tool sets, 8N1 first.
QList<LineFraming> lineFramings();
// "8N1", "8e1", ...: one of lineFramings(); no value for anything else.
std::optional<LineFraming> parseLineFraming(const QString& text);

struct LineSettings {
    qint32 baud = 9600;
    LineFraming framing;
};

// "9600,E,8,1" -> 9600 baud 8E1; no value for a bad rate or a framing this tool does not set.
std::optional<LineSettings> parseLineSettings(const QString& settings);
// 9600, 8E1 -> "9600,E,8,1": the one form of settings every part of the tool uses.
QString lineSettings(qint32 baud, const LineFraming& framing = {});
// The same rate in another framing, or another rate in the same framing; settings that do
// not parse give 9600 8N1 with the one part changed.
QString withFraming(const QString& settings, const LineFraming& framing);
QString withBaud(const QString& settings, qint32 baud);
// "9600 8E1", as the status bar and the messages show a line; empty for settings that do not
// parse.
QString settingsLabel(const QString& settings);
// One character's time on the line in microseconds at those settings.
qint64 characterMicros(const LineSettings& settings);
