#pragma once

#include <QProxyStyle>

// The desktop's style with the panel of a line edit drawn once per size, state and palette and
// then copied. A new text repaints the whole line edit, panel included, and Fusion draws the
// panel's rounded frame as an antialiased path: for the operator's value box that was three
// quarters of each repaint and a quarter of what a poll tick cost with the window shown. The
// copy is the panel's own pixels.
class CachedPanelStyle : public QProxyStyle {
public:
    // base: the style whose panels are copied; the proxy owns it.
    explicit CachedPanelStyle(QStyle* base);

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};
