#include "commsetfile.h"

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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return parseCommSet(file.read(256));
}

QByteArray formatCommSet(const CommSetting& setting) {
    return QByteArray::number(setting.port) + ',' + QByteArray::number(setting.rate) + "\r\n";
}

bool writeCommSet(const QString& path, const CommSetting& setting) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const QByteArray bytes = formatCommSet(setting);
    if (file.write(bytes) != bytes.size()) return false;
    // QSaveFile::commit() does not notice a buffered write that the disk cut
    // short (full disk, size limit) and would put the truncated file in place.
    if (!file.flush()) return false;
    return file.commit();
}
