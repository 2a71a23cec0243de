#pragma once
// The settings beyond comm.set (reply timeout, window places, the views' choices), behind a
// small interface so tests can use one in memory. Keys are "group/name".
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>

class QSettings;

class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    virtual QVariant value(const QString& key, const QVariant& fallback = {}) const = 0;
    virtual void setValue(const QString& key, const QVariant& value) = 0;

    // An int setting within [low, high]; anything else (missing, damaged) gives fallback.
    int intValue(const QString& key, int fallback, int low, int high) const;
};

class MemorySettings : public SettingsStore {
public:
    QVariant value(const QString& key, const QVariant& fallback = {}) const override {
        return values.value(key, fallback);
    }
    void setValue(const QString& key, const QVariant& value) override { values[key] = value; }
    QVariantMap values;
};

// An INI file (ppmscope.ini beside comm.set). A file that cannot be read or parsed starts
// with defaults and is left as it is: nothing is written over it, so it can be looked at.
class FileSettings : public SettingsStore {
public:
    explicit FileSettings(const QString& path);
    ~FileSettings() override;
    QVariant value(const QString& key, const QVariant& fallback = {}) const override;
    void setValue(const QString& key, const QVariant& value) override;
    bool usable() const { return usable_; }
    static QString fileName() { return QStringLiteral("ppmscope.ini"); }

private:
    std::unique_ptr<QSettings> settings_;
    bool usable_ = false;
};
