#pragma once
// Bytes as upper-case hex text, the one way every window, log and test writes them.
#include <QByteArray>
#include <QString>

enum class HexStyle {
    BlankAfter,  // "01 03 " : the sent-frame text
    BlankBefore, // " 01 03" : the receive log
    Spaced,      // "01 03"  : monitors, files, messages
};

QString hexText(const QByteArray& bytes, HexStyle style = HexStyle::Spaced);
