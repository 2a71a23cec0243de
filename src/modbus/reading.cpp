/*
 * Spells a verdict in two ways: verdictText() in Chinese, and verdictKey() as a lower-case ASCII
 * word that recordFields() writes into the verdict column. Neither switch has a default, so a
 * compiler that checks enum switches can point out a verdict added without its text.
 */
#include "reading.h"

QString verdictText(Verdict verdict) {
    switch (verdict) {
    case Verdict::Ok:
        return QStringLiteral("成功");
    case Verdict::Exception:
        return QStringLiteral("异常应答");
    case Verdict::BadCrc:
        return QStringLiteral("CRC错误");
    case Verdict::WrongAddress:
        return QStringLiteral("地址不符");
    case Verdict::WrongFunction:
        return QStringLiteral("功能码不符");
    case Verdict::WrongLength:
        return QStringLiteral("长度不符");
    case Verdict::WrongEcho:
        return QStringLiteral("回显不符");
    case Verdict::Incomplete:
        return QStringLiteral("不完整");
    case Verdict::NoReply:
        return QStringLiteral("无应答");
    }
    // Reached only by a value that matches no case; the result is then a null string.
    return QString();
}

// These words go into recorded rows, so renaming one makes new rows disagree with those already
// written.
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
