/*
 * Keeps a status bar label, a button and a menu action in step with the latency read from the
 * serial device. A signal from the transport leads to a fresh read in check(), whose result stays
 * in latency_; statusText() derives the words from it, and show() uses whether they are empty as
 * the one switch for all three widgets. Button and menu both run lowerToOneMs(), which changes the
 * kept value only after a write that succeeded.
 */
#include "usblatencyoffer.h"

#include "transport.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QStatusBar>
#include <QToolButton>

UsbLatencyOffer::UsbLatencyOffer(Transport* serial, QStatusBar* bar, QMenu* tools,
                                 std::function<void(const QString&)> notice, QObject* parent)
    : QObject(parent), serial_(serial), bar_(bar), notice_(std::move(notice)) {
    label_ = new QLabel(bar);
    // The colour through the palette: a style sheet would bring the style-sheet machinery in
    // at start-up for one label.
    QPalette warm = label_->palette();
    warm.setColor(QPalette::WindowText, QColor(0xb0, 0x60, 0x00));
    label_->setPalette(warm);
    button_ = new QToolButton(bar);
    button_->setText(tr("设为 1 ms"));
    button_->setAutoRaise(true);
    connect(button_, &QToolButton::clicked, this, [this] { lowerToOneMs(); });
    bar->addPermanentWidget(label_);
    bar->addPermanentWidget(button_);
    action_ = tools->addAction(tr("USB 适配器延迟设为 1 ms"), this, [this] { lowerToOneMs(); });
    // Queued, so check() runs from the event loop after the emitter has returned and sees the
    // port's state at that moment.
    if (serial_)
        connect(serial_, &Transport::openChanged, this, &UsbLatencyOffer::check,
                Qt::QueuedConnection);
    // Nothing has been read yet, so this hides label and button and disables the action.
    show();
}

void UsbLatencyOffer::check() {
    // Forgotten first, so that a closed port, or one whose open state is unknown, leaves no value
    // of an earlier device behind.
    latency_.reset();
    if (serial_ && serial_->portOpen().value_or(false))
        latency_ = readUsbLatency(serial_->devicePath(), sysfsRoot_);
    show();
}

QString UsbLatencyOffer::statusText() const {
    if (!latency_ || !latency_->worthLowering()) return QString();
    return tr("USB 适配器延迟 %1 ms: 应答最多可能晚到 %1 ms").arg(latency_->ms);
}

void UsbLatencyOffer::show() {
    const QString text = statusText();
    label_->setText(text);
    label_->setToolTip(latency_ ? tr("%1 = %2 ms").arg(latency_->attribute).arg(latency_->ms)
                                : QString());
    label_->setVisible(!text.isEmpty());
    button_->setVisible(!text.isEmpty());
    action_->setEnabled(!text.isEmpty());
}

QString UsbLatencyOffer::ruleAdvice(const UsbLatency& latency, const QString& why) {
    // One arg() call with all strings fills the places in a single pass, so a percent sign inside
    // the reason or the rule is not taken for a placeholder.
    return tr("无法写入 %1 (%2)。\n\n"
              "要让每次插入的适配器都使用 1 ms, 以 root 身份把下面一行保存为 %3:\n\n"
              "%4\n\n"
              "然后重新加载规则并应用到已插入的适配器:\n\n%5")
        .arg(latency.attribute, why, latencyUdevRulePath(), latencyUdevRule(latency.driver),
             latencyUdevReload());
}

LatencyWrite UsbLatencyOffer::lowerToOneMs() {
    if (!latency_) return LatencyWrite::Failed;
    QString why;
    const LatencyWrite result = writeUsbLatency(*latency_, 1, &why);
    switch (result) {
    case LatencyWrite::Done:
        // Updated by hand, as the timer is not read back; the show() below then judges by the new
        // value.
        latency_->ms = 1;
        bar_->showMessage(tr("USB 适配器延迟已设为 1 ms (拔插后恢复默认)"), 8000);
        break;
    case LatencyWrite::Refused:
        notice_(ruleAdvice(*latency_, why));
        break;
    case LatencyWrite::Failed:
        notice_(tr("无法设置 USB 适配器延迟 (%1): %2").arg(latency_->attribute, why));
        break;
    }
    show();
    return result;
}
