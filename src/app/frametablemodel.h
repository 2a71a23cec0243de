#pragma once
// The traffic monitor's table: a view of the rows of a FrameRing that pass a filter. It never
// copies the rows; it brings itself up to date with the ring only when told (refresh), so the
// window decides how often the table changes, whatever the traffic.
#include "framelog.h"

#include <QAbstractTableModel>

class FrameTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        Time,
        Direction,
        Address,
        Function,
        Bytes,
        Result,
        ReplyMs,
        Registers,
        Source,
        Count
    };

    explicit FrameTableModel(const FrameRing* ring, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Drops the rows the ring no longer holds; unless paused, adds the rows that came since.
    // True when rows came or went.
    bool refresh(bool paused);
    // The rows that came since the last refresh that added any (paused: since the pause).
    quint64 waiting() const;
    void setFilter(const FrameFilter& filter);
    const FrameFilter& filter() const { return selection_.filter(); }

    const LineFrame* frameAt(int row) const; // null when the ring overwrote it
    // The rows as tab-separated text, one line each, in the table's order.
    QString rowsText(QList<int> rows) const;

private:
    const FrameRing* ring_;
    FrameSelection selection_;
    int shown_ = 0; // the rows of selection_ the table has been told of
};

// The colour a row's text takes: red for faults, orange for exceptions, grey for no reply;
// invalid (the palette's) for clean rows and requests.
QColor frameColour(const LineFrame& frame);
