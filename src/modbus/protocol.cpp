#include "protocol.h"

QString modbus::exceptionMeaning(uint8_t code) {
    switch (code) {
    case 0x01:
        return QStringLiteral("非法功能");
    case 0x02:
        return QStringLiteral("非法数据地址");
    case 0x03:
        return QStringLiteral("非法数据值");
    case 0x04:
        return QStringLiteral("从站设备故障");
    case 0x05:
        return QStringLiteral("确认");
    case 0x06:
        return QStringLiteral("从站设备忙");
    case 0x08:
        return QStringLiteral("存储奇偶性差错");
    case 0x0A:
        return QStringLiteral("网关路径不可用");
    case 0x0B:
        return QStringLiteral("网关目标设备无响应");
    default:
        return QString();
    }
}

QString modbus::functionName(uint8_t function) {
    switch (function & ~ExceptionBit) {
    case FnReadHolding:
        return QStringLiteral("读保持寄存器");
    case FnReadInput:
        return QStringLiteral("读输入寄存器");
    case FnWriteSingle:
        return QStringLiteral("写单个寄存器");
    case FnWriteMultipleCoils:
        return QStringLiteral("写多个线圈");
    case FnWriteMultiple:
        return QStringLiteral("写多个寄存器");
    case FnAddressRead:
        return QStringLiteral("读地址");
    default:
        return QString();
    }
}
