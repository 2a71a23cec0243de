#pragma once

#include <QCache>
#include <QFont>
#include <QStaticText>
#include <QStyledItemDelegate>

// Paints the traffic monitor's cells with their texts laid out once. While the monitor follows
// new rows it repaints every visible cell up to ten times a second, and the usual delegate lays
// out and shapes each cell's text twice per paint (to place it, then to draw it): most of what
// an open monitor cost. Texts repeat (directions, functions, frames) and stay on screen for
// many repaints, so their layouts are kept. Cells with more than one line of plain text, an
// icon or a check box are painted the usual way.
class FrameCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    const QStaticText& laidOut(const QString& text, const QFont& font) const;

    // A screenful of cells is a few hundred texts; a new row's time and frame are new texts,
    // so the oldest go once this many are kept and the memory stays bounded.
    mutable QCache<QString, QStaticText> texts_{1000};
    mutable QFont font_; // the font the kept layouts are for
};
