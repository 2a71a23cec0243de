#include "slantline.h"

#include <QPainter>

SlantLine::SlantLine(QWidget* parent) : QWidget(parent) {
    // The line is all there is; whatever lies beneath stays visible around it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SlantLine::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(QPen(palette().color(QPalette::WindowText), 1));
    p.drawLine(width() - 1, 0, 0, height() - 1);
}
