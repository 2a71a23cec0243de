/*
 * Plots readings against time, one value axis per operator measure, with the sensors' CO2 sharing
 * the CO2 axis. A finished transaction goes to the model, which only marks the plot dirty; a timer
 * then redraws at its own pace while the window is visible. redraw() is the centre: it sets the
 * time range when following, asks the histories for a view of that range, fills the graphs and
 * then updates axes, legend, statistics and cursor. The flag drawing_ tells its own axis changes
 * from the operator's drags, which stop the following. Line graphs have a companion graph for
 * points, kept in step with them.
 */
#include "trendwindow.h"

#include "plotlook.h"
#include "settingsstore.h"
#include "transactionfeed.h"
#include "transactionrecord.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSvgGenerator>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <qcustomplot.h>

namespace {

// How one series looks. The name is translated with tr() where it is used and the unit is read as
// UTF-8, so both stay plain literals here.
struct SeriesLook {
    const char* name;
    const char* unit;
    QColor colour;
    int decimals;
    double leastSpan; // the value axis shows at least this much (a flat series: ± half)
};

// The operator's measures take the palette's first four colours, the sensors of the
// multi-sensor poll the other four, then the same four dashed, dotted and so on.
const QColor OperatorColours[TrendSeriesCount] = {categoricalColour(0), categoricalColour(1),
                                                  categoricalColour(2), categoricalColour(3)};
// Must stay above zero: sensorColour() and addSensorGraph() divide by it.
constexpr int SensorColourCount = CategoricalColourCount - TrendSeriesCount;

// The position in this array is the series number, so the entries must keep the order of the
// Trend… indices that pick their colours. "CO2" carries no translation mark because tr() returns
// it unchanged.
const std::array<SeriesLook, TrendSeriesCount> Looks{{
    {"CO2", "ppm", OperatorColours[TrendCo2], 0, 10},
    {QT_TRANSLATE_NOOP("TrendWindow", "温度"), "°C", OperatorColours[TrendTemperature], 2, 1},
    {QT_TRANSLATE_NOOP("TrendWindow", "湿度"), "%RH", OperatorColours[TrendHumidity], 3, 1},
    {QT_TRANSLATE_NOOP("TrendWindow", "气压"), "kPa", OperatorColours[TrendPressure], 2, 1},
}};

// A NaN marks a gap in a line, so a graph can hold points and still draw nothing; counting its
// points would not tell.
bool anyValue(const QCPGraph* graph) {
    for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it)
        if (!std::isnan(it->value)) return true;
    return false;
}

// How the settings name the series ("trend/show/co2").
const char* const SeriesKeys[] = {"co2", "temperature", "humidity", "pressure"};

// The combo box index selects both a name here and a length in Spans, so the two lists must keep
// the same order and size.
const char* const SpanNames[] = {
    QT_TRANSLATE_NOOP("TrendWindow", "1 分钟"), QT_TRANSLATE_NOOP("TrendWindow", "10 分钟"),
    QT_TRANSLATE_NOOP("TrendWindow", "1 小时"), QT_TRANSLATE_NOOP("TrendWindow", "24 小时"),
    QT_TRANSLATE_NOOP("TrendWindow", "全部")};

// Takes seconds since the epoch. Rounding instead of truncating keeps the millisecond right when
// the product falls just short: 1234.9999 becomes 1235, not 1234.
QString timeText(double t) {
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(t * 1000)))
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

} // namespace

// The feed may be null, in which case readings arrive only through direct calls of add(). build()
// has to run before the feed is connected, since add() may create a graph in the plot.
TrendWindow::TrendWindow(TransactionFeed* feed, std::function<StabilityVerdict()> stability,
                         QWidget* parent)
    : QWidget(parent, Qt::Window), stability_(std::move(stability)) {
    setWindowTitle(tr("趋势图"));
    build();
    if (feed) connect(feed, &TransactionFeed::finished, this, &TrendWindow::add);
    refresh_ = new QTimer(this);
    refresh_->setInterval(RefreshMs);
    // However many readings arrive within one interval, they cost a single redraw. While the
    // window is hidden dirty_ stays set, so the first tick after it is shown catches up. The
    // stability text is renewed on every tick because it can change without a new reading.
    connect(refresh_, &QTimer::timeout, this, [this] {
        if (dirty_ && isVisible()) redraw();
        if (stable_) stable_->setText(stabilityText());
    });
    refresh_->start();
    resize(900, 520);
}

