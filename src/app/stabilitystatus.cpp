/*
 * Turns the operator's CO2 readings into the verdict on the status bar. Finished transactions
 * enter through hear, which feeds a StabilityWatch; a one-second timer runs show, which asks that
 * watch for its verdict at the present moment. The limits are read from the settings at
 * construction and written back by setLimits.
 */
#include "stabilitystatus.h"

#include "mainstatusbar.h"
#include "settingsdialogs.h"
#include "settingsstore.h"
#include "transactionrecord.h"
#include "wiretime.h"

#include <QTimer>
#include <optional>

namespace {
const QString WindowKey = QStringLiteral("stability/windowSec");
const QString SpreadKey = QStringLiteral("stability/maxSpreadPpm");
const QString SlopeKey = QStringLiteral("stability/maxSlopePpmPerMin");
} // namespace

StabilityStatus::StabilityStatus(MainStatusBar* status, SettingsStore* settings,
                                 std::function<bool()> polling, QObject* parent)
    : QObject(parent), status_(status), settings_(settings), polling_(std::move(polling)),
      tick_(new QTimer(this)) {
    if (settings_) {
        StabilityLimits limits;
        limits.windowSec = settings_->value(WindowKey, limits.windowSec).toDouble();
        limits.maxSpreadPpm = settings_->value(SpreadKey, limits.maxSpreadPpm).toDouble();
        limits.maxSlopePpmPerMin = settings_->value(SlopeKey, limits.maxSlopePpmPerMin).toDouble();
        // Taken together or not at all: a stored window of 5 s leaves the watch on the limits it
        // was built with, even when the other two are usable. A missing key has already fallen
        // back to the struct's default.
        if (limits.windowSec >= 10 && limits.maxSpreadPpm >= 0 && limits.maxSlopePpmPerMin >= 0)
            watch_.setLimits(limits);
    }
    tick_->setInterval(1000);
    connect(tick_, &QTimer::timeout, this, &StabilityStatus::show);
    tick_->start();
    show();
}

void StabilityStatus::hear(const Transaction& t) {
    // The status bar's verdict is the operator's one sensor; the multi-sensor poll keeps one
    // per address of its own, and the bus tools ask other sensors.
    const auto ppm = co2Ppm(t);
    // In seconds, from the same monoUs count that now() reads: 2500000 goes in as 2.5.
    if (ppm && t.origin == Origin::Operator && !t.extra)
        watch_.add(double(endedAt(t).monoUs) / 1e6, double(*ppm));
}

StabilityVerdict StabilityStatus::now() {
    return watch_.verdict(double(WireTime::now().monoUs) / 1e6);
}

void StabilityStatus::setLimits(const StabilityLimits& limits) {
    watch_.setLimits(limits);
    if (settings_) {
        settings_->setValue(WindowKey, limits.windowSec);
        settings_->setValue(SpreadKey, limits.maxSpreadPpm);
        settings_->setValue(SlopeKey, limits.maxSlopePpmPerMin);
    }
    show();
}

void StabilityStatus::show() {
    // While the poll runs: a single query says nothing about settling.
    status_->showStability(polling_() ? std::optional<StabilityVerdict>(now()) : std::nullopt);
}

// Applies nothing itself: the choice goes only to chosen, and takes effect here once setLimits is
// called with it.
void StabilityStatus::ask(QWidget* parent, std::function<void(const StabilityLimits&)> chosen) {
    ::askStabilityLimits(parent, watch_.limits(), std::move(chosen));
}
