#include "porttips.h"

#include "portmap.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>

PortTips::PortTips(QComboBox* combo, std::shared_ptr<const PortMap> map)
    : QObject(combo), combo_(combo), map_(std::move(map)) {
    // The list's items show their tooltips from its viewport; the list's window (the popup)
    // shows and hides with each opening.
    combo->view()->viewport()->installEventFilter(this);
    combo->view()->window()->installEventFilter(this);
}

void PortTips::fill() {
    const QStringList tips = map_->describeAll(combo_->count(), words());
    for (int i = 0; i < combo_->count(); ++i)
        combo_->setItemData(i, tips.value(i), Qt::ToolTipRole);
    fresh_ = true;
    ++scans_;
}

PortMap::Words PortTips::words() {
    PortMap::Words w;
    w.noDevice = tr("无设备");
    w.thisRun = tr("本次运行");
    return w;
}

bool PortTips::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ToolTip:
        // Filled before the view looks up the item's tooltip.
        if (!fresh_) fill();
        break;
    case QEvent::Show:
        if (watched == combo_->view()->window()) fresh_ = false;
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