TrendWindow::~TrendWindow() = default;

// The order of steps matters: controls get their first state before their signals are connected,
// because the handlers end in redraw(), which needs the labels created near the end.
void TrendWindow::build() {
    plot_ = new QCustomPlot(this);
    plot_->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    plot_->axisRect()->setRangeDrag(Qt::Horizontal);
    plot_->axisRect()->setRangeZoom(Qt::Horizontal);
    // This ticker reads axis keys as seconds since the epoch, the unit that all times in this
    // window use.
    auto ticker = QSharedPointer<QCPAxisTickerDateTime>::create();
    ticker->setDateTimeFormat(QStringLiteral("HH:mm:ss\nMM-dd"));
    plot_->xAxis->setTicker(ticker);
    plot_->setNoAntialiasingOnDrag(true);

    // The list index is the series number: the first measure on the left axis, the second on the
    // usual right one and the other two on extra axes further right. The units differ, so no two
    // measures can share a scale.
    QList<QCPAxis*> axes{plot_->yAxis, plot_->yAxis2};
    axes << plot_->axisRect()->addAxis(QCPAxis::atRight)
         << plot_->axisRect()->addAxis(QCPAxis::atRight);
    for (int s = 0; s < TrendSeriesCount; ++s) {
        const SeriesLook& look = Looks[size_t(s)];
        QCPGraph* graph = plot_->addGraph(plot_->xAxis, axes[s]);
        graph->setPen(QPen(look.colour, 1.5));
        graph->setName(QStringLiteral("%1 (%2)").arg(tr(look.name), QString::fromUtf8(look.unit)));
        graph->setAdaptiveSampling(true);
        axes[s]->setLabel(
            QStringLiteral("%1 (%2)").arg(tr(look.name), QString::fromUtf8(look.unit)));
        axes[s]->setLabelColor(look.colour);
        // Only CO2 starts visible; the check boxes made below start in the same state.
        axes[s]->setVisible(s == TrendCo2);
        graph->setVisible(s == TrendCo2);
        graphs_[size_t(s)] = graph;
    }
    // Points after the lines, so that graph(s) stays the series s.
    for (int s = 0; s < TrendSeriesCount; ++s)
        pointsOf(graphs_[size_t(s)]);

    // The legend below the plot, never over the newest readings; in as many columns as fit.
    plot_->axisRect()->insetLayout()->take(plot_->legend);
    // Columns are filled first with a wrap at 6, so six entries share a row and a seventh starts
    // the next one.
    plot_->legend->setFillOrder(QCPLegend::foColumnsFirst);
    plot_->legend->setWrap(6);
    plot_->legend->setBorderPen(Qt::NoPen);
    plot_->legend->setMargins(QMargins(4, 0, 4, 2));
    plot_->legend->setVisible(true);

    cursor_ = new QCPItemStraightLine(plot_);
    cursor_->setPen(QPen(Qt::gray, 1, Qt::DashLine));
    cursor_->setVisible(false);
    // This signal comes for redraw()'s own setRange() as well as for a drag or zoom; rangeMoved()
    // tells them apart.
    connect(plot_->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
            &TrendWindow::rangeMoved);
    connect(plot_, &QCustomPlot::mouseMove, this, &TrendWindow::onMouseMove);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(tr("时间跨度:"), this));
    spans_ = new QComboBox(this);
    for (const char* name : SpanNames)
        spans_->addItem(tr(name));
    spans_->setCurrentIndex(span_);
    // activated is emitted only for the operator's choice, so setSpan() can set the index itself
    // without being called again.
    connect(spans_, qOverload<int>(&QComboBox::activated), this, &TrendWindow::setSpan);
    top->addWidget(spans_);
    follow_ = new QCheckBox(tr("跟随最新"), this);
    follow_->setChecked(true);
    follow_->setToolTip(tr("拖动或缩放时间轴会暂停跟随"));
    // setSpan() checks this box once more, which emits nothing as it is already checked, so the
    // two do not call each other endlessly. Switching off needs no work: the time range simply
    // stays where it is.
    connect(follow_, &QCheckBox::toggled, this, [this](bool on) {
        if (on) setSpan(span_);
    });
    top->addWidget(follow_);
    for (int s = 0; s < TrendSeriesCount; ++s) {
        auto* box = new QCheckBox(tr(Looks[size_t(s)].name), this);
        box->setChecked(s == TrendCo2);
        connect(box, &QCheckBox::toggled, this, [this, s](bool on) { setSeriesShown(s, on); });
        shown_[size_t(s)] = box;
        top->addWidget(box);
    }
    top->addStretch(1);
    auto* png = new QPushButton(tr("导出 PNG…"), this);
    auto* svg = new QPushButton(tr("导出 SVG…"), this);
    connect(png, &QPushButton::clicked, this, [this] { chooseExport(QStringLiteral("png")); });
    connect(svg, &QPushButton::clicked, this, [this] { chooseExport(QStringLiteral("svg")); });
    top->addWidget(png);
    top->addWidget(svg);

    stats_ = new QLabel(this);
    cursorLabel_ = new QLabel(this);
    stable_ = new QLabel(this);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(stats_, 1);
    bottom->addWidget(cursorLabel_);
    bottom->addWidget(stable_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(plot_, 1);
    layout->addLayout(bottom);
    stable_->setText(stabilityText());
    showLegendAndEmptiness();
}

