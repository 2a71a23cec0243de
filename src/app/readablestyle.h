#pragma once

#include <QProxyStyle>

// The desktop's style with the edge of every check box and radio button drawn readably under a
// dark palette. Fusion draws that edge a shade darker than the window and fills the box with
// the palette's base: on a dark desktop an unchecked box is a black square on dark grey, its
// edge all but gone. Here the edge is drawn again in a colour between the window's text and
// the window, as readable as the palette's text is. Under a light palette nothing changes.
class ReadableStyle : public QProxyStyle {
public:
    // base: the name of the style drawn through (QStyleFactory's keys).
    explicit ReadableStyle(const QString& base);
    // The name of the style a widget draws with, through any proxy (for styles of its own).
    static QString baseName(const QStyle* style);

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

// The program's style for every window: the desktop's, drawn through ReadableStyle. Before the
// first window is made, so that no window is polished twice.
void useReadableStyle();
