#pragma once
// The per-address statistics as a table for the traffic monitor: one row per bus address
// seen, in the columns the command line's summary has (DeviceStats), with the window's
// headings. No widgets: a view shows it.
#include "devicestats.h"

#include <QAbstractTableModel>
#include <functional>

class TransactionFeed;

class DeviceStatsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit DeviceStatsModel(QObject* parent = nullptr);

    // Counts every transaction the feed announces from now on.
    void follow(TransactionFeed* feed);
    void add(const Transaction& t);
    void clear();
    // How a row writes its last-seen time (the window: its local time of day).
    void setTimeText(std::function<QString(const WireTime&)> text) { timeText_ = std::move(text); }
    const DeviceStats& stats() const { return stats_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    DeviceStats stats_;
    QList<uint8_t> rows_; // the addresses, lowest first
    std::function<QString(const WireTime&)> timeText_;
};
