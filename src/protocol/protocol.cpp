/*
 * Turns Modbus exception and function codes into keys and display texts through two constant
 * tables. A lookup returns a pointer to the matching row or null, and the text functions built on
 * it turn null into an empty string. Keys are returned as they stand, while display texts are
 * translated at each call.
 */
#include "protocol.h"
#include <QCoreApplication>

namespace {

// QT_TRANSLATE_NOOP only marks a text for extraction and leaves the source string in the table.
// Its context must stay the same "modbus" that exceptionMeaning() passes to translate(), or the
// translation is not found.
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

// The pointer refers to a static table row, so it stays valid and must not be freed. The code is
// compared unmasked, unlike in functionCode().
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
    // Upper-casing comes before the meaning is appended, so it touches the hex digits alone. Code
    // 0x0A gives "0A" and its meaning; 0x07 has no row and stays "07", without a trailing space.
    QString text = QStringLiteral("%1").arg(code, 2, 16, QLatin1Char('0')).toUpper();
    const QString meaning = exceptionMeaning(code);
    if (!meaning.isEmpty()) text += QLatin1Char(' ') + meaning;
    return text;
}

namespace {

// Every public function code of Modbus, and the sensor's own address read: the code, a stable
// English key for the command line and files, the name the window and the monitor show.
const modbus::FunctionCode Functions[] = {
    {0x01, "read coils", QT_TRANSLATE_NOOP("modbus", "读线圈")},
    {0x02, "read discrete inputs", QT_TRANSLATE_NOOP("modbus", "读离散输入")},
    {0x03, "read holding registers", QT_TRANSLATE_NOOP("modbus", "读保持寄存器")},
    {0x04, "read input registers", QT_TRANSLATE_NOOP("modbus", "读输入寄存器")},
    {0x05, "write single coil", QT_TRANSLATE_NOOP("modbus", "写单个线圈")},
    {0x06, "write single register", QT_TRANSLATE_NOOP("modbus", "写单个寄存器")},
    {0x07, "read exception status", QT_TRANSLATE_NOOP("modbus", "读异常状态")},
    {0x08, "diagnostics", QT_TRANSLATE_NOOP("modbus", "诊断")},
    {0x0B, "get comm event counter", QT_TRANSLATE_NOOP("modbus", "读通信事件计数")},
    {0x0C, "get comm event log", QT_TRANSLATE_NOOP("modbus", "读通信事件记录")},
    {0x0F, "write multiple coils", QT_TRANSLATE_NOOP("modbus", "写多个线圈")},
    {0x10, "write multiple registers", QT_TRANSLATE_NOOP("modbus", "写多个寄存器")},
    {0x11, "report server id", QT_TRANSLATE_NOOP("modbus", "报告从站标识")},
    {0x16, "mask write register", QT_TRANSLATE_NOOP("modbus", "屏蔽写寄存器")},
    {0x17, "read/write multiple registers", QT_TRANSLATE_NOOP("modbus", "读写多个寄存器")},
    {0x25, "read address", QT_TRANSLATE_NOOP("modbus", "读地址")},
};

} // namespace

// Clearing the exception bit lets an exception reply find the function it refuses: 0x83 is looked
// up as 0x03. The bit is lost in the result, so a caller that needs to tell the two apart must
// test the original byte.
const modbus::FunctionCode* modbus::functionCode(uint8_t function) {
    for (const FunctionCode& f : Functions)
        if (f.code == (function & ~ExceptionBit)) return &f;
    return nullptr;
}

QString modbus::functionName(uint8_t function) {
    const FunctionCode* f = functionCode(function);
    return f ? QCoreApplication::translate("modbus", f->text) : QString();
}

QString modbus::functionKey(uint8_t function) {
    const FunctionCode* f = functionCode(function);
    return f ? QString::fromLatin1(f->key) : QString();
}