// An index outside the operator's measures gives grey instead of reading past the array.
QColor TrendWindow::seriesColour(int series) {
    return series >= 0 && series < TrendSeriesCount ? OperatorColours[series] : QColor(Qt::gray);
}

// Sensors start behind the operator's colours and wrap around. With four sensor colours, index 5
// gives 4 + 5 % 4 = 5, the same colour as index 1; a negative index counts as 0.
QColor TrendWindow::sensorColour(int index) {
    return categoricalColour(TrendSeriesCount + std::max(0, index) % SensorColourCount);
}

void TrendWindow::setPolling(Origin origin, double intervalSec, const WireTime& at) {
    model_.setPolling(origin, intervalSec, at);
}

// Creates the companion graph on first use and returns the same one afterwards. Its colour is
// copied from the line's pen at that moment, so the pen has to be set before the first call. The
// reference into the map is what stores the new graph.
QCPGraph* TrendWindow::pointsOf(QCPGraph* line) {
    QCPGraph*& points = points_[line];
    if (!points) {
        points = plot_->addGraph(line->keyAxis(), line->valueAxis());
        points->setLineStyle(QCPGraph::lsNone);
        points->setScatterStyle(
            QCPScatterStyle(QCPScatterStyle::ssDisc, line->pen().color(), line->pen().color(), 5));
        // QCustomPlot puts a new graph in the legend by itself; without this a series would be
        // listed twice.
        points->removeFromLegend();
        points->setVisible(line->visible());
    }
    return points;
}

// Replaces the data of a line and of its points together, so that neither shows an older view. The
// true promises QCustomPlot that the times already ascend; unsorted data would break its lookups
// by time.
void TrendWindow::setData(QCPGraph* line, const TrendHistory::View& view) {
    line->setData(view.t, view.v, true);
    const TrendRuns runs = trendRuns(view);
    QCPGraph* points = pointsOf(line);
    points->setData(runs.pointT, runs.pointV, true);
    points->setVisible(line->visible());
}

QStringList TrendWindow::legendNames() const {
    QStringList names;
    for (int i = 0; i < plot_->legend->itemCount(); ++i)
        if (auto* item = qobject_cast<QCPPlottableLegendItem*>(plot_->legend->item(i)))
            names << item->plottable()->name();
    return names;
}

QString TrendWindow::emptyText() const {
    return plotEmptyText(plot_);
}

