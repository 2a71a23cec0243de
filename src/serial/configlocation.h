#pragma once
// Where comm.set and comm.ports live: the program's directory, or the per-user
// configuration directory when the program's directory is not writable, or the
// directory given with --config-dir.
#include <QString>

QString resolveConfigDir(const QString& explicitDir, const QString& programDir);
