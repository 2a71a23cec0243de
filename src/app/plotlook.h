#pragma once
// What the program's plots share: the colours of their series and what a plot shows before it
// has anything to draw.
#include <QColor>
#include <QString>

class QCustomPlot;

// Okabe and Ito's eight colours, which stay apart for every kind of colour vision, in an
// order that keeps the first ones far apart: blue, vermillion, bluish green, reddish purple,
// orange, sky blue, black, yellow; then round again.
QColor categoricalColour(int index);
constexpr int CategoricalColourCount = 8;

// With `empty`, the plot says `text` in its middle and its axes show no ticks or numbers (not
// the 1970 dates or the 0 to 5 of an axis over nothing); without, the axes as they were.
void showPlotEmpty(QCustomPlot* plot, bool empty, const QString& text);
// The text the plot shows while empty, or an empty text.
QString plotEmptyText(const QCustomPlot* plot);
