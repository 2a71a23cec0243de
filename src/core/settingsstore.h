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

// An INI file (ppmscope.ini beside comm.set). Only a clean file of our own is written, and
// then atomically. A file that does not parse cleanly (a line of notes, a comment: QSettings
// would drop them when it rewrites), a symbolic link or another user's file is read for what
// it holds but never written: changes last until the program ends. A FIFO, a device or a
// folder is not even opened. problem() says which, once, for the caller to show.
class FileSettings : public SettingsStore {
public:
    explicit FileSettings(const QString& path);
    ~FileSettings() override;
    QVariant value(const QString& key, const QVariant& fallback = {}) const override;
    void setValue(const QString& key, const QVariant& value) override;
    bool usable() const { return readable_; }
    bool writable() const { return writable_; }
    // Why the file is not written (or not read); empty when it is.
    QString problem() const { return problem_; }
    static QString fileName() { return QStringLiteral("ppmscope.ini"); }

    // Whether text is what QSettings writes back unchanged: blank lines, [sections] and
    // key=value lines only.
    static bool parsesCleanly(const QByteArray& text);

private:
    std::unique_ptr<QSettings> settings_;
    QVariantMap unsaved_; // changes kept for this run when the file is not ours to write
    bool readable_ = false;
    bool writable_ = false;
    QString problem_;
};
