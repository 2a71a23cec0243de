#include "commsetfile.h"

#include "settingsfile.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <limits>

std::optional<CommSetting> parseCommSet(const QByteArray& content) {
    // One line; a missing final CR LF or a lone LF is tolerated on reading.
    static const QRegularExpression line(
        QStringLiteral(R"(^\s*(-?\d{1,6})\s*,\s*(-?\d{1,6})\s*$)"));
    const QString first = QString::fromLatin1(content).section(QLatin1Char('\n'), 0, 0);
    const auto m = line.match(first.trimmed());
    if (!m.hasMatch()) return std::nullopt;
    const int port = m.captured(1).toInt();
    const int rate = m.captured(2).toInt();
    constexpr int lo = std::numeric_limits<int16_t>::min();
    constexpr int hi = std::numeric_limits<int16_t>::max();
    if (port < lo || port > hi || rate < lo || rate > hi) return std::nullopt;
    return CommSetting{static_cast<int16_t>(port), static_cast<int16_t>(rate)};
}

std::optional<CommSetting> readCommSet(const QString& path) {
    // A FIFO or a device in its place is not opened: it would block the start.
    const auto text = readSettingsFile(path, 256);
    if (!text) return std::nullopt;
    return parseCommSet(*text);
}

QByteArray formatCommSet(const CommSetting& setting) {
    return QByteArray::number(setting.port) + ',' + QByteArray::number(setting.rate) + "\r\n";
}

bool writeCommSet(const QString& path, const CommSetting& setting, QString* why) {
    // QSaveFile would write a link's target, whatever it is: only a file of our own, or none.
    const SettingsFileKind kind = settingsFileKind(path);
    if (!mayWrite(kind)) {
        if (why) *why = settingsFileRefusal(path, kind);
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const QByteArray bytes = formatCommSet(setting);
    if (file.write(bytes) != bytes.size()) return false;
    // QSaveFile::commit() does not notice a buffered write that the disk cut
    // short (full disk, size limit) and would put the truncated file in place.
    if (!file.flush()) return false;
    return file.commit();
}
