/*
 * Makes each tool window on first request, keeps the pointer for later requests, and connects the
 * windows to one another. Scan findings travel two ways: a finished scan pushes them to the
 * windows that exist, and a window made later picks them up as it is built. Listening runs beside
 * this through a BusMonitor that exists only while it is on, and republishes what it hears on the
 * line's own feed.
 */
#include "toolwindows.h"

#include "addressassignment.h"
#include "addressassignwindow.h"
#include "busmonitor.h"
#include "busscan.h"
#include "busscanwindow.h"
#include "calibrationwindow.h"
#include "devicestatsmodel.h"
#include "devicestatswindow.h"
#include "line.h"
#include "multipoller.h"
#include "multisensorwindow.h"
#include "settingsstore.h"
#include "toolwindow.h"
#include "trafficmonitor.h"
#include "trafficstats.h"

ToolWindows::ToolWindows(const BusLine& line, FrameRing* frames, TrafficStats* lineStats,
                         SettingsStore* settings, QWidget* owner)
    : QObject(owner), line_(line), frames_(frames), lineStats_(lineStats), settings_(settings),
      owner_(owner), deviceStatsModel_(new DeviceStatsModel(this)) {
    // Per address, from the start, whether the window is open or not: the line's own traffic
    // and, while the monitor listens, what it heard.
    if (line_.line) deviceStatsModel_->follow(&line_.line->feed());
}

// The window is only a view: the model was made in the constructor, so traffic from before the
// first opening is already counted.
DeviceStatsWindow* ToolWindows::deviceStats() {
    if (!deviceStats_) {
        deviceStats_ = new DeviceStatsWindow(deviceStatsModel_, owner_);
        keepPlace(deviceStats_, settings_, QStringLiteral("window/deviceStats"));
    }
    return deviceStats_;
}

// Returns whether the requested state now holds. Turning off succeeds even when nothing was
// listening, and turning on twice keeps the running listener; only a missing line or a failed
// start gives false.
bool ToolWindows::listen(bool on) {
    if (!on) {
        if (listener_) {
            listener_->stop(); // gives the line back
            listener_->deleteLater();
            // Cleared at once, since listening() goes by this pointer while the object itself
            // lives until the event loop deletes it.
            listener_ = nullptr;
        }
        return true;
    }
    if (listener_) return true;
    if (!line_.line) return false;
    auto* listener = new BusMonitor(line_.line, this);
    listener->setReplyTimeoutMs(line_.line->timeoutMs());
    // What is heard goes where the line's own traffic goes: the monitor's rows (来源 监听), the
    // statistics, the per-address table, the recording.
    connect(&listener->feed(), &TransactionFeed::finished, line_.line,
            [line = line_.line](const Transaction& t) { line->feed().publish(t); });
    connect(listener, &BusMonitor::noise, this, [this](int bytes) {
        if (lineStats_) lineStats_->addNoise(quint64(bytes));
    });
    // Started after the connections are in place, so nothing it reports from the start goes
    // unheard. listener_ is set only on success, which keeps listening() false after a failure.
    if (!listener->start()) {
        delete listener;
        return false;
    }
    listener_ = listener;
    return true;
}

TrafficMonitor* ToolWindows::monitor() {
    if (!monitor_) {
        monitor_ = new TrafficMonitor(frames_, lineStats_, owner_);
        monitor_->keepChoicesIn(settings_);
        // Written only when the operator picks another size.
        connect(monitor_, &TrafficMonitor::capacityChosen, this, [this](int frames) {
            if (settings_) settings_->setValue(TrafficMonitor::capacityKey(), frames);
        });
        keepPlace(monitor_, settings_, QStringLiteral("window/monitor"));
        // Shows the state reached, not the one asked for: on with a failed listen shows false, on
        // with success shows true, and off shows false.
        connect(monitor_, &TrafficMonitor::listenToggled, this,
                [this](bool on) { monitor_->showListening(listen(on) ? on : false); });
        connect(monitor_, &TrafficMonitor::devicesRequested, this,
                [this] { bringForward(deviceStats()); });
    }
    return monitor_;
}

MultiSensorWindow* ToolWindows::multiSensor() {
    if (!multi_) {
        multi_ = new MultiSensorWindow(line_.line, settings_, owner_);
        // A scan may have finished before this window existed; later ones arrive through the
        // connection made in busScan().
        if (busScan_) multi_->setScanFindings(busScan_->findings());
        keepPlace(multi_, settings_, QStringLiteral("window/multi"));
        MultiPoller* poller = &multi_->poller();
        // Start and finish raise the same signal, which carries no state, so a receiver has to ask
        // the poller which it was.
        connect(poller, &MultiPoller::started, this, &ToolWindows::multiPollChanged);
        connect(poller, &MultiPoller::finished, this, &ToolWindows::multiPollChanged);
    }
    return multi_;
}

BusScanWindow* ToolWindows::busScan() {
    if (!busScan_) {
        busScan_ = new BusScanWindow(line_, owner_);
        keepPlace(busScan_, settings_, QStringLiteral("window/busScan"));
        // The call to addressAssign() makes the window if need be, already filled with the scan's
        // findings; setFindings then puts in the list sent along with the operator's selection,
        // before the window comes forward.
        connect(busScan_, &BusScanWindow::assignRequested, this,
                [this](const QList<ScanFinding>& findings, int selected) {
                    addressAssign()->setFindings(findings, selected);
                    bringForward(addressAssign());
                });
        // A new list of responders to pick from, once the scan is done.
        connect(&busScan_->scan(), &BusScan::finished, this, [this] {
            // Tests the pointers instead of calling the accessors, so a finished scan does not
            // create windows nobody asked for.
            if (addressAssign_) addressAssign_->setFindings(busScan_->findings());
            if (multi_) multi_->setScanFindings(busScan_->findings());
        });
    }
    return busScan_;
}

AddressAssignWindow* ToolWindows::addressAssign() {
    if (!addressAssign_) {
        addressAssign_ = new AddressAssignWindow(line_, owner_);
        connect(&addressAssign_->assignment(), &AddressAssignment::finished, this,
                [this](AssignResult result) {
                    // Any other result announces no move; the two addresses come from the plan the
                    // assignment holds.
                    if (result != AssignResult::Changed) return;
                    const AssignmentPlan plan = addressAssign_->assignment().plan();
                    emit sensorMoved(plan.fromAddress, plan.toAddress);
                });
        keepPlace(addressAssign_, settings_, QStringLiteral("window/addressAssign"));
        if (busScan_) addressAssign_->setFindings(busScan_->findings());
    }
    return addressAssign_;
}

CalibrationWindow* ToolWindows::calibration() {
    if (!calibration_) {
        calibration_ = new CalibrationWindow(line_, nullptr, owner_);
        keepPlace(calibration_, settings_, QStringLiteral("window/calibration"));
        // The path is read only here, on first creation, so setting it afterwards does not reach
        // the window. With an empty path no store is opened.
        if (!calibrationStorePath_.isEmpty()) calibration_->openStore(calibrationStorePath_);
    }
    return calibration_;
}
