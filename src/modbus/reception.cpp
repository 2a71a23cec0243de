#include "reception.h"

#include "decodereply.h"
#include "form.h"
#include "frame.h"

#include <limits>

QString receiveLogText(const QByteArray& reply) {
    QString text;
    text.reserve(3 * reply.size());
    for (const char c : reply)
        text += QLatin1Char(' ') + FormatHex(static_cast<uint8_t>(c));
    return text;
}

void MSComm1_OnComm(Form& form) {
    SharedState& state = form.state;
    Controls& ui = form.ui;

    // Every event counts, line errors included; the count sticks at its ceiling.
    if (state.RecvCount < std::numeric_limits<int32_t>::max()) ++state.RecvCount;
    if (ui.lblErrCounter) ui.lblErrCounter->setText(QString::number(state.RecvCount));

    if (!form.MSComm1) return;
    const auto event = form.MSComm1->commEvent();
    if (!event || *event != CommEventCode::Receive) return;

    // A failed read is an event without bytes.
    const QByteArray reply = form.MSComm1->input().value_or(QByteArray());
    // Whatever trickled in after the read belongs to no request we know of.
    form.MSComm1->setInBufferCount(0);

    if (ui.txtState) ui.txtState->setText(receiveLogText(reply));

    // No bytes: nothing to decode, and no decoder is asked to make sense of an empty
    // reply. The lamp still turns green below: the line did raise a receive event.
    if (!reply.isEmpty()) DecodeReply(form, reply);

    if (ui.lamp) ui.lamp->bringToFront(Lamp::Connected);
}
