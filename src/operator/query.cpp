/*
 * Validates the entry boxes in a fixed order, then turns them into one request head and hands it
 * to the shared send step. The first failing test supplies the message and ends the click, so
 * nothing is sent after a rejected entry.
 */
#include "query.h"

#include "form.h"
#include "handlersupport.h"
#include "numericentry.h"

#include <QCoreApplication>
#include <cmath>

namespace {

// An entry box the window lacks has nothing to reject.
bool numericOrMissing(const TextControl* box) {
    return !box || IsNumericText(box->text());
}

// The first failing entry test, or an empty text when all pass.
QString entryProblem(const Controls& ui) {
    const QString address = handlers::deviceAddressProblem(ui.txtStationID);
    if (!address.isEmpty()) return address;
    if (!numericOrMissing(ui.txtFunID))
        return QCoreApplication::translate("Commands", "你输入的功能码格式有误!");
    if (!numericOrMissing(ui.txtDataLength))
        return QCoreApplication::translate("Commands", "你输入的数据长度格式有误!");
    if (!numericOrMissing(ui.txtStartID))
        return QCoreApplication::translate("Commands", "你输入的起始地址格式有误!");
    if (ui.txtDataLength) {
        // The numeric test above has to come first, because the result of EntryNumber is
        // dereferenced unchecked. Flooring precedes the range test: 7.9 counts as 7 and passes,
        // 0.5 becomes 0 and is rejected.
        const double length = std::floor(*EntryNumber(ui.txtDataLength->text()));
        if (length > 7 || length < 1)
            return QCoreApplication::translate("Commands",
                                               "你输入的数据长度格式有误,正确的值应该为1-7!");
    }
    return QString();
}

} // namespace

void comDoOnce_Click(Form& form) {
    SharedState& s = form.state;
    Controls& ui = form.ui;

    if (ui.PictureShow) ui.PictureShow->setVisible(true);
    // Cleared before the checks, so a rejected entry leaves no earlier frame's text behind.
    s.SentHex.clear();

    const QString problem = entryProblem(ui);
    if (!problem.isEmpty()) {
        handlers::message(form, problem);
        return;
    }
    handlers::setText(ui.txtState, QString());

    // From here on a failing step is skipped.
    if (!handlers::readyToRead(form)) return;
    // Bytes 6 and 7 are still 0 at this point; the head carries no CRC yet.
    Frame frame =
        requestHead(handlers::entryByte(ui.txtStationID), handlers::functionCode(ui),
                    handlers::entryByte(ui.txtStartID), handlers::entryByte(ui.txtDataLength));
    handlers::sendRead(form, frame, Query, {Purpose::Query, -1});
}
