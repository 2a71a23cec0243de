#include "version.h"

QString ppmscopeVersion() {
    return QStringLiteral(PPMSCOPE_VERSION);
}
