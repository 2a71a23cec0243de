#include "origin.h"

#include <QCoreApplication>

QString originKey(Origin origin) {
    switch (origin) {
    case Origin::Operator:
        return QStringLiteral("window");
    case Origin::MultiPoll:
        return QStringLiteral("multi");
    case Origin::Scan:
        return QStringLiteral("scan");
    case Origin::Assign:
        return QStringLiteral("assign");
    case Origin::Cli:
        return QStringLiteral("cli");
    case Origin::Gateway:
        return QStringLiteral("gateway");
    case Origin::Calibration:
        return QStringLiteral("calibration");
    case Origin::Listen:
        return QStringLiteral("listen");
    case Origin::ModbusTcp:
        return QStringLiteral("modbus-tcp");
    case Origin::None:
        break;
    }
    return QStringLiteral("none");
}

QString originText(Origin origin) {
    switch (origin) {
    case Origin::Operator:
        return QCoreApplication::translate("Origin", "主窗口");
    case Origin::MultiPoll:
        return QCoreApplication::translate("Origin", "多传感器");
    case Origin::Scan:
        return QCoreApplication::translate("Origin", "总线扫描");
    case Origin::Assign:
        return QCoreApplication::translate("Origin", "地址分配");
    case Origin::Cli:
        return QCoreApplication::translate("Origin", "命令行");
    case Origin::Gateway:
        return QCoreApplication::translate("Origin", "网关");
    case Origin::Calibration:
        return QCoreApplication::translate("Origin", "校准");
    case Origin::Listen:
        return QCoreApplication::translate("Origin", "监听");
    case Origin::ModbusTcp:
        return QStringLiteral("Modbus TCP"); // the protocol's name in every language
    case Origin::None:
        break;
    }
    return QCoreApplication::translate("Origin", "线路噪声");
}
