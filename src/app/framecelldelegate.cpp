/*
 * Sorts cells in paint(): a single left-to-right line with no elision, icon, check box, wrapping
 * or editor is drawn here as background, text and focus frame, and the rest go to
 * QStyledItemDelegate. The text's layout comes from laidOut(), whose cache serves one font at a
 * time. That cache is filled while painting, under const methods, hence the mutable members.
 */
#include "framecelldelegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <cmath>

const QStaticText& FrameCellDelegate::laidOut(const QString& text, const QFont& font) const {
    if (font != font_) {
        // The cache is keyed by text alone, so layouts made for another font must go before the
        // lookup.
        texts_.clear();
        font_ = font;
    }
    if (QStaticText* kept = texts_.object(text)) return *kept;
    auto* fresh = new QStaticText(text);
    // Left to itself, QStaticText would guess the format and could lay out a text that looks like
    // markup as rich text.
    fresh->setTextFormat(Qt::PlainText);
    fresh->prepare(QTransform(), font);
    // The cache owns the layout from here on. Its cost of 1 fits the limit, so the insert does not
    // delete it, and the returned reference holds until a later insert or clear.
    texts_.insert(text, fresh);
    return *fresh;
}

void FrameCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    const bool plainLine =
        cell.icon.isNull() && cell.textElideMode == Qt::ElideNone &&
        !(cell.features & (QStyleOptionViewItem::HasCheckIndicator |
                           QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::WrapText)) &&
        !(cell.state & QStyle::State_Editing) && !cell.text.contains(QLatin1Char('\n')) &&
        !cell.text.contains(QChar::LineSeparator) && cell.direction == Qt::LeftToRight;
    if (!plainLine) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const QWidget* widget = cell.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    painter->save();
    // With elision off a long text is not shortened; the clip keeps it out of the neighbouring
    // cells.
    painter->setClipRect(cell.rect);
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &cell, painter, widget);

    if (!cell.text.isEmpty()) {
        QPalette::ColorGroup group =
            cell.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
        if (group == QPalette::Normal && !(cell.state & QStyle::State_Active))
            group = QPalette::Inactive;
        painter->setPen(cell.palette.color(group, cell.state & QStyle::State_Selected
                                                      ? QPalette::HighlightedText
                                                      : QPalette::Text));
        painter->setFont(cell.font);
        // The room the style gives a cell's text: its width less a margin on each side.
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        const QRect room = cell.rect.adjusted(margin, 0, -margin, 0);
        const QStaticText& text = laidOut(cell.text, cell.font);
        const QSizeF size = text.size();
        const int height = int(std::ceil(size.height()));
        // Only the vertical place is settled here: a 14-pixel line centred in a 20-pixel cell
        // starts 3 pixels down.
        const QRect line =
            QStyle::alignedRect(Qt::LeftToRight, cell.displayAlignment & Qt::AlignVertical_Mask,
                                QSize(room.width(), height), room);
        // The text's own fractional width sets the horizontal place: 30.5 wide, right-aligned in a
        // room of 100, it starts 69.5 from the room's left edge.
        qreal x = line.left();
        if (cell.displayAlignment & Qt::AlignRight)
            x = line.left() + line.width() - size.width();
        else if (cell.displayAlignment & Qt::AlignHCenter)
            x = line.left() + (line.width() - size.width()) / 2;
        painter->drawStaticText(QPointF(x, line.top()), text);
    }

    if (cell.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        // Copies just the base part the two option types share, such as state and palette.
        focus.QStyleOption::operator=(cell);
        focus.rect = style->subElementRect(QStyle::SE_ItemViewItemFocusRect, &cell, widget);
        // Some styles draw the focus frame only when State_KeyboardFocusChange is set.
        focus.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
        const QPalette::ColorGroup group =
            cell.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
        focus.backgroundColor = cell.palette.color(
            group, cell.state & QStyle::State_Selected ? QPalette::Highlight : QPalette::Window);
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
    }
    painter->restore();
}
