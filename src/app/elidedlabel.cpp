/*
 * Holds the whole text in full_ and hands QLabel only a copy cut to the present width, made anew
 * on each changed text and each resize. Both size hints measure full_, so a squeezed label still
 * asks for its whole text's room.
 */
#include "elidedlabel.h"

#include <QResizeEvent>

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setSizePolicy(QSizePolicy::Preferred, sizePolicy().verticalPolicy());
}

void ElidedLabel::setFullText(const QString& text) {
    if (text == full_) return;
    full_ = text;
    updateGeometry();
    elide();
}

QSize ElidedLabel::sizeHint() const {
    const QMargins m = contentsMargins();
    return {fontMetrics().horizontalAdvance(full_) + 2 * margin() + m.left() + m.right(),
            QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    if (full_.isEmpty()) return {0, QLabel::minimumSizeHint().height()};
    // For "COM4" the sample is "COM4…COM4", longer than the text itself, so the full hint caps it.
    const QString few = full_.left(4) + QStringLiteral("…") + full_.right(4);
    return {qMin(sizeHint().width(), fontMetrics().horizontalAdvance(few)),
            QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide() {
    const int room = contentsRect().width() - 2 * margin();
    const QString shown = fontMetrics().elidedText(full_, Qt::ElideMiddle, qMax(0, room));
    if (shown != text()) QLabel::setText(shown);
}
