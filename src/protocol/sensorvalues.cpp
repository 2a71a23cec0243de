/*
 * Translates a judged reply into named values with their display text. sensorValues() picks the
 * meaning from the request kind and the register number, then takes the text from
 * measurementText() for measurements or parameterText() for parameters. The two joining functions
 * print the same list with either stable keys or translated labels.
 */
#include "sensorvalues.h"

#include "parametervalue.h"
#include "protocol.h"

#include <QCoreApplication>
#include <QStringList>

namespace {

// Integer arithmetic keeps the digits exact, and the padding keeps zeros after the point: 2305
// with 2 decimals is "23.05", not "23.5".
QString scaled(uint16_t value, int decimals) {
    int divisor = 1;
    for (int n = 0; n < decimals; ++n)
        divisor *= 10;
    return QString::number(value / divisor) + QLatin1Char('.') +
           QStringLiteral("%1").arg(value % divisor, decimals, 10, QLatin1Char('0'));
}

struct Named {
    const char* key;
    const char* label; // "modbus" translation context
};

// Indexed by display number, so the order must match the cases of measurementText().
const Named Displays[] = {
    {"co2_ppm", QT_TRANSLATE_NOOP("modbus", "二氧化碳浓度值")},
    {"temperature", QT_TRANSLATE_NOOP("modbus", "温度")},
    {"humidity", QT_TRANSLATE_NOOP("modbus", "湿度")},
    {"pressure", QT_TRANSLATE_NOOP("modbus", "气压")},
};

// Indexed by row: the order must follow registers 4 to 6 and 0x0A04 to 0x0A06 alike.
const Named Parameters[] = {
    {"scale_factor", QT_TRANSLATE_NOOP("modbus", "酸性量程缩放系数")},
    {"zero_offset", QT_TRANSLATE_NOOP("modbus", "偏移量")},
    {"alarm", QT_TRANSLATE_NOOP("modbus", "报警值")},
};

const Named Address = {"address", QT_TRANSLATE_NOOP("modbus", "设备地址")};

SensorValue value(const Named& name, const QString& text) {
    return {QString::fromLatin1(name.key), QCoreApplication::translate("modbus", name.label), text};
}

uint16_t wordAt(const QByteArray& b, int i) {
    // The uint8_t casts stop a signed char from spreading its sign: a low byte of 0xFF would
    // otherwise overwrite the high byte.
    return uint16_t(uint8_t(b.at(i)) << 8 | uint8_t(b.at(i + 1)));
}

} // namespace

QString measurementText(int display, uint16_t value) {
    switch (display) {
    case 0:
    case 6:
        return QString::number(value);
    case 1:
    case 3:
    case 4:
    case 5:
        return scaled(value, 2);
    case 2:
        return scaled(value, 3);
    default:
        return QString();
    }
}

int firstDisplay(uint16_t startRegister) {
    // Start 1 gives display 0, start 2 gives 2 and start 3 gives 4.
    return startRegister == 0 ? 0 : (int(startRegister) - 1) * 2;
}

QList<SensorValue> sensorValues(const QByteArray& request, const Reading& r) {
    QList<SensorValue> out;
    // These checks are what allow first() and wordAt(request, 2) below to go without their own.
    if (!r.ok() || r.registers.isEmpty() || request.size() < 6) return out;
    switch (r.kind) {
    case RequestKind::Read: {
        const int start = r.startRegister;
        // A single register at 4, 5 or 6 is a parameter: start 5 is row 1, the zero offset. Longer
        // reads from there are treated as measurements, but their displays begin at 6 and yield
        // nothing.
        if (r.registers.size() == 1 && start >= modbus::RegParamRead &&
            start < modbus::RegParamRead + 3) {
            const int row = start - modbus::RegParamRead;
            out << value(Parameters[row], parameterText(row, r.registers.first()));
            break;
        }
        const int offset = firstDisplay(uint16_t(start));
        // Takes the first register of each pair: seven registers from 0 use indices 0, 2, 4 and 6
        // for displays 0 to 3. From start 2, index 0 is humidity and index 2 is pressure.
        for (int counter = 0; 2 * counter < r.registers.size(); ++counter) {
            const int display = counter + offset;
            // Displays has four entries, so higher numbers must not reach the lookup.
            if (display < 0 || display > 3) continue;
            out << value(Displays[display], measurementText(display, r.registers[2 * counter]));
        }
        break;
    }
    case RequestKind::Write: {
        const uint16_t reg = wordAt(request, 2);
        // A write to another register leaves the list empty.
        if (reg >= modbus::RegScale && reg <= modbus::RegAlarm) {
            const int row = reg - modbus::RegScale;
            out << value(Parameters[row], parameterText(row, r.registers.first()));
        }
        break;
    }
    case RequestKind::AddressChange:
    case RequestKind::AddressRead:
        out << value(Address, QString::number(r.registers.first()));
        break;
    case RequestKind::None:
        break;
    }
    return out;
}

// An empty list gives an empty string.
QString sensorValuesKeyed(const QList<SensorValue>& values) {
    QStringList parts;
    for (const SensorValue& v : values)
        parts << v.key + QLatin1Char('=') + v.text;
    return parts.join(QLatin1Char(' '));
}

QString sensorValuesLabelled(const QList<SensorValue>& values) {
    QStringList parts;
    for (const SensorValue& v : values)
        parts << v.label + QLatin1Char('=') + v.text;
    return parts.join(QLatin1Char(' '));
}
