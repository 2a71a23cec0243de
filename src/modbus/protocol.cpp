/*
 * Maps Modbus exception codes and function codes to Chinese names, looked up through Qt's
 * translation under the context "modbus"; with no translation installed the source text itself
 * comes back. An unlisted code gives a null QString, which a caller can test with isEmpty().
 */
#include "protocol.h"
#include <QCoreApplication>

QString modbus::exceptionMeaning(uint8_t code) {
    switch (code) {
    case 0x01:
        return QCoreApplication::translate("modbus", "非法功能");
    case 0x02:
        return QCoreApplication::translate("modbus", "非法数据地址");
    case 0x03:
        return QCoreApplication::translate("modbus", "非法数据值");
    case 0x04:
        return QCoreApplication::translate("modbus", "从站设备故障");
    case 0x05:
        return QCoreApplication::translate("modbus", "确认");
    case 0x06:
        return QCoreApplication::translate("modbus", "从站设备忙");
    case 0x08:
        return QCoreApplication::translate("modbus", "存储奇偶性差错");
    case 0x0A:
        return QCoreApplication::translate("modbus", "网关路径不可用");
    case 0x0B:
        return QCoreApplication::translate("modbus", "网关目标设备无响应");
    // 0x07 and 0x09 have no case above, so they end here as well.
    default:
        return QString();
    }
}

QString modbus::functionName(uint8_t function) {
    // An exception reply repeats the function code with its top bit set; clearing it lets 0x83
    // find the same name as 0x03.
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
