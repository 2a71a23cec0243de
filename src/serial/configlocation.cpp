/*
 * Settles where the settings files live: a directory named explicitly comes first, then the
 * program's own if writable, then the per-user one; the first and last are created when absent.
 */
#include "configlocation.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString resolveConfigDir(const QString& explicitDir, const QString& programDir) {
    if (!explicitDir.isEmpty()) {
        QDir().mkpath(explicitDir);
        return QDir(explicitDir).absolutePath();
    }
    if (QFileInfo(programDir).isWritable()) return programDir;
    // XDG_CONFIG_HOME/ppmscope (~/.config/ppmscope by default).
    const QString user =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/ppmscope";
    QDir().mkpath(user);
    return user;
}
