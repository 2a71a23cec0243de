/*
 * Converts the echo setting to its key and back; parsing compares with lineEchoKey's own output,
 * so both directions share one spelling.
 */
#include "lineecho.h"

QString lineEchoKey(LineEcho echo) {
    switch (echo) {
    case LineEcho::On:
        return QStringLiteral("on");
    case LineEcho::Off:
        return QStringLiteral("off");
    case LineEcho::Auto:
        break;
    }
    return QStringLiteral("auto");
}

bool parseLineEcho(const QString& text, LineEcho* echo) {
    const QString key = text.trimmed().toLower();
    for (LineEcho e : {LineEcho::Auto, LineEcho::On, LineEcho::Off}) {
        if (key == lineEchoKey(e)) {
            *echo = e;
            return true;
        }
    }
    // *echo is left untouched here, so a default the caller set beforehand survives.
    return false;
}
