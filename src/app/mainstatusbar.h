#pragma once
// The main window's status bar: the line, the last transaction of the operator's own traffic,
// who holds the line while the operator's area is greyed out, the stability verdict while
// polling, the recording, and the counts. It shows what it is given and asks nothing itself.
#include "stability.h"
#include "steadylabel.h"

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class ElidedLabel;
class QLabel;
class QStatusBar;
class Transport;
class TrafficStats;
struct Transaction;

// The status bar's short form of the statistics: "成功 12 / 错误 1 / 超时 2 / 丢失 13.3%".
QString countsSummary(const TrafficStats& stats);
// How the status bar names one transaction: "成功 35.2 ms", "异常应答 02 非法数据地址".
QString transactionSummary(const Transaction& t);

// Its texts are in the main window's translation context.
class MainStatusBar : public QObject {
    Q_OBJECT
public:
    // Fills the bar; further parts (the USB latency word) may be added to it afterwards.
    explicit MainStatusBar(QStatusBar* bar);
    ~MainStatusBar() override;

    // The line's description, or why it is not open.
    // tip: the line's settings beyond the rate, for the line's tool tip.
    void showLine(const Transport* serial, const QString& tip = QString());
    // The last transaction and the counts, then the line (it may have changed with the traffic:
    // a lost device).
    void showCounts(const TrafficStats& stats, const Transport* serial);
    // Why the operator's area is disabled; empty: it is not.
    void showHolder(const QString& text);
    // The verdict while the poll runs; none: hidden.
    void showStability(const std::optional<StabilityVerdict>& verdict);
    // The file being recorded to; empty: not recording.
    void showRecording(const QString& path);

    // The parts shown, " | " between them, with `extra` (when not empty) before the counts.
    QString text(const QString& extra = QString()) const;

private:
    QLabel* line_;
    QLabel* last_;
    QLabel* counts_;
    QLabel* holder_;
    QLabel* stable_;
    ElidedLabel* recording_;
    std::unique_ptr<SteadyLabel> steadyLast_;
    std::unique_ptr<SteadyLabel> steadyCounts_;
};
