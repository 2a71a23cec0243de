#pragma once
// Small pieces the operator command handlers share. A control that the window does not
// have (nullptr) makes the step that uses it a no-op.
#include "form.h"
#include "frame.h"

#include <QByteArray>
#include <QString>

namespace handlers {

inline QByteArray frameBytes(const Frame& frame) {
    return QByteArray(reinterpret_cast<const char*>(frame.data()), int(frame.size()));
}

inline void setText(TextControl* control, const QString& text) {
    if (control) control->setText(text);
}

inline void showLamp(Form& form, Lamp lamp) {
    if (form.ui.lamp) form.ui.lamp->bringToFront(lamp);
}

// Messages of the operator commands carry the program's title.
inline void message(Form& form, const QString& text) {
    if (form.ui.msgBox) form.ui.msgBox->show(text, MsgIcon::None, QString());
}

inline const QString& portBusyText() {
    static const QString text = QStringLiteral("打开串口出错，请确定串口是否已被占用");
    return text;
}

} // namespace handlers
