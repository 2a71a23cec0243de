/*
 * Turns exception and function codes into text for display and logs. The exception functions all
 * rest on one table lookup, whose null result for an unlisted code becomes an empty text. Meanings
 * are translated at each call, while keys stay in English.
 */
#include "protocol.h"
#include <QCoreApplication>

namespace {

// QT_TRANSLATE_NOOP only marks the text for extraction; the lookup happens in exceptionMeaning, so
// the context "modbus" must be the same in both places.
const modbus::ExceptionCode Exceptions[] = {
    {0x01, "illegal function", QT_TRANSLATE_NOOP("modbus", "非法功能")},
    {0x02, "illegal data address", QT_TRANSLATE_NOOP("modbus", "非法数据地址")},
    {0x03, "illegal data value", QT_TRANSLATE_NOOP("modbus", "非法数据值")},
    {0x04, "server device failure", QT_TRANSLATE_NOOP("modbus", "从站设备故障")},
    {0x05, "acknowledge", QT_TRANSLATE_NOOP("modbus", "确认")},
    {0x06, "server device busy", QT_TRANSLATE_NOOP("modbus", "从站设备忙")},
    {0x08, "memory parity error", QT_TRANSLATE_NOOP("modbus", "存储奇偶性差错")},
    {0x0A, "gateway path unavailable", QT_TRANSLATE_NOOP("modbus", "网关路径不可用")},
    {0x0B, "gateway target device failed to respond",
     QT_TRANSLATE_NOOP("modbus", "网关目标设备无响应")},
};

} // namespace

// The pointer refers to the static table, so callers neither free it nor need to copy the entry.
const modbus::ExceptionCode* modbus::exceptionCode(uint8_t code) {
    for (const ExceptionCode& e : Exceptions)
        if (e.code == code) return &e;
    return nullptr;
}

QString modbus::exceptionMeaning(uint8_t code) {
    const ExceptionCode* e = exceptionCode(code);
    return e ? QCoreApplication::translate("modbus", e->text) : QString();
}

QString modbus::exceptionKey(uint8_t code) {
    const ExceptionCode* e = exceptionCode(code);
    return e ? QString::fromLatin1(e->key) : QString();
}

QString modbus::exceptionLabel(uint8_t code) {
    // Padded to two digits and upper-cased before the meaning is added: code 0x0A starts as "0A",
    // and 0x07, which has no entry, stays just "07".
    QString text = QStringLiteral("%1").arg(code, 2, 16, QLatin1Char('0')).toUpper();
    const QString meaning = exceptionMeaning(code);
    if (!meaning.isEmpty()) text += QLatin1Char(' ') + meaning;
    return text;
}

QString modbus::functionName(uint8_t function) {
    // Masking the exception bit gives an exception reply its request's name: 0x83 becomes 0x03.
    switch (function & ~ExceptionBit) {
    case FnReadHolding:
        return QCoreApplication::translate("modbus", "读保持寄存器");
    case FnReadInput:
        return QCoreApplication::translate("modbus", "读输入寄存器");
    case FnWriteSingle:
        return QCoreApplication::translate("modbus", "写单个寄存器");
    case FnWriteMultipleCoils:
        return QCoreApplication::translate("modbus", "写多个线圈");
    case FnWriteMultiple:
        return QCoreApplication::translate("modbus", "写多个寄存器");
    case FnAddressRead:
        return QCoreApplication::translate("modbus", "读地址");
    default:
        return QString();
    }
}
