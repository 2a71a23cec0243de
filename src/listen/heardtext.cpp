#include "heardtext.h"

#include "protocol.h"
#include "rtushape.h"
#include "sensorvalues.h"

#include <QCoreApplication>
#include <QStringList>

namespace {

uint16_t wordAt(const QByteArray& b, int i) {
    return uint16_t(uint8_t(b.at(i)) << 8 | uint8_t(b.at(i + 1)));
}

QString tr(const char* text) {
    return QCoreApplication::translate("HeardText", text);
}

QString word(const char* key, const char* label, HeardLanguage language) {
    return language == HeardLanguage::Keys ? QString::fromLatin1(key) : tr(label);
}

} // namespace

QString requestText(const QByteArray& request, HeardLanguage language) {
    if (request.size() < 4) return QString();
    const uint8_t function = uint8_t(request.at(1));
    QString name = language == HeardLanguage::Keys ? modbus::functionKey(function)
                                                   : modbus::functionName(function);
    if (name.isEmpty())
        name = QStringLiteral("function 0x%1").arg(function, 2, 16, QLatin1Char('0'));
    QStringList parts{name};
    const QString start = word("start", QT_TRANSLATE_NOOP("HeardText", "起始"), language);
    const QString count = word("count", QT_TRANSLATE_NOOP("HeardText", "数量"), language);
    const QString value = word("value", QT_TRANSLATE_NOOP("HeardText", "值"), language);
    switch (function) {
    case 0x01:
    case 0x02:
    case modbus::FnReadHolding:
    case modbus::FnReadInput:
    case modbus::FnWriteMultipleCoils:
    case modbus::FnWriteMultiple:
        if (request.size() >= 8)
            parts << start + QLatin1Char('=') + QString::number(wordAt(request, 2))
                  << count + QLatin1Char('=') + QString::number(wordAt(request, 4));
        break;
    case 0x05:
    case modbus::FnWriteSingle:
        if (request.size() >= 8)
            parts << start + QLatin1Char('=') + QString::number(wordAt(request, 2))
                  << value + QLatin1Char('=') + QString::number(wordAt(request, 4));
        break;
    default:
        break;
    }
    if (rtu::isBroadcast(request))
        parts << word("broadcast", QT_TRANSLATE_NOOP("HeardText", "广播"), language);
    return parts.join(QLatin1Char(' '));
}

QString valuesText(const Transaction& t, bool sensor, HeardLanguage language) {
    const Reading& r = t.reading;
    if (r.verdict == Verdict::Exception)
        return language == HeardLanguage::Keys ? QStringLiteral("exception=%1 %2")
                                                     .arg(r.exceptionCode)
                                                     .arg(modbus::exceptionKey(r.exceptionCode))
                                                     .trimmed()
                                               : modbus::exceptionLabel(r.exceptionCode);
    if (!r.ok() || r.registers.isEmpty()) return QString();
    if (sensor) {
        const QList<SensorValue> values = sensorValues(t.request, r);
        if (!values.isEmpty())
            return language == HeardLanguage::Keys ? sensorValuesKeyed(values)
                                                   : sensorValuesLabelled(values);
    }
    // A generic register read or write: each register with its value.
    QStringList parts;
    const bool words = r.kind == RequestKind::Read || r.kind == RequestKind::Write;
    for (int i = 0; i < r.registers.size(); ++i)
        parts << (words ? QStringLiteral("%1=%2").arg(r.startRegister + i).arg(r.registers[i])
                        : QString::number(r.registers[i]));
    return parts.join(QLatin1Char(' '));
}
