#include "mainstatusbar.h"

#include "elidedlabel.h"
#include "protocol.h"
#include "transport.h"
#include "trafficstats.h"
#include "transaction.h"
#include "transactionrecord.h"
#include "trendhistory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QStatusBar>
#include <cmath>
#include <utility>

QString transactionSummary(const Transaction& t) {
    const Reading& r = t.reading;
    QString text = verdictText(r.verdict);
    if (r.verdict == Verdict::Exception) {
        text += QLatin1Char(' ') + modbus::exceptionLabel(r.exceptionCode);
    }
    const qint64 us = r.replyMicros();
    if (us >= 0) text += QStringLiteral(" %1 ms").arg(double(us) / 1000.0, 0, 'f', 1);
    if (t.late) text += QCoreApplication::translate("MainWindow", " (迟到)");
    if (t.extra)
        text += QCoreApplication::translate("MainWindow", " (多余应答: 地址 %1 可能有两台传感器)")
                    .arg(r.address);
    // A read long enough to bring them: temperature, humidity and pressure, scaled as the
    // trend and the value boxes scale them.
    const TrendValues values = trendValues(t);
    const std::pair<int, const char*> measures[] = {
        {TrendTemperature, "%1 °C"}, {TrendHumidity, "%1 %RH"}, {TrendPressure, "%1 kPa"}};
    const int decimals[] = {0, 2, 3, 2};
    for (const auto& [series, format] : measures)
        if (!std::isnan(values[size_t(series)]))
            text += QStringLiteral(" · ") +
                    QString::fromUtf8(format).arg(double(values[size_t(series)]), 0, 'f',
                                                  decimals[series]);
    return text;
}

QString countsSummary(const TrafficStats& stats) {
    QString counts =
        QCoreApplication::translate("MainWindow", "成功 %1 / 错误 %2 / 超时 %3 / 丢失 %4%")
            .arg(stats.ok())
            .arg(stats.errors())
            .arg(stats.noReply())
            .arg(stats.lossPercent(), 0, 'f', 1);
    if (stats.noiseBytes())
        counts +=
            QCoreApplication::translate("MainWindow", " / 噪声 %1 字节").arg(stats.noiseBytes());
    return counts;
}

MainStatusBar::MainStatusBar(QStatusBar* bar)
    : QObject(bar), line_(new QLabel(bar)), last_(new QLabel(bar)), counts_(new QLabel(bar)),
      holder_(new QLabel(bar)), stable_(new QLabel(bar)), recording_(new ElidedLabel(bar)) {
    bar->addWidget(line_, 1);
    bar->addWidget(last_, 1);
    // The two that change while polling paint their own background: the bar and the window
    // beneath need no repaint for them.
    for (QLabel* label : {last_, counts_})
        label->setAutoFillBackground(true);
    // Room between neighbours, so one label's end never reads as the next one's start.
    for (QLabel* label : {line_, last_, counts_, holder_, stable_})
        label->setContentsMargins(4, 0, 10, 0);
    steadyLast_ = std::make_unique<SteadyLabel>(last_);
    steadyCounts_ = std::make_unique<SteadyLabel>(counts_);
    // Which tool has the line while the operator's area is greyed out.
    holder_->setStyleSheet(QStringLiteral("color: #b06000"));
    holder_->setVisible(false);
    bar->addWidget(holder_);
    bar->addPermanentWidget(stable_);
    bar->addPermanentWidget(recording_);
    bar->addPermanentWidget(counts_);
    counts_->setToolTip(QCoreApplication::translate(
        "MainWindow", "自启动 (或监视窗口的统计清零) 以来的事务: 成功 = 干净的应答; "
                      "错误 = 有应答但有误 (CRC、地址、功能码、长度、异常应答); "
                      "超时 = 无应答; 丢失 = 无应答占请求的比例"));
}

MainStatusBar::~MainStatusBar() = default;

void MainStatusBar::showLine(const Transport* serial, const QString& tip) {
    line_->setToolTip(tip);
    const QString line = serial ? serial->lineDescription() : QString();
    if (!line.isEmpty()) {
        line_->setText(line);
        return;
    }
    // A network line that could not connect or went away says why.
    const QString problem = serial ? serial->lineProblem() : QString();
    line_->setText(problem.isEmpty()
                       ? QCoreApplication::translate("MainWindow", "未打开")
                       : QCoreApplication::translate("MainWindow", "未打开 (%1)").arg(problem));
}

void MainStatusBar::showCounts(const TrafficStats& stats, const Transport* serial) {
    steadyLast_->setText(stats.any() ? QCoreApplication::translate("MainWindow", "上次: ") +
                                           transactionSummary(stats.last())
                                     : QString());
    steadyCounts_->setText(countsSummary(stats));
    showLine(serial, line_->toolTip());
}

void MainStatusBar::showHolder(const QString& text) {
    holder_->setText(text);
    holder_->setVisible(!text.isEmpty());
}

void MainStatusBar::showStability(const std::optional<StabilityVerdict>& verdict) {
    if (!verdict) {
        stable_->clear();
        stable_->setVisible(false);
        return;
    }
    stable_->setText(stabilityWord(*verdict));
    stable_->setToolTip(stabilityText(*verdict));
    // A new style sheet polishes the label and lays the bar out again: only when it changes.
    const QString colour =
        verdict->stable ? QStringLiteral("color: #008000") : QStringLiteral("color: #b06000");
    if (stable_->styleSheet() != colour) stable_->setStyleSheet(colour);
    stable_->setVisible(true);
}

void MainStatusBar::showRecording(const QString& path) {
    const bool on = !path.isEmpty();
    // A long name is cut in the middle in a crowded bar; the tooltip has the whole path.
    recording_->setFullText(on ? QCoreApplication::translate("MainWindow", "● 记录中 ") +
                                     QFileInfo(path).fileName()
                               : QString());
    recording_->setToolTip(on ? QDir::toNativeSeparators(path) : QString());
    recording_->setStyleSheet(on ? QStringLiteral("color: #c00000") : QString());
    recording_->setVisible(on);
}

QString MainStatusBar::text(const QString& extra) const {
    QString text = line_->text() + QStringLiteral(" | ") + last_->text();
    if (!holder_->text().isEmpty()) text += QStringLiteral(" | ") + holder_->text();
    if (!stable_->text().isEmpty()) text += QStringLiteral(" | ") + stable_->text();
    if (!recording_->fullText().isEmpty()) text += QStringLiteral(" | ") + recording_->fullText();
    if (!extra.isEmpty()) text += QStringLiteral(" | ") + extra;
    return text + QStringLiteral(" | ") + counts_->text();
}
