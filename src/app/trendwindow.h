#pragma once
// 趋势图: the CO2 value over time, and temperature, humidity and pressure of longer reads as
// further series. Spans of 1 min to 24 h or all; the mouse wheel zooms and dragging pans the
// time axis (either one pauses following the newest reading); a cursor reads time and value;
// min, max, mean and standard deviation of what is visible; the stability verdict; export
// of the view as PNG or SVG. Drawn with QCustomPlot from the decimated trend history, so a
// redraw costs the same at any span (bench/README.md).
//
// The multi-sensor poll's transactions do not go into the operator's
// series: each bus address gets a CO2 series of its own ("CO2 #3"), drawn on the CO2 axis
// and its own history.
//
// Every series has one colour of a palette made for telling lines apart by anyone, colour-blind
// or not (Okabe and Ito), in its line, its points, its legend entry and its axis. A series is a
// line only where it was polled (TrendModel); a reading alone is a point. The legend, below the
// plot, lists exactly the series drawn, with their units; before the first reading the plot
// says so instead of showing axes of nothing.
#include "stability.h"
#include "trendhistory.h"
#include "trendmodel.h"

#include <QWidget>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <utility>

// The value axis's range for values from lower to upper: 5 % to spare on either side, and at
// least leastSpan wide, centred on the values (a single reading of 578 ppm: 573 to 583).
std::pair<double, double> readableValueRange(double lower, double upper, double leastSpan);

class QCheckBox;
class QComboBox;
class QCPGraph;
class QCPItemStraightLine;
class QCustomPlot;
class QLabel;
class QMouseEvent;
class QTimer;
class SettingsStore;
class TransactionFeed;

class TrendWindow : public QWidget {
    Q_OBJECT
public:
    // Spans offered, in seconds; 0 is all.
    static constexpr std::array<double, 5> Spans{60, 600, 3600, 86400, 0};
    static constexpr int RefreshMs = 200;

    // stability: the verdict to show (the main window's watch); may be empty.
    TrendWindow(TransactionFeed* feed, std::function<StabilityVerdict()> stability,
                QWidget* parent = nullptr);
    ~TrendWindow() override;

    TrendHistory& history() { return model_.operatorHistory(); }
    const TrendModel& model() const { return model_; }
    TrendModel& model() { return model_; }
    // The bus addresses with a series of their own, ascending, and their histories.
    QList<int> sensorAddresses() const;
    const TrendHistory* sensorHistory(int address) const;
    QCPGraph* sensorGraph(int address) const;
    // The history's time of a transaction: wall-clock seconds, counted on the monotonic clock.
    double timeOf(const WireTime& at);
    void add(const Transaction& t);
    // The window's poll (Origin::Operator) or the multi-sensor poll started with intervalSec
    // between one sensor's reads, or stopped (0): where the lines run (TrendModel::setPolling).
    void setPolling(Origin origin, double intervalSec, const WireTime& at = WireTime::now());
    // The colour of the operator's series (TrendSeries) and of the sensors' in order of their
    // first reading.
    static QColor seriesColour(int series);
    static QColor sensorColour(int index);
    // The names the legend shows, in its order ("CO2 (ppm)", "CO2 #3 (ppm)").
    QStringList legendNames() const;
    // What the plot says while there is nothing to draw; empty once there is.
    QString emptyText() const;

    void setSpan(int index); // into Spans
    int span() const { return span_; }
    void setFollowing(bool on);
    bool following() const;
    void setSeriesShown(int series, bool shown);
    bool seriesShown(int series) const;

    // The span, the series shown and the export folder are taken from the settings now and
    // kept there whenever the operator changes one. Following is not: a new run has no place
    // in the time to stay at, so it always starts following the newest reading.
    void keepChoicesIn(SettingsStore* settings);

    QCustomPlot* plot() const { return plot_; }
    QString statsText() const;
    QString stabilityText() const;
    // The cursor at a time (as the mouse puts it): the nearest shown CO2 point.
    void moveCursorTo(double t);
    QString cursorText() const;
    // Saves what is shown; PNG or SVG by the file's suffix. False when it cannot be written.
    bool exportTo(const QString& path);

    // Redraws now from the history for the visible range.
    void redraw();

private:
    void build();
    void rangeMoved();
    void onMouseMove(QMouseEvent* event);
    void chooseExport(const QString& suffix);
    void showStats(const TrendHistory::Stats& stats);
    QCPGraph* addSensorGraph(int address);
    QCPGraph* pointsOf(QCPGraph* line);
    void setData(QCPGraph* line, const TrendHistory::View& view);
    void showLegendAndEmptiness();

    TrendModel model_;
    std::map<int, QCPGraph*> sensorGraphs_; // by bus address, as the model has their series
    std::map<QCPGraph*, QCPGraph*> points_; // each line's readings alone, drawn as points
    std::function<StabilityVerdict()> stability_;
    QCustomPlot* plot_ = nullptr;
    std::array<QCPGraph*, TrendSeriesCount> graphs_{};
    std::array<QCheckBox*, TrendSeriesCount> shown_{};
    QCPItemStraightLine* cursor_ = nullptr;
    QComboBox* spans_ = nullptr;
    QCheckBox* follow_ = nullptr;
    QLabel* stats_ = nullptr;
    QLabel* cursorLabel_ = nullptr;
    QLabel* stable_ = nullptr;
    QTimer* refresh_ = nullptr;
    SettingsStore* settings_ = nullptr;
    int span_ = 1;
    bool dirty_ = false;
    bool drawing_ = false; // the range moves because we move it
    double cursorT_ = std::numeric_limits<double>::quiet_NaN();
};
