#include "address.h"

#include "form.h"
#include "handlersupport.h"
#include "numericentry.h"
#include "protocol.h"

#include <QCoreApplication>
#include <cmath>

namespace {

// The first failing test of the two address entries, or an empty text when both pass.
QString addressProblem(const QString& present, const QString& target) {
    if (!IsNumericText(present))
        return QCoreApplication::translate("Commands", "你输入的原设备地址格式有误!");
    if (!IsNumericText(target))
        return QCoreApplication::translate("Commands", "你输入的目标设备地址格式有误!");
    const double p = std::floor(*EntryNumber(present));
    const double n = std::floor(*EntryNumber(target));
    if (p < 1 || n < 1)
        return QCoreApplication::translate("Commands", "请指定正确的设备地址，正确值范围为1-35");
    if (n > 35)
        return QCoreApplication::translate("Commands", "请指定正确的设备地址，正确值范围为1-35!");
    // Any present address a sensor can have may be renamed; above 247 lie the reserved
    // addresses, and what does not fit the byte would become another sensor's address.
    if (p > handlers::LastDeviceAddress)
        return QCoreApplication::translate("Commands",
                                           "请指定正确的原设备地址，正确值范围为1-247!");
    return QString();
}

} // namespace

void cmdReadAdd_Click(Form& form) {
    SharedState& s = form.state;
    CommControl& port = *form.MSComm1;

    s.CmdType = Address;
    handlers::setText(form.ui.txtState, QString());
    receiveSideReset(port);

    using namespace modbus;
    Frame frame = requestHead(AnyDeviceAddress, FnAddressRead, RegAddressRead, 1);
    fillCrc(s, frame);
    s.SentHex = sentFrameText(frame);
    port.setRThreshold(6);
    handlers::setText(form.ui.txtCommand, s.SentHex);
    handlers::sendIfOpen(form, frame, {Purpose::Address, -1});
}

void cmdChangeID_Click(Form& form) {
    SharedState& s = form.state;
    CommControl& port = *form.MSComm1;
    const TextControl* presentBox = form.ui.txtSetID.at(0);
    const TextControl* targetBox = form.ui.txtSetID.at(1);
    if (!presentBox || !targetBox) return;

    const QString present = presentBox->text();
    const QString target = targetBox->text();
    const QString problem = addressProblem(present, target);
    if (!problem.isEmpty()) {
        handlers::message(form, problem);
        return;
    }

    s.CmdType = Address;
    handlers::setText(form.ui.txtState, QString());
    receiveSideReset(port);

    // Both conversions succeed: the tests above bound p to 1..247 and n to 1..35.
    using namespace modbus;
    Frame frame = requestHead(*EntryByte(present), FnWriteSingle, RegAddress, *EntryByte(target));
    fillCrc(s, frame);
    s.ReplyLen = 6;
    s.SentHex = sentFrameText(frame);
    port.setRThreshold(s.ReplyLen);
    handlers::setText(form.ui.txtCommand, s.SentHex);
    handlers::sendIfOpen(form, frame, {Purpose::Address, -1});
}
