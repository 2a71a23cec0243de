/*
 * Gives each verdict on a reply two texts: a translated one for people and a fixed English key.
 * Both switches cover the same verdicts, so a new one needs a case in each.
 */
#include "reading.h"
#include <QCoreApplication>

QString verdictText(Verdict verdict) {
    // Without a default label, a compiler that checks enum switches can report a verdict that has
    // no case here.
    switch (verdict) {
    case Verdict::Ok:
        return QCoreApplication::translate("modbus", "成功");
    case Verdict::Exception:
        return QCoreApplication::translate("modbus", "异常应答");
    case Verdict::BadCrc:
        return QCoreApplication::translate("modbus", "CRC错误");
    case Verdict::WrongAddress:
        return QCoreApplication::translate("modbus", "地址不符");
    case Verdict::WrongFunction:
        return QCoreApplication::translate("modbus", "功能码不符");
    case Verdict::WrongLength:
        return QCoreApplication::translate("modbus", "长度不符");
    case Verdict::WrongEcho:
        return QCoreApplication::translate("modbus", "回显不符");
    case Verdict::Incomplete:
        return QCoreApplication::translate("modbus", "不完整");
    case Verdict::NoReply:
        return QCoreApplication::translate("modbus", "无应答");
    }
    // Reached only by a value outside the listed verdicts, which yields an empty text.
    return QString();
}

// Keys bypass translation, so they stay the same in every window language and can be compared by
// programs.
QString verdictKey(Verdict verdict) {
    switch (verdict) {
    case Verdict::Ok:
        return QStringLiteral("ok");
    case Verdict::Exception:
        return QStringLiteral("exception");
    case Verdict::BadCrc:
        return QStringLiteral("bad_crc");
    case Verdict::WrongAddress:
        return QStringLiteral("wrong_address");
    case Verdict::WrongFunction:
        return QStringLiteral("wrong_function");
    case Verdict::WrongLength:
        return QStringLiteral("wrong_length");
    case Verdict::WrongEcho:
        return QStringLiteral("wrong_echo");
    case Verdict::Incomplete:
        return QStringLiteral("incomplete");
    case Verdict::NoReply:
        return QStringLiteral("no_reply");
    }
    return QString();
}
