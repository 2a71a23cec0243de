#include "settingsstore.h"

#include <QFileInfo>
#include <QSettings>

int SettingsStore::intValue(const QString& key, int fallback, int low, int high) const {
    bool ok = false;
    const int v = value(key).toInt(&ok);
    return ok && v >= low && v <= high ? v : fallback;
}

FileSettings::FileSettings(const QString& path)
    : settings_(std::make_unique<QSettings>(path, QSettings::IniFormat)) {
    const QFileInfo file(path);
    // A file that exists but cannot be read, or does not parse, is not used at all.
    usable_ = settings_->status() == QSettings::NoError && (!file.exists() || file.isReadable());
}

FileSettings::~FileSettings() = default;

QVariant FileSettings::value(const QString& key, const QVariant& fallback) const {
    return usable_ ? settings_->value(key, fallback) : fallback;
}

void FileSettings::setValue(const QString& key, const QVariant& value) {
    if (!usable_) return;
    settings_->setValue(key, value);
    settings_->sync();
}
