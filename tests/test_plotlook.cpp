// What the plots share: one categorical palette whose colours stay apart, and a plot over
// nothing that says so instead of drawing axes of 1970 or 0 to 5 (the calibration history's
// drift plot before its first record, as the trend before its first reading).
#include "calibrationwindow.h"
#include "fakecontrols.h"
#include "faketransport.h"
#include "line.h"
#include "plotlook.h"
#include "ui_calibrationwindow.h"

#include <QSet>
#include <QTest>
#include <qcustomplot.h>

class TestPlotLook : public QObject {
    Q_OBJECT
private slots:
    void paletteColoursStayApart();
    void emptyPlotSaysSo();
    void calibrationHistoryBeforeARecord();
};

void TestPlotLook::paletteColoursStayApart() {
    QSet<QRgb> seen;
    for (int i = 0; i < CategoricalColourCount; ++i) {
        const QColor c = categoricalColour(i);
        seen << c.rgb();
        QCOMPARE(categoricalColour(i + CategoricalColourCount), c); // round again
    }
    QCOMPARE(seen.size(), CategoricalColourCount);
    // The series over a light plot need a line that shows: all but the yellow are darker
    // than the white they are drawn on by a good way.
    for (int i = 0; i < CategoricalColourCount - 1; ++i)
        QVERIFY2(categoricalColour(i).lightness() < 200, qPrintable(QString::number(i)));
}

void TestPlotLook::emptyPlotSaysSo() {
    QCustomPlot plot;
    QCOMPARE(plotEmptyText(&plot), QString());
    showPlotEmpty(&plot, false, QStringLiteral("nothing")); // no text made for nothing
    QCOMPARE(plot.itemCount(), 0);
    showPlotEmpty(&plot, true, QStringLiteral("尚无读数"));
    QCOMPARE(plotEmptyText(&plot), QStringLiteral("尚无读数"));
    QVERIFY(!plot.xAxis->tickLabels());
    QVERIFY(!plot.yAxis->ticks());
    showPlotEmpty(&plot, false, QStringLiteral("尚无读数"));
    QCOMPARE(plotEmptyText(&plot), QString());
    QVERIFY(plot.xAxis->tickLabels());
    QVERIFY(plot.yAxis->ticks());
    QCOMPARE(plot.itemCount(), 1); // one text, shown again when empty again
}

void TestPlotLook::calibrationHistoryBeforeARecord() {
    FakeTransport serial;
    Line line(&serial);
    RecordingMessageBoxes boxes;
    CalibrationWindow window(BusLine{&line, {}}, &boxes);
    auto* drift = window.ui().driftHost->findChild<QCustomPlot*>();
    QVERIFY(drift);
    QCOMPARE(plotEmptyText(drift), QStringLiteral("尚无校准记录"));
    QVERIFY(!drift->xAxis->tickLabels());
    window.showHistory(QStringLiteral("CO2-工位5")); // no store, no records
    QCOMPARE(plotEmptyText(drift), QStringLiteral("尚无校准记录"));
}

QTEST_MAIN(TestPlotLook)
#include "test_plotlook.moc"
