/*
 * Serves settings from an INI file and decides once, in the FileSettings constructor, whether that
 * file may be written. The constructor combines the kind of file, the outcome of reading its text,
 * the status QSettings reports and a line-by-line check into readable_ and writable_. After that,
 * setValue either writes through to the file or keeps the change in unsaved_, and value looks in
 * unsaved_ first.
 */
#include "settingsstore.h"

#include "settingsfile.h"

#include <QSettings>

int SettingsStore::intValue(const QString& key, int fallback, int low, int high) const {
    bool ok = false;
    const int v = value(key).toInt(&ok);
    return ok && v >= low && v <= high ? v : fallback;
}

FileSettings::FileSettings(const QString& path) {
    const SettingsFileKind kind = settingsFileKind(path);
    problem_ = settingsFileRefusal(path, kind);
    if (kind == SettingsFileKind::Special) return; // QSettings would block on a FIFO
    std::optional<QByteArray> text;
    // A missing file skips this block, so text stays without a value, the line check below does
    // not apply and the file can be created by the first setValue.
    if (mayRead(kind)) {
        // Far more than any file of ours; a runaway file is not read whole.
        text = readSettingsFile(path, 1024 * 1024);
        if (!text) {
            problem_ = QStringLiteral("%1 cannot be read: the defaults apply and it is not "
                                      "written")
                           .arg(path);
            return;
        }
    }
    settings_ = std::make_unique<QSettings>(path, QSettings::IniFormat);
    readable_ = settings_->status() == QSettings::NoError;
    writable_ = mayWrite(kind) && readable_;
    // A refusal already set for the kind of file is kept.
    if (!readable_ && problem_.isEmpty())
        problem_ = QStringLiteral("%1 does not parse: the defaults apply, and it is left as it is")
                       .arg(path);
    if (writable_ && text && !parsesCleanly(*text)) {
        writable_ = false;
        problem_ = QStringLiteral("%1 has lines that are not settings (notes, comments): what "
                                  "it sets is used, and it is left as it is; settings changed "
                                  "now last until the program ends")
                       .arg(path);
    }
}

FileSettings::~FileSettings() = default;

bool FileSettings::parsesCleanly(const QByteArray& text) {
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty()) continue;
        if (line.startsWith('[') && line.endsWith(']')) continue;
        const qsizetype eq = line.indexOf('=');
        // Something must stand before the '=': "=5" is refused, "a=" passes.
        if (eq > 0 && !line.startsWith(';') && !line.startsWith('#')) continue;
        return false;
    }
    return true;
}

QVariant FileSettings::value(const QString& key, const QVariant& fallback) const {
    // Without this look first, a change kept in memory would read back as the file's old value.
    if (const auto it = unsaved_.find(key); it != unsaved_.end()) return *it;
    return readable_ && settings_ ? settings_->value(key, fallback) : fallback;
}

void FileSettings::setValue(const QString& key, const QVariant& value) {
    if (!writable_) {
        unsaved_[key] = value;
        return;
    }
    // QSettings writes through QSaveFile: a crash mid-write leaves the old file whole.
    settings_->setValue(key, value);
    settings_->sync();
}
