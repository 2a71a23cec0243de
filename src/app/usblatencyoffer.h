#pragma once
// The status bar's word on a USB adapter's latency timer. When the port opens on an adapter
// whose timer is above 1 ms, the bar says that replies may arrive up to that much later and
// offers to set it to 1 ms (a button beside it, and 工具 → USB 适配器延迟设为 1 ms). Where the
// user may not write it, a notice shows the udev rule that makes 1 ms stick, where it goes
// and how to load it. Nothing is said for a port that is no such adapter.
#include "usblatency.h"

#include <QObject>
#include <functional>
#include <optional>

class QAction;
class QLabel;
class QMenu;
class QStatusBar;
class QToolButton;
class Transport;

class UsbLatencyOffer : public QObject {
    Q_OBJECT
public:
    // notice: how a message for people is shown (the main window's notices).
    UsbLatencyOffer(Transport* serial, QStatusBar* bar, QMenu* tools,
                    std::function<void(const QString&)> notice, QObject* parent = nullptr);

    void setSysfsRoot(const QString& root) { sysfsRoot_ = root; }
    // Reads the timer of the device open now and shows or hides the word and the offer.
    void check();
    // The offer taken: writes 1 ms; the rule as a notice when that is not allowed.
    LatencyWrite lowerToOneMs();

    std::optional<UsbLatency> latency() const { return latency_; }
    QString statusText() const; // empty while nothing is said
    QAction* action() const { return action_; }
    QToolButton* button() const { return button_; }

    // The notice for a refused write: the rule, its file and the reload command.
    static QString ruleAdvice(const UsbLatency& latency, const QString& why);

private:
    void show();

    Transport* serial_;
    QStatusBar* bar_;
    std::function<void(const QString&)> notice_;
    QString sysfsRoot_ = QStringLiteral("/sys");
    std::optional<UsbLatency> latency_;
    QLabel* label_ = nullptr;
    QToolButton* button_ = nullptr;
    QAction* action_ = nullptr;
};
