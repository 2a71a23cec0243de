#include "linesetup.h"

#include "line.h"
#include "settingsstore.h"
#include "transport.h"

namespace {

QString group(const QString& portKey) {
    // A device path's slashes would make groups of their own.
    QString key = portKey;
    key.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("line.") + key + QLatin1Char('/');
}

} // namespace

bool applyLineSetup(Line& line, const LineSetup& setup) {
    bool ok = true;
    if (Transport* port = line.port()) {
        ok = port->setSettings(withFraming(port->settings(), setup.framing)) && ok;
        ok = port->setRs485(setup.rs485) && ok;
    }
    line.setGuardMs(setup.gapMs);
    line.setEcho(setup.echo);
    return ok;
}

QString lineSetupText(const LineSetup& setup) {
    return setup.framing.key() + QStringLiteral(", ") + lineHandlingText(setup);
}

QString lineHandlingText(const LineSetup& setup) {
    return QStringLiteral("echo %1, rs485 %2, gap %3")
        .arg(lineEchoKey(setup.echo), setup.rs485.text(),
             setup.gapMs >= 0 ? QStringLiteral("%1 ms").arg(setup.gapMs)
                              : QStringLiteral("3.5 characters"));
}

LineSetup loadLineSetup(const SettingsStore& settings, const QString& portKey) {
    const QString g = group(portKey);
    LineSetup s;
    if (const auto f = parseLineFraming(settings.value(g + QStringLiteral("framing")).toString()))
        s.framing = *f;
    LineEcho echo;
    if (parseLineEcho(settings.value(g + QStringLiteral("echo")).toString(), &echo)) s.echo = echo;
    QString why;
    // An INI value with commas written by hand, unquoted, reads as a list.
    const QVariant stored = settings.value(g + QStringLiteral("rs485"));
    const QString rs485 = stored.typeId() == QMetaType::QStringList
                              ? stored.toStringList().join(QLatin1Char(','))
                              : stored.toString();
    if (!rs485.isEmpty())
        if (const auto r = parseRs485(rs485, &why)) s.rs485 = *r;
    s.gapMs = settings.intValue(g + QStringLiteral("gapMs"), -1, -1, MaxGapMs);
    return s;
}

void saveLineSetup(SettingsStore& settings, const QString& portKey, const LineSetup& setup) {
    const QString g = group(portKey);
    settings.setValue(g + QStringLiteral("framing"), setup.framing.key());
    settings.setValue(g + QStringLiteral("echo"), lineEchoKey(setup.echo));
    settings.setValue(g + QStringLiteral("rs485"), setup.rs485.text());
    settings.setValue(g + QStringLiteral("gapMs"), setup.gapMs);
}

bool hasLineSetup(const SettingsStore& settings, const QString& portKey) {
    const QString g = group(portKey);
    for (const char* name : {"framing", "echo", "rs485", "gapMs"})
        if (settings.value(g + QLatin1String(name)).isValid()) return true;
    return false;
}
