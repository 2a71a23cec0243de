/*
 * Gives plots a shared set of series colours and a text to show while they hold no data. The text
 * is an item inside the plot, found again by its object name, so no state is kept outside the plot
 * and repeated calls reuse one item.
 */
#include "plotlook.h"

#include <qcustomplot.h>

namespace {

const QRgb Colours[CategoricalColourCount] = {0x0072B2, 0xD55E00, 0x009E73, 0xCC79A7,
                                              0xE69F00, 0x56B4E9, 0x000000, 0xF0E442};

const char* const EmptyName = "plotEmptyText";

QCPItemText* emptyItem(const QCustomPlot* plot) {
    for (int i = 0; i < plot->itemCount(); ++i)
        if (auto* text = qobject_cast<QCPItemText*>(plot->item(i));
            text && text->objectName() == QLatin1String(EmptyName))
            return text;
    return nullptr;
}

} // namespace

QColor categoricalColour(int index) {
    const int n = CategoricalColourCount;
    // The second modulo handles negative numbers, as C++ keeps the sign: -1 gives -1, then 7, the
    // last colour; 8 gives 0, the first again.
    return QColor(Colours[((index % n) + n) % n]);
}

void showPlotEmpty(QCustomPlot* plot, bool empty, const QString& text) {
    QCPItemText* item = emptyItem(plot);
    // A plot that was never empty needs no item, and its axes are left alone.
    if (!item && !empty) return;
    if (!item) {
        item = new QCPItemText(plot);
        item->setObjectName(QLatin1String(EmptyName));
        // Ratios of the axis rectangle keep the text centred whatever the axis ranges or the
        // plot's size.
        item->position->setType(QCPItemPosition::ptAxisRectRatio);
        item->position->setCoords(0.5, 0.5);
        item->setPositionAlignment(Qt::AlignCenter);
        QFont font = plot->font();
        font.setPointSizeF(font.pointSizeF() * 1.3);
        item->setFont(font);
        item->setColor(plot->palette().color(QPalette::WindowText));
        item->setClipToAxisRect(false);
    }
    item->setText(text);
    item->setVisible(empty);
    for (QCPAxis* axis : plot->axisRect()->axes()) {
        axis->setTicks(!empty);
        axis->setTickLabels(!empty);
    }
    // No grid over nothing; the two axes that draw one by default get it back.
    plot->xAxis->grid()->setVisible(!empty);
    plot->yAxis->grid()->setVisible(!empty);
}

QString plotEmptyText(const QCustomPlot* plot) {
    const QCPItemText* item = emptyItem(plot);
    return item && item->visible() ? item->text() : QString();
}
