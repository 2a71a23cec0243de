/*
 * Maps table rows to frames in the ring through selection_, while shown_ holds how many rows the
 * views know of. After construction only refresh() and setFilter() change shown_, each between the
 * begin and end calls that Qt's views rely on. Frames are looked up at every read, so a row whose
 * frame was overwritten reads as empty until the next refresh() removes it.
 */
#include "frametablemodel.h"

#include "hex.h"

#include <QColor>
#include <algorithm>

FrameTableModel::FrameTableModel(const FrameRing* ring, QObject* parent)
    : QAbstractTableModel(parent), ring_(ring) {
    // No reset is announced, since no view can be attached yet.
    selection_.reset(*ring_, FrameFilter(), ring_->total());
    shown_ = selection_.size();
}

int FrameTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shown_;
}

int FrameTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Count;
}

const LineFrame* FrameTableModel::frameAt(int row) const {
    // The bound is shown_, not the selection's size, which runs ahead of it inside refresh()
    // before new rows are announced.
    if (row < 0 || row >= shown_) return nullptr;
    const quint64 n = selection_.at(row);
    return ring_->holds(n) ? &ring_->at(n) : nullptr;
}

QColor frameColour(const LineFrame& frame) {
    if (frame.sent() || frame.verdict == Verdict::Ok) return QColor();
    if (frame.verdict == Verdict::NoReply) return QColor(Qt::gray);
    if (frame.verdict == Verdict::Exception) return QColor(0xE0, 0x70, 0x00);
    return QColor(Qt::red);
}

QVariant FrameTableModel::data(const QModelIndex& index, int role) const {
    const LineFrame* frame = frameAt(index.row());
    if (!frame) return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        switch (Column(index.column())) {
        case Time:
            return frameClock(frame->at);
        case Direction:
            return directionText(frame->direction);
        case Address:
            return int(frame->address);
        case Function:
            return functionText(frame->function);
        case Bytes:
            return hexText(frame->bytes);
        case Result:
            return frameVerdictText(*frame);
        case ReplyMs:
            return replyMsText(*frame);
        case Registers:
            return registersText(*frame);
        case Source:
            return originText(frame->origin);
        case Count:
            break;
        }
        return QVariant();
    case Qt::ToolTipRole:
        if (index.column() == Time) return frameDateTime(frame->at);
        return QVariant();
    case Qt::ForegroundRole: {
        const QColor colour = frameColour(*frame);
        // An empty variant leaves the colour to the view's palette.
        return colour.isValid() ? QVariant(colour) : QVariant();
    }
    case Qt::TextAlignmentRole:
        if (index.column() == Address || index.column() == ReplyMs)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant();
    default:
        return QVariant();
    }
}

QVariant FrameTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return QVariant();
    if (orientation == Qt::Horizontal) return frameColumnTitles().value(section);
    return QVariant();
}

bool FrameTableModel::refresh(bool paused) {
    // Stale rows go first, even when paused, because the ring keeps overwriting. With 100 rows
    // shown and 3 stale, rows 0 to 2 are removed and shown_ becomes 97; if 5 new frames pass the
    // filter, they are inserted as rows 97 to 101.
    const int stale = selection_.stale(*ring_);
    if (stale > 0) {
        beginRemoveRows(QModelIndex(), 0, stale - 1);
        selection_.update(*ring_, selection_.scanned()); // drops, adds nothing
        shown_ = selection_.size();
        endRemoveRows();
    }
    if (paused) return stale > 0;
    // Which rows pass is known only once scanned; the table counts them from shown_ on, so
    // they appear only with their announcement.
    selection_.update(*ring_, ring_->total());
    // New frames may all fail the filter, and an insert range ending before its start must not be
    // announced.
    if (selection_.size() == shown_) return stale > 0;
    beginInsertRows(QModelIndex(), shown_, selection_.size() - 1);
    shown_ = selection_.size();
    endInsertRows();
    return true;
}

quint64 FrameTableModel::waiting() const {
    // Frames overwritten before they were scanned are not counted: scanned to 500, with the ring
    // holding from 800 and a total of 1800, gives 1000. The filter plays no part, so fewer rows
    // may appear.
    return ring_->total() - std::max(selection_.scanned(), ring_->first());
}

void FrameTableModel::setFilter(const FrameFilter& filter) {
    beginResetModel();
    // Passes on the old scan mark, not the ring's total, so changing the filter during a pause
    // leaves newer frames for a later refresh().
    selection_.reset(*ring_, filter, selection_.scanned());
    shown_ = selection_.size();
    endResetModel();
}

QString FrameTableModel::rowsText(QList<int> rows) const {
    // The list is a copy, so sorting leaves the caller's order alone.
    std::sort(rows.begin(), rows.end());
    QStringList lines;
    // A row whose frame is gone is left out, with no blank line in its place.
    for (const int row : std::as_const(rows))
        if (const LineFrame* frame = frameAt(row))
            lines << frameTexts(*frame).join(QLatin1Char('\t'));
    return lines.join(QLatin1Char('\n'));
}
