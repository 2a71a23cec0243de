/*
 * Returns two build-time macros and a fixed licence identifier as QStrings.
 */
#include "version.h"

QString ppmscopeVersion() {
    return QStringLiteral(PPMSCOPE_VERSION);
}

QString ppmscopeHomepage() {
    return QStringLiteral(PPMSCOPE_HOMEPAGE);
}

QString ppmscopeLicense() {
    return QStringLiteral("GPL-3.0-or-later");
}
