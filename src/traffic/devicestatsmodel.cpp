/*
 * Presents per-address statistics as a table that grows and updates with each transaction. The
 * figures live in stats_, while rows_ maps a row number to its address; data() goes from row to
 * address to formatted text. Both must therefore change together, inside the model's begin and end
 * calls, or a view would ask for rows that do not match.
 */
#include "devicestatsmodel.h"

#include "transactionfeed.h"

#include <QCoreApplication>
#include <QDateTime>

namespace {

const char* const Headings[] = {
    QT_TRANSLATE_NOOP("DeviceStatsModel", "地址"),
    QT_TRANSLATE_NOOP("DeviceStatsModel", "请求"),
    QT_TRANSLATE_NOOP("DeviceStatsModel", "成功"),
    QT_TRANSLATE_NOOP("DeviceStatsModel", "异常应答"),
    QT_TRANSLATE_NOOP("DeviceStatsModel", "CRC错误"),
    QT_TRANSLATE_NOOP("DeviceStatsModel", "其他错误"),
    QT_TRANSLATE_NOOP("DeviceStatsModel", "无应答"),
    QT_TRANSLATE_NOOP("DeviceStatsModel", "广播"),
    QT_TRANSLATE_NOOP("DeviceStatsModel", "丢包率 %"),
    QT_TRANSLATE_NOOP("DeviceStatsModel", "p50 ms"),
    QT_TRANSLATE_NOOP("DeviceStatsModel", "p95 ms"),
    QT_TRANSLATE_NOOP("DeviceStatsModel", "最大 ms"),
    QT_TRANSLATE_NOOP("DeviceStatsModel", "最后出现"),
};

QString timeOfDay(const WireTime& at) {
    // The wall time is in microseconds, the date class takes milliseconds.
    return at.isValid() ? QDateTime::fromMSecsSinceEpoch(at.wallUs / 1000)
                              .toString(QStringLiteral("HH:mm:ss.zzz"))
                        : QString();
}

} // namespace

DeviceStatsModel::DeviceStatsModel(QObject* parent)
    : QAbstractTableModel(parent), timeText_(timeOfDay) {}

void DeviceStatsModel::follow(TransactionFeed* feed) {
    connect(feed, &TransactionFeed::finished, this, &DeviceStatsModel::add);
}

void DeviceStatsModel::add(const Transaction& t) {
    if (t.request.isEmpty()) return;
    const uint8_t address = uint8_t(t.request.at(0));
    const bool known = stats_.device(address) != nullptr;
    if (!known) {
        // The search needs rows_ in ascending order and the insertion keeps it so: with 1, 3, 7
        // present, address 5 lands at row 2.
        const auto at = std::lower_bound(rows_.begin(), rows_.end(), address);
        const int row = int(at - rows_.begin());
        beginInsertRows({}, row, row);
        // Counted before endInsertRows(), so that a view reading the new row at once finds its
        // figures.
        stats_.add(t);
        rows_.insert(row, address);
        endInsertRows();
        return;
    }
    stats_.add(t);
    const int row = int(rows_.indexOf(address));
    // One transaction can alter several counts, the loss and the percentiles, so the whole row is
    // announced.
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void DeviceStatsModel::clear() {
    beginResetModel();
    stats_.clear();
    rows_.clear();
    endResetModel();
}

int DeviceStatsModel::rowCount(const QModelIndex& parent) const {
    // A flat table: cells have no children.
    return parent.isValid() ? 0 : int(rows_.size());
}

int DeviceStatsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(std::size(Headings));
}

QVariant DeviceStatsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole) return {};
    const uint8_t address = rows_.at(index.row());
    const DeviceStats::Device* d = stats_.device(address);
    if (!d) return {};
    // The full row is formatted for every cell asked for; value() yields an empty string if the
    // column is out of range.
    const QStringList fields = deviceFields(address, *d, timeText_(d->lastSeen));
    return fields.value(index.column());
}

QVariant DeviceStatsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // The range check guards the array access below; row headings and other roles get the base
    // class's answer.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= columnCount())
        return QAbstractTableModel::headerData(section, orientation, role);
    return QCoreApplication::translate("DeviceStatsModel", Headings[section]);
}
