#include "reception.h"

#include "decodereply.h"
#include "form.h"
#include "hex.h"

#include <limits>

namespace {

// Every event counts, line errors included; the count sticks at its ceiling.
void countEvent(Form& form) {
    SharedState& state = form.state;
    if (state.RecvCount < std::numeric_limits<int32_t>::max()) ++state.RecvCount;
    if (form.ui.lblErrCounter) form.ui.lblErrCounter->setText(QString::number(state.RecvCount));
}

void takeReply(Form& form) {
    Controls& ui = form.ui;
    // A failed read is an event without bytes.
    const QByteArray reply = form.MSComm1->input().value_or(QByteArray());
    // Whatever trickled in after the read belongs to no request we know of.
    form.MSComm1->setInBufferCount(0);

    if (ui.txtState) ui.txtState->setText(receiveLogText(reply));

    // The values come from the judged transaction these bytes ended (only a clean answer
    // shows any), never from the bytes alone.
    if (const auto t = form.MSComm1->received()) DecodeReply(form, *t);

    // The line did raise a receive event: the lamp turns green whatever came.
    if (ui.lamp) ui.lamp->bringToFront(Lamp::Connected);
}

} // namespace

QString receiveLogText(const QByteArray& reply) {
    return hexText(reply, HexStyle::BlankBefore);
}

void MSComm1_OnComm(Form& form) {
    countEvent(form);
    if (!form.MSComm1) return;
    const auto event = form.MSComm1->commEvent();
    if (!event || *event != CommControl::Receive) return;
    takeReply(form);
}