// Judges by the data now in the graphs, so redraw() calls it after filling them.
void TrendWindow::showLegendAndEmptiness() {
    // The legend lists what is drawn: a shown series with at least one reading in view.
    std::vector<QCPGraph*> lines(graphs_.begin(), graphs_.end());
    for (const auto& [address, graph] : sensorGraphs_)
        lines.push_back(graph);
    bool drawnSensor = false;
    for (QCPGraph* line : lines) {
        const bool drawn =
            line->visible() && (anyValue(line) || !pointsOf(line)->data()->isEmpty());
        // Only a line that is not one of the operator's graphs counts as a sensor here; the result
        // decides the colour of the CO2 axis label below.
        if (drawn && line != graphs_[TrendCo2] &&
            std::find(graphs_.begin(), graphs_.end(), line) == graphs_.end())
            drawnSensor = true;
        if (drawn && !plot_->legend->hasItemWithPlottable(line))
            line->addToLegend();
        else if (!drawn)
            line->removeFromLegend();
    }
    // Items in the series' order: the operator's measures, then the sensors by address.
    QList<QCPAbstractLegendItem*> order;
    for (QCPGraph* line : lines)
        if (auto* item = plot_->legend->itemWithPlottable(line)) order << item;
    // A series shown again is appended at the end of the legend. With CO2 and humidity listed,
    // switching on temperature gives CO2, humidity, temperature, while the wanted order has
    // temperature second: the mismatch at index 1 triggers the rebuild.
    bool inOrder = true;
    for (int i = 0; i < order.size(); ++i)
        inOrder = inOrder && plot_->legend->item(i) == order[i];
    if (!inOrder) {
        // Taken out all at once: a taken item leaves a hole that the next one added would fill.
        for (QCPAbstractLegendItem* item : order)
            plot_->legend->take(item);
        plot_->legend->simplify();
        for (QCPAbstractLegendItem* item : order)
            plot_->legend->addElement(item);
    }
    // An empty legend leaves the layout: its small maximum width would narrow the plot's column.
    const bool anyItem = plot_->legend->itemCount() > 0;
    // Cell (1, 0), below the axis rectangle, doubles as the record of whether the legend is in the
    // layout.
    const bool placed = plot_->plotLayout()->hasElement(1, 0);
    if (anyItem && !placed) {
        plot_->plotLayout()->addElement(1, 0, plot_->legend);
        // A tiny stretch factor leaves the height to the plot. It cannot be 0, as QCustomPlot
        // accepts only positive factors.
        plot_->plotLayout()->setRowStretchFactor(1, 0.001);
    } else if (!anyItem && placed) {
        // take() keeps the legend alive for later, where remove() would delete it; simplify() then
        // drops the empty row.
        plot_->plotLayout()->take(plot_->legend);
        plot_->plotLayout()->simplify();
    }
    plot_->legend->setVisible(anyItem);
    // The CO2 axis carries every sensor's CO2 too: then it is no one series' colour.
    const QColor co2Axis = drawnSensor ? palette().color(QPalette::WindowText) : Looks[0].colour;
    plot_->yAxis->setLabelColor(co2Axis);

    // Depends on the model, not on the visible range: after panning to a stretch without data, the
    // plot is not declared empty.
    showPlotEmpty(plot_, model_.readings() == 0, tr("尚无读数"));
}

// Restores the kept choices first and connects the saving afterwards. With null nothing is
// restored or saved, and the export dialog keeps its default folder.
void TrendWindow::keepChoicesIn(SettingsStore* settings) {
    settings_ = settings;
    if (!settings) return;
    const auto seriesKey = [](int s) {
        return QStringLiteral("trend/show/") + QLatin1String(SeriesKeys[size_t(s)]);
    };
    // setSpan() also switches following on, so a restored window starts at the newest readings.
    setSpan(settings->intValue(QStringLiteral("trend/span"), span_, 0, int(Spans.size()) - 1));
    for (int s = 0; s < TrendSeriesCount; ++s) {
        const QVariant kept = settings->value(seriesKey(s));
        if (kept.isValid()) setSeriesShown(s, kept.toBool());
    }
    // Only the operator's own changes are kept.
    connect(spans_, qOverload<int>(&QComboBox::activated), this,
            [this](int index) { settings_->setValue(QStringLiteral("trend/span"), index); });
    // clicked, unlike toggled, is not emitted by setChecked(), so series shown or hidden by code
    // leave the settings alone.
    for (int s = 0; s < TrendSeriesCount; ++s)
        connect(shown_[size_t(s)], &QCheckBox::clicked, this,
                [this, s, seriesKey](bool on) { settings_->setValue(seriesKey(s), on); });
}

double TrendWindow::timeOf(const WireTime& at) {
    return model_.timeOf(at);
}

