#include "query.h"

#include "form.h"
#include "handlersupport.h"
#include "numericentry.h"

#include <cmath>

namespace {

// An entry box the window lacks has nothing to reject.
bool numericOrMissing(const TextControl* box) {
    return !box || IsNumericText(box->text());
}

// A value that cannot be produced leaves its frame byte 0.
void putEntryByte(Frame& frame, int index, const TextControl* box) {
    if (!box) return;
    if (const auto b = EntryByte(box->text())) frame[index] = *b;
}

// The first failing entry test, or an empty text when all pass.
QString entryProblem(const Controls& ui) {
    if (!numericOrMissing(ui.txtStationID)) return QStringLiteral("你输入的设备地址格式有误!");
    if (!numericOrMissing(ui.txtFunID)) return QStringLiteral("你输入的功能码格式有误!");
    if (!numericOrMissing(ui.txtDataLength)) return QStringLiteral("你输入的数据长度格式有误!");
    if (!numericOrMissing(ui.txtStartID)) return QStringLiteral("你输入的起始地址格式有误!");
    if (ui.txtDataLength) {
        const double length = std::floor(*EntryNumber(ui.txtDataLength->text()));
        if (length > 7 || length < 1)
            return QStringLiteral("你输入的数据长度格式有误,正确的值应该为1-7!");
    }
    return QString();
}

} // namespace

void comDoOnce_Click(Form& form) {
    SharedState& s = form.state;
    Controls& ui = form.ui;
    SerialControl& port = *form.MSComm1;

    Frame frame{};
    if (ui.PictureShow) ui.PictureShow->setVisible(true);
    s.SentHex.clear();

    const QString problem = entryProblem(ui);
    if (!problem.isEmpty()) {
        handlers::message(form, problem);
        return;
    }
    handlers::setText(ui.txtState, QString());

    // From here on a failing step is skipped; an unreadable PortOpen counts as open.
    if (!port.portOpen().value_or(true)) {
        handlers::message(form, handlers::portBusyText());
        handlers::showLamp(form, Lamp::NotConnected);
        s.CommReady = false;
        return;
    }
    handlers::showLamp(form, Lamp::Yellow);
    receiveSideReset(port);

    putEntryByte(frame, 0, ui.txtStationID);
    if (ui.txtFunID) {
        // The function code is rounded to nearest, not down like the other fields.
        if (const auto code = RoundedByte(ui.txtFunID->text())) frame[1] = *code;
    }
    putEntryByte(frame, 3, ui.txtStartID);
    putEntryByte(frame, 5, ui.txtDataLength);
    fillCrc(s, frame);

    s.ReplyLen = readReplyLength(frame);
    port.setRThreshold(s.ReplyLen);
    s.CmdType = Query;
    port.setOutput(handlers::frameBytes(frame));

    s.SentHex = sentFrameText(frame);
    handlers::setText(ui.txtCommand, s.SentHex);
}
