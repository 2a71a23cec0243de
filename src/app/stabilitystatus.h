#pragma once
// The status bar's stability word: whether the operator's CO2 value has settled, from every ok
// reading of its own sensor, shown once a second while its poll runs (a single query says
// nothing about settling). The limits are the operator's (工具 → 稳定判据…), kept in the
// settings.
#include "stability.h"

#include <QObject>
#include <functional>

class MainStatusBar;
class QTimer;
class QWidget;
class SettingsStore;
struct Transaction;

class StabilityStatus : public QObject {
    Q_OBJECT
public:
    // polling: whether the operator's poll runs now. settings may be null (nothing kept).
    StabilityStatus(MainStatusBar* status, SettingsStore* settings, std::function<bool()> polling,
                    QObject* parent = nullptr);

    StabilityWatch& watch() { return watch_; }
    // A finished transaction: an ok reading of the operator's sensor counts.
    void hear(const Transaction& t);
    StabilityVerdict now();
    // Used at once and kept.
    void setLimits(const StabilityLimits& limits);
    // The word as it stands now (hidden while the poll does not run).
    void show();
    // The limits dialog; calls back with what the operator chose.
    void ask(QWidget* parent, std::function<void(const StabilityLimits&)> chosen);

private:
    MainStatusBar* status_;
    SettingsStore* settings_;
    std::function<bool()> polling_;
    StabilityWatch watch_;
    QTimer* tick_;
};