// The model decides which series a transaction belongs to; without one there is nothing new to
// draw. Nothing is drawn here either, so a fast feed stays cheap.
void TrendWindow::add(const Transaction& t) {
    const std::optional<int> series = model_.add(t);
    if (!series) return;
    // A sensor gets its graph with its first reading. The right side of the assignment is
    // evaluated first, so addSensorGraph() counts the map without the new address: the first
    // sensor sees 0.
    if (*series != TrendModel::OperatorSeries && !sensorGraphs_.count(*series))
        sensorGraphs_[*series] = addSensorGraph(*series);
    dirty_ = true;
}

// The look follows the order in which sensors appear, not their addresses. With four colours the
// sixth sensor has n = 5: the second sensor's colour, and style 5 / 4 = 1, dashed. From n = 16 on
// the combinations repeat.
QCPGraph* TrendWindow::addSensorGraph(int address) {
    // The palette's sensor colours in turn; past them the same colours dashed, then dotted.
    const int n = int(sensorGraphs_.size());
    QPen pen(sensorColour(n), 1.5);
    const Qt::PenStyle styles[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine};
    pen.setStyle(styles[(n / SensorColourCount) % 4]);
    QCPGraph* graph = plot_->addGraph(plot_->xAxis, plot_->yAxis);
    graph->setPen(pen);
    graph->setName(tr("CO2 #%1").arg(address) + QStringLiteral(" (ppm)"));
    graph->setAdaptiveSampling(true);
    // Only after setPen(), since the points copy the line's colour when they are created.
    pointsOf(graph);
    return graph;
}

QList<int> TrendWindow::sensorAddresses() const {
    return model_.sensorAddresses();
}

const TrendHistory* TrendWindow::sensorHistory(int address) const {
    return model_.sensorHistory(address);
}

// Looks the address up with find(), because operator[] would add an empty entry that redraw()
// would then try to use.
QCPGraph* TrendWindow::sensorGraph(int address) const {
    const auto it = sensorGraphs_.find(address);
    return it == sensorGraphs_.end() ? nullptr : it->second;
}

// An index out of range is clamped: -1 selects the first span. Choosing a span always resumes
// following. The explicit redraw() is needed because setChecked() emits nothing when the box is
// already checked.
void TrendWindow::setSpan(int index) {
    span_ = std::clamp(index, 0, int(Spans.size()) - 1);
    spans_->setCurrentIndex(span_);
    follow_->setChecked(true);
    redraw();
}

void TrendWindow::setFollowing(bool on) {
    follow_->setChecked(on);
    if (on) redraw();
}

bool TrendWindow::following() const {
    return follow_->isChecked();
}

// Out-of-range numbers are ignored. Changing the box calls this method once more through toggled,
// which ends there as the box then has its state. The redraw comes last because it fills only
// visible series, apart from CO2.
void TrendWindow::setSeriesShown(int series, bool shown) {
    if (series < 0 || series >= TrendSeriesCount) return;
    shown_[size_t(series)]->setChecked(shown);
    graphs_[size_t(series)]->setVisible(shown);
    pointsOf(graphs_[size_t(series)])->setVisible(shown);
    graphs_[size_t(series)]->valueAxis()->setVisible(shown);
    redraw();
}

bool TrendWindow::seriesShown(int series) const {
    return series >= 0 && series < TrendSeriesCount && graphs_[size_t(series)]->visible();
}

// Without the check of drawing_, each range set by redraw() would switch following off and start
// another redraw from inside the first. After a real drag the redraw fetches data for the new
// range.
void TrendWindow::rangeMoved() {
    if (drawing_) return;
    // The operator dragged or zoomed: stay there.
    follow_->setChecked(false);
    redraw();
}

// Gives the axis limits for the values in view. With a least span of 10, a flat 578 becomes 573 to
// 583.
std::pair<double, double> readableValueRange(double lower, double upper, double leastSpan) {
    const double centre = (lower + upper) / 2;
    // A flat stretch or a single reading: the value in the middle of a range that reads as
    // whole units, not 578 ± 0.001.
    if (upper - lower < leastSpan) return {centre - leastSpan / 2, centre + leastSpan / 2};
    // A twentieth of the span is left free at both ends: 400 to 600 becomes 390 to 610.
    const double pad = (upper - lower) * 0.05;
    return {lower - pad, upper + pad};
}

