#pragma once
// Small pieces the operator command handlers share. A control that the window does not
// have (nullptr) makes the step that uses it a no-op.
#include "form.h"
#include "numericentry.h"
#include "windowframe.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <optional>

namespace handlers {

// The frame goes out with what it is sent for.
inline void output(Form& form, const Frame& frame, Purpose purpose) {
    form.MSComm1->setOutput(frameBytes(frame), purpose);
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

inline QString portBusyText() {
    return QCoreApplication::translate("Commands", "打开串口出错，请确定串口是否已被占用");
}

// Why the port did not open, where the serial control knows it, first: a missing device or a
// denied access is no port in use. A port that another program holds keeps the window's own
// wording, with who holds it after.
inline QString portBusyText(const CommControl& port) {
    const QString why = port.lineProblem();
    if (why.isEmpty()) return portBusyText();
    return port.lineBusy() ? portBusyText() + QLatin1Char('\n') + why : why;
}

// The measurement query and the parameter read find the port before they touch the
// line: a port that is not open is reported, shows red and stops polling (false).
// Otherwise the yellow lamp and the receive-side reset. An unreadable PortOpen counts
// as open.
inline bool readyToRead(Form& form) {
    if (!form.MSComm1->portOpen().value_or(true)) {
        form.state.PortFailureText = portBusyText(*form.MSComm1);
        message(form, form.state.PortFailureText);
        showLamp(form, Lamp::NotConnected);
        form.state.CommReady = false;
        return false;
    }
    showLamp(form, Lamp::Yellow);
    receiveSideReset(*form.MSComm1);
    return true;
}

// The device address an operator's request may go to: 1 to 247, rounded down as every byte
// entry is. 0 would be the broadcast (every sensor on the bus acts on it, none answers) and
// 248 to 255 are reserved, so neither is ever a value the window sends to.
constexpr int FirstDeviceAddress = 1;
constexpr int LastDeviceAddress = 247;
inline std::optional<uint8_t> deviceAddress(const QString& text) {
    const auto byte = EntryByte(text);
    if (!byte || *byte < FirstDeviceAddress || *byte > LastDeviceAddress) return std::nullopt;
    return byte;
}

// Why the device address box cannot be sent to, or an empty text. A text that is no number
// keeps the window's own wording; a number outside 1-247 names the range.
inline QString deviceAddressProblem(const TextControl* box) {
    if (!box) return QString();
    if (!IsNumericText(box->text()))
        return QCoreApplication::translate("Commands", "你输入的设备地址格式有误!");
    if (!deviceAddress(box->text()))
        return QCoreApplication::translate("Commands", "请指定正确的设备地址，正确值范围为1-247!");
    return QString();
}

// A byte of a register read taken from an entry box; a value that cannot be produced, or a
// box the window lacks, gives 0.
inline uint8_t entryByte(const TextControl* box) {
    return box ? EntryByte(box->text()).value_or(0) : 0;
}

// The function code of a register read: rounded to nearest, not down; 0 when it cannot be
// produced.
inline uint8_t functionCode(const Controls& ui) {
    return ui.txtFunID ? RoundedByte(ui.txtFunID->text()).value_or(0) : 0;
}

// The rest of a register read once the frame is built: CRC, the receive threshold
// armed with the reply length and the kind set before the frame goes out with its purpose, the
// sent-frame text shown after.
inline void sendRead(Form& form, Frame& frame, CmdKind kind, Purpose purpose) {
    SharedState& s = form.state;
    fillCrc(s, frame);
    s.ReplyLen = readReplyLength(frame);
    form.MSComm1->setRThreshold(s.ReplyLen);
    s.CmdType = kind;
    output(form, frame, purpose);
    s.SentHex = sentFrameText(frame);
    setText(form.ui.txtCommand, s.SentHex);
}

// The parameter write and the address commands find the port only at the send: green
// lamp and the frame out on an open port, the red lamp on a closed one (no message,
// CommReady untouched). An unreadable PortOpen counts as closed.
inline void sendIfOpen(Form& form, const Frame& frame, Purpose purpose) {
    if (form.MSComm1->portOpen().value_or(false)) {
        showLamp(form, Lamp::Connected);
        output(form, frame, purpose);
    } else {
        showLamp(form, Lamp::NotConnected);
    }
}

} // namespace handlers
