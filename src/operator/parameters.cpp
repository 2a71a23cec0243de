#include "parameters.h"

#include "form.h"
#include "handlersupport.h"
#include "numericentry.h"
#include "parametervalue.h"
#include "protocol.h"
#include <QCoreApplication>

namespace {

QString wrongValueText() {
    return QCoreApplication::translate("Commands", "你输入的值有误!");
}

QString wrongValueText(int n) {
    return wrongValueText() + QLatin1Char('\n') +
           QCoreApplication::translate("Commands", "值范围为：%1").arg(parameterRange(n));
}

} // namespace

void cmdREADS_Click(Form& form, int n) {
    SharedState& s = form.state;
    Controls& ui = form.ui;

    // Nothing goes to the broadcast address or a reserved one: every sensor on the bus would
    // take the read, and none answers it.
    const QString problem = handlers::deviceAddressProblem(ui.txtStationID);
    if (!problem.isEmpty()) {
        handlers::message(form, problem);
        return;
    }
    s.SentHex.clear();
    handlers::setText(ui.txtState, QString());

    // From here on a failing step is skipped.
    if (!handlers::readyToRead(form)) return;
    Frame frame = requestHead(handlers::entryByte(ui.txtStationID), handlers::functionCode(ui),
                              uint16_t(modbus::RegParamRead + n), 1);
    handlers::sendRead(form, frame, ParamRead, {Purpose::ParamRead, n});
    s.ParamIndex = static_cast<int16_t>(n);
}

void cmdSet_Click(Form& form, int n) {
    SharedState& s = form.state;
    Controls& ui = form.ui;
    CommControl& port = *form.MSComm1;

    const TextControl* valueBox = ui.txtsetValue.at(n);
    if (!valueBox || !ui.txtStationID) return;

    // Everything that could refuse the write is settled before anything changes, so a
    // refused entry leaves the window, the state and the line as they were. The address comes
    // first: a write to address 0 would change every sensor on the bus.
    const QString addressProblem = handlers::deviceAddressProblem(ui.txtStationID);
    if (!addressProblem.isEmpty()) {
        handlers::message(form, addressProblem);
        return;
    }
    const auto value = registerValue(valueBox->text(), n);
    const auto address = handlers::deviceAddress(ui.txtStationID->text());
    if (!value || !address) {
        // Nothing outside the range the window states beside the row reaches the sensor:
        // the message names that range.
        handlers::message(form, wrongValueText(n));
        return;
    }

    s.CmdType = ParamWrite;
    s.SentHex.clear();
    handlers::setText(ui.txtState, QString());
    receiveSideReset(port);

    Frame frame = requestHead(*address, modbus::FnWriteSingle, uint16_t(modbus::RegScale + n),
                              uint16_t(*value));
    fillCrc(s, frame);

    s.ReplyLen = 6;
    s.SentHex = sentFrameText(frame);
    // Six, not the eight bytes of the echo a function 6 request normally gets back.
    port.setRThreshold(6);
    handlers::setText(ui.txtCommand, s.SentHex);

    handlers::sendIfOpen(form, frame, {Purpose::ParamWrite, n});
}
