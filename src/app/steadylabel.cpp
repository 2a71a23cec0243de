/*
 * Keeps a label at a fixed size by measuring its text with all digits made equally wide, and
 * measuring again only when that shape changes.
 */
#include "steadylabel.h"

#include <QLabel>
#include <algorithm>

namespace {

QChar widestDigit(const QFontMetrics& metrics) {
    QChar widest = QLatin1Char('0');
    for (char c = '1'; c <= '9'; ++c)
        if (metrics.horizontalAdvance(QLatin1Char(c)) > metrics.horizontalAdvance(widest))
            widest = QLatin1Char(c);
    return widest;
}

} // namespace

SteadyLabel::SteadyLabel(QLabel* label) : label_(label) {}

void SteadyLabel::setText(const QString& text) {
    QString shape = text;
    const QChar digit = widestDigit(label_->fontMetrics());
    for (QChar& c : shape)
        if (c.isDigit()) c = digit;
    if (shape == shape_ && label_->minimumSize() == label_->maximumSize()) {
        label_->setText(text);
        return;
    }
    shape_ = shape;
    // sizeHint measures the text the label holds, so the shape goes in briefly and the real text
    // follows before the event loop can repaint.
    label_->setText(shape);
    const QSize hint = label_->sizeHint();
    label_->setText(text);
    const bool fixed = label_->minimumSize() == label_->maximumSize();
    // Once fixed, the width never shrinks: a hint of 80 on a label 100 wide keeps 100. The height
    // follows the hint.
    const int width = fixed ? std::max(hint.width(), label_->width()) : hint.width();
    if (!fixed || width != label_->width() || hint.height() != label_->height())
        label_->setFixedSize(width, hint.height());
}
