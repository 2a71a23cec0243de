/*
 * Wraps the desktop's style and, under a dark palette, draws the edge of check boxes and radio
 * buttons once more on top of what the base style drew. All other elements pass through unchanged.
 */
#include "readablestyle.h"

#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

namespace {

bool dark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128;
}

// Each channel is mixed alone: with 0.65, a text value of 255 over a window value of 50 gives
// about 183.
QColor between(const QColor& a, const QColor& b, double towardA) {
    return QColor::fromRgbF(float(a.redF() * towardA + b.redF() * (1 - towardA)),
                            float(a.greenF() * towardA + b.greenF() * (1 - towardA)),
                            float(a.blueF() * towardA + b.blueF() * (1 - towardA)));
}

} // namespace

ReadableStyle::ReadableStyle(const QString& base) : QProxyStyle(base) {}

QString ReadableStyle::baseName(const QStyle* style) {
    // Goes down through nested proxies to the real style, so that a proxy is never named as the
    // base.
    while (const auto* proxy = qobject_cast<const QProxyStyle*>(style))
        style = proxy->baseStyle();
    return style ? style->name() : QString();
}

void ReadableStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                  QPainter* painter, const QWidget* widget) const {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    const bool box = element == PE_IndicatorCheckBox;
    if ((!box && element != PE_IndicatorRadioButton) || !dark(option->palette)) return;
    const QPalette& p = option->palette;
    // Two thirds of the way to the text: at least 3:1 against the window wherever the text
    // itself is readable on it, and still below the check mark.
    const QColor edge = between(p.color(QPalette::WindowText), p.color(QPalette::Window), 0.65);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, !box);
    painter->setPen(QPen(edge, 1));
    painter->setBrush(Qt::NoBrush);
    // Half a pixel in puts the 1-pixel pen on whole pixels: a box 14 wide is drawn from 0.5 to
    // 12.5.
    const QRectF r = QRectF(option->rect).adjusted(0.5, 0.5, -1.5, -1.5);
    if (box)
        painter->drawRect(r);
    else
        painter->drawEllipse(r);
    painter->restore();
}

void useReadableStyle() {
    // Only the name is handed on: the proxy makes its own base style, as the application may
    // delete the old one when the new is set.
    QApplication::setStyle(new ReadableStyle(ReadableStyle::baseName(QApplication::style())));
}
