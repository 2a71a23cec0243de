// One redraw of the trend, timed: the chart gets its points and paints a 1600 x 500 plot into
// an image, as the window does on every refresh. Cases: 72 000 readings (an hour at 20 a
// second) handed over as they are, and 1.7 million readings (a day) decimated by the trend
// history to min/max per column first (the decimation is included in the time). Also each
// library with the day's readings undecimated, to show what the decimation saves.
#include "trendhistory.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QElapsedTimer>
#include <QImage>
#include <QLineSeries>
#include <QPainter>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <qcustomplot.h>
#include <random>
#include <vector>

namespace {

constexpr int Width = 1600, Height = 500;

struct Points {
    QVector<double> t, v;
};

// Median and worst of `runs` calls, in ms.
std::pair<double, double> timeIt(int runs, const std::function<void()>& work) {
    work(); // warm-up: fonts, caches
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

void report(const char* library, const char* what, qsizetype points, std::pair<double, double> ms) {
    std::printf("%-11s %-34s %9lld points  median %8.2f ms  worst %8.2f ms\n", library, what,
                static_cast<long long>(points), ms.first, ms.second);
}

struct Custom {
    QCustomPlot plot;
    Custom() {
        plot.resize(Width, Height);
        plot.addGraph();
        plot.xAxis->setTicker(QSharedPointer<QCPAxisTickerDateTime>::create());
        plot.show(); // laid out as on screen (offscreen platform)
    }
    void draw(const QVector<double>& t, const QVector<double>& v) {
        plot.graph(0)->setData(t, v, true);
        plot.rescaleAxes();
        plot.replot(QCustomPlot::rpImmediateRefresh);
        QImage image(Width, Height, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        plot.render(&painter);
        last = image;
    }
    QImage last;
};

struct Charts {
    QChart* chart = new QChart;
    QLineSeries* series = new QLineSeries;
    QChartView view{chart};
    QValueAxis* x = new QValueAxis;
    QValueAxis* y = new QValueAxis;
    Charts() {
        view.resize(Width, Height);
        chart->addSeries(series);
        chart->addAxis(x, Qt::AlignBottom);
        chart->addAxis(y, Qt::AlignLeft);
        series->attachAxis(x);
        series->attachAxis(y);
        chart->legend()->hide();
        view.show();
    }
    void draw(const QVector<double>& t, const QVector<double>& v) {
        QList<QPointF> points;
        points.reserve(t.size());
        double low = INFINITY, high = -INFINITY;
        for (qsizetype i = 0; i < t.size(); ++i) {
            // A line series has no gaps: a NaN point is left out (and its gap drawn over).
            if (std::isnan(v[i])) continue;
            points.append(QPointF(t[i], v[i]));
            low = std::min(low, v[i]);
            high = std::max(high, v[i]);
        }
        series->replace(points);
        x->setRange(t.first(), t.last());
        y->setRange(low, high);
        // Qt Charts lays its items out on the next turn of the event loop: let it, or the
        // render would show the previous data.
        QCoreApplication::processEvents();
        QImage image(Width, Height, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        view.render(&painter);
        last = image;
    }
    QImage last;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;

    // A day at 20 readings a second: noise around 600 ppm, a slow wave, rare spikes.
    TrendHistory history;
    std::mt19937 gen(1);
    std::normal_distribution<float> noise(0, 4);
    const qint64 n = 24LL * 3600 * 20;
    const double start = 1.7e9;
    std::vector<double> allT(static_cast<size_t>(n)), allV(static_cast<size_t>(n));
    QElapsedTimer filling;
    filling.start();
    for (qint64 i = 0; i < n; ++i) {
        const double t = start + double(i) / 20;
        float value = 600 + 80 * float(std::sin(double(i) / 20 / 3600)) + noise(gen);
        if (i % 50000 == 0) value += 500;
        history.add(t, {value, 21.5f, 45.0f, 101.3f});
        allT[size_t(i)] = t;
        allV[size_t(i)] = value;
    }
    std::printf("history: %lld readings stored in %.0f ms, %.1f MB\n",
                static_cast<long long>(history.readings()), double(filling.elapsed()),
                double(history.memoryBytes()) / (1024 * 1024));

    const qint64 hourN = 3600 * 20;
    const Points hour{QVector<double>(allT.end() - hourN, allT.end()),
                      QVector<double>(allV.end() - hourN, allV.end())};
    const QVector<double> dayT(allT.begin(), allT.end()), dayV(allV.begin(), allV.end());

    Custom custom;
    Charts charts;
    auto decimated = [&](auto& chart, double span) {
        return timeIt(runs, [&] {
            const TrendHistory::View view =
                history.view(TrendCo2, history.lastTime() - span, history.lastTime(), Width);
            chart.draw(view.t, view.v);
        });
    };
    const TrendHistory::View dayView =
        history.view(TrendCo2, history.firstTime(), history.lastTime(), Width);
    const TrendHistory::View hourView =
        history.view(TrendCo2, history.lastTime() - 3600, history.lastTime(), Width);

    report("QCustomPlot", "1 h as read (72 000)", hour.t.size(),
           timeIt(runs, [&] { custom.draw(hour.t, hour.v); }));
    report("Qt Charts", "1 h as read (72 000)", hour.t.size(),
           timeIt(runs, [&] { charts.draw(hour.t, hour.v); }));
    report("QCustomPlot", "1 h decimated", hourView.t.size(), decimated(custom, 3600));
    report("Qt Charts", "1 h decimated", hourView.t.size(), decimated(charts, 3600));
    report("QCustomPlot", "24 h (1.7 M) decimated", dayView.t.size(), decimated(custom, 86400));
    report("Qt Charts", "24 h (1.7 M) decimated", dayView.t.size(), decimated(charts, 86400));
    report("QCustomPlot", "24 h (1.7 M) as read", dayT.size(),
           timeIt(std::max(3, runs / 5), [&] { custom.draw(dayT, dayV); }));
    report("Qt Charts", "24 h (1.7 M) as read", dayT.size(),
           timeIt(3, [&] { charts.draw(dayT, dayV); }));
    if (argc > 2) { // a folder: the last picture of each library, to look at
        custom.last.save(QString::fromLocal8Bit(argv[2]) + QStringLiteral("/qcustomplot.png"));
        charts.last.save(QString::fromLocal8Bit(argv[2]) + QStringLiteral("/qtcharts.png"));
    }
    return 0;
}