// The time range comes first, since the views are cut to it; the sensors come before the
// operator's series, since the CO2 axis must cover both. When not following, the operator's range
// is left alone.
void TrendWindow::redraw() {
    dirty_ = false;
    drawing_ = true;
    if (following() && model_.anyHistory()) {
        // A span that is not positive means the whole history. With 600 s and a first reading at
        // 1000, a last one at 1100 gives 1000 to 1100; once the last is at 2000 the start moves to
        // 1400.
        const double span = Spans[size_t(span_)];
        const double last = model_.lastTime();
        // Until the span is full it starts at the first reading, which then is at the left
        // edge rather than squeezed at the right one.
        const double first =
            span > 0 ? std::max(last - span, model_.firstTime()) : model_.firstTime();
        // At least one second wide, so a single reading does not give an empty range.
        plot_->xAxis->setRange(first, std::max(last, first + 1));
    }
    const QCPRange range = plot_->xAxis->range();
    // One column per pixel of plot width, with a floor of 100 for a plot that has little or no
    // width yet.
    const int columns = std::max(100, plot_->axisRect()->width());
    // Each sensor's CO2 shares the CO2 axis, whose range covers them all.
    QCPRange sensorValues;
    bool sensorFound = false;
    // The history is used without a null check: a graph enters this map only in add(), after the
    // model has named its address.
    for (const auto& [address, graph] : sensorGraphs_) {
        const TrendHistory::View view =
            model_.sensorHistory(address)->view(TrendCo2, range.lower, range.upper, columns);
        setData(graph, view);
        bool found = false;
        const QCPRange values = graph->getValueRange(found, QCP::sdBoth, range);
        if (!found) continue;
        // The first sensor with values sets the range instead of being merged into the default
        // one, whose zeros would pull the axis down to 0.
        sensorValues = sensorFound ? QCPRange(std::min(sensorValues.lower, values.lower),
                                              std::max(sensorValues.upper, values.upper))
                                   : values;
        sensorFound = true;
    }
    for (int s = 0; s < TrendSeriesCount; ++s) {
        QCPGraph* graph = graphs_[size_t(s)];
        // Hidden series are emptied to save work. CO2 is filled even when hidden, because the
        // statistics and the cursor read it.
        if (!graph->visible() && s != TrendCo2) {
            graph->data()->clear();
            pointsOf(graph)->data()->clear();
            continue;
        }
        const TrendHistory::View view =
            model_.operatorHistory().view(s, range.lower, range.upper, columns);
        setData(graph, view);
        if (s == TrendCo2) showStats(view.stats);
        bool found = false;
        QCPRange values = graph->getValueRange(found, QCP::sdBoth, range);
        // With the operator's CO2 at 400 to 450 and sensors at 600 to 700 the axis has to cover
        // 400 to 700. If only sensors have values, theirs are used alone.
        if (s == TrendCo2 && sensorFound) {
            values = found ? QCPRange(std::min(values.lower, sensorValues.lower),
                                      std::max(values.upper, sensorValues.upper))
                           : sensorValues;
            found = true;
        }
        // Without values in view the axis keeps its last range.
        if (found) {
            const auto [lower, upper] =
                readableValueRange(values.lower, values.upper, Looks[size_t(s)].leastSpan);
            graph->valueAxis()->setRange(lower, upper);
        }
    }
    showLegendAndEmptiness();
    drawing_ = false;
    // The graph's points have just been replaced, so the nearest one to the cursor's time is
    // looked up again. NaN means that no cursor time is set.
    if (!std::isnan(cursorT_)) moveCursorTo(cursorT_);
    // Queued replots are merged until the event loop runs, so this one and the cursor's cost one
    // drawing.
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

void TrendWindow::showStats(const TrendHistory::Stats& stats) {
    if (stats.count == 0) {
        stats_->setText(tr("可见范围内无数据"));
        return;
    }
    stats_->setText(tr("CO2 最小 %1 · 最大 %2 · 平均 %3 · 标准差 %4 ppm (%5 个读数)")
                        .arg(stats.min, 0, 'f', 0)
                        .arg(stats.max, 0, 'f', 0)
                        .arg(stats.mean, 0, 'f', 1)
                        .arg(stats.sd, 0, 'f', 2)
                        .arg(stats.count));
}

QString TrendWindow::statsText() const {
    return stats_->text();
}

// Calling an empty std::function would throw, hence the check. The leading :: selects the free
// function; without it the name would find this method.
QString TrendWindow::stabilityText() const {
    return stability_ ? ::stabilityText(stability_()) : QString();
}

void TrendWindow::onMouseMove(QMouseEvent* event) {
    moveCursorTo(plot_->xAxis->pixelToCoord(event->position().x()));
}

// The time is stored before anything else, so redraw() can place the cursor later even if there is
// no data now.
void TrendWindow::moveCursorTo(double t) {
    cursorT_ = t;
    const auto data = graphs_[TrendCo2]->data();
    if (data->isEmpty()) {
        cursor_->setVisible(false);
        cursorLabel_->clear();
        return;
    }
    // The nearest point with a value on either side of t.
    auto after = data->findBegin(t, false);
    auto best = data->constEnd();
    double bestDistance = INFINITY;
    // Looks at up to four points from t onwards, then up to four before it, stepping over NaN
    // gaps. For t = 10.4 between 10 and 11 the distances are 0.6 and 0.4, so 10 wins; at 10.5 the
    // later point stays, because only a smaller distance replaces it.
    for (auto it = after; it != data->constEnd() && it - after < 4; ++it)
        if (!std::isnan(it->value) && std::abs(it->key - t) < bestDistance) {
            best = it;
            bestDistance = std::abs(it->key - t);
        }
    for (auto it = after; it != data->constBegin() && after - it < 4;) {
        --it;
        if (!std::isnan(it->value) && std::abs(it->key - t) < bestDistance) {
            best = it;
            bestDistance = std::abs(it->key - t);
        }
    }
    // The end iterator still stands for "none found": all the points looked at were gaps.
    if (best == data->constEnd()) {
        cursor_->setVisible(false);
        cursorLabel_->clear();
        return;
    }
    // Two points with the same time make the line vertical; the values 0 and 1 only have to
    // differ.
    cursor_->point1->setCoords(best->key, 0);
    cursor_->point2->setCoords(best->key, 1);
    cursor_->setVisible(true);
    cursorLabel_->setText(
        QStringLiteral("%1  %2 ppm").arg(timeText(best->key)).arg(best->value, 0, 'f', 0));
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

QString TrendWindow::cursorText() const {
    return cursorLabel_->text();
}

// The path's suffix alone decides the format: svg in any case gives SVG, everything else PNG.
// Returns whether the file was written.
bool TrendWindow::exportTo(const QString& path) {
    const int width = plot_->width() > 0 ? plot_->width() : 900;
    const int height = plot_->height() > 0 ? plot_->height() : 450;
    if (QFileInfo(path).suffix().compare(QStringLiteral("svg"), Qt::CaseInsensitive) == 0) {
        QSvgGenerator svg;
        svg.setFileName(path);
        svg.setSize(QSize(width, height));
        svg.setViewBox(QRect(0, 0, width, height));
        svg.setTitle(windowTitle());
        QCPPainter painter;
        if (!painter.begin(&svg)) return false;
        plot_->toPainter(&painter, width, height);
        // The SVG generator writes its file when painting ends, so the size below can be checked
        // only after this.
        painter.end();
        return QFileInfo(path).size() > 0;
    }
    return plot_->savePng(path, width, height);
}

// The suffix sets the dialog's filter and default ending, but a name typed with another ending is
// passed on as it is, and exportTo() goes by that.
void TrendWindow::chooseExport(const QString& suffix) {
    auto* dialog = new QFileDialog(this, tr("导出趋势图"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(suffix);
    dialog->setNameFilter(suffix.toUpper() + QStringLiteral(" (*.") + suffix + QLatin1Char(')'));
    dialog->selectFile(
        QStringLiteral("ppmscope-trend-%1.%2")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")), suffix));
    if (settings_)
        dialog->setDirectory(
            settings_->value(QStringLiteral("trend/exportFolder"), QDir::homePath()).toString());
    // The folder is remembered before the export is tried, so it is kept even if writing fails. A
    // failure is shown in place of the statistics until the next redraw.
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
        if (settings_)
            settings_->setValue(QStringLiteral("trend/exportFolder"),
                                QFileInfo(path).absolutePath());
        if (!exportTo(path)) stats_->setText(tr("无法写入 %1").arg(QDir::toNativeSeparators(path)));
    });
    // open() returns at once, so readings go on arriving while the dialog is up; the dialog
    // deletes itself when closed.
    dialog->open();
}
