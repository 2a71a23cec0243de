#include "decodereply.h"

#include "form.h"
#include "numericentry.h"
#include "parametervalue.h"
#include "sensorvalues.h"

#include <QRgb>
#include <cmath>

namespace {

void setText(TextControl* box, const QString& text) {
    if (box) box->setText(text);
}

// Where the first value of a reply goes, from the start register the request went out with
// (never from what the entry field holds by the time the reply comes).
double displayOffset(const QByteArray& request) {
    if (request.size() < 4) return 0;
    return firstDisplay(uint16_t(uint8_t(request.at(2)) << 8 | uint8_t(request.at(3))));
}

void showQueryValue(Controls& ui, double k, uint16_t value) {
    // Displays 4 to 6 have a format of their own but no box in this window; a member
    // set there would still receive its text.
    // The bus monitor names the same values the same way (sensorvalues.h).
    if (k >= 0 && k <= 6 && k == double(int(k)))
        setText(ui.txtValue.at(int(k)), measurementText(int(k), value));
}

void decodeQuery(Form& form, const QByteArray& request, const Reading& reading) {
    Controls& ui = form.ui;
    const double offset = displayOffset(request);
    // The sensor pairs its registers and only the first of each pair is shown.
    for (int counter = 0; 2 * counter < reading.registers.size(); ++counter) {
        showQueryValue(ui, counter + offset, reading.registers[2 * counter]);
        // The colour follows the counter, not the display the value went to.
        if (counter < 4) {
            if (TextControl* box = ui.txtValue.at(counter)) box->setTextColor(qRgb(0, 0, 0));
        }
    }
}

void decodeParamRead(Form& form, int row, uint16_t value) {
    // The command line shows a parameter the same way (parametervalue.h).
    const QString text = parameterText(row, value);
    if (!text.isEmpty()) setText(form.ui.txtsetValue.at(row), text);
}

void decodeAddress(Form& form, uint16_t address) {
    const QString text = QString::number(address);
    setText(form.ui.txtSetID.at(0), text);
    setText(form.ui.txtStationID, text);
}

// A parameter row whose write the sensor refused shows so in red; its accepted echo puts
// the row back to black.
void showWriteOutcome(Form& form, int row, bool accepted) {
    if (TextControl* box = form.ui.txtsetValue.at(row))
        box->setTextColor(accepted ? qRgb(0, 0, 0) : qRgb(0xC0, 0, 0));
}

} // namespace

void DecodeReply(Form& form, const Transaction& t) {
    if (t.origin != Origin::Operator || t.extra || t.late) return;
    const Reading& reading = t.reading;
    if (t.purpose.kind == Purpose::ParamWrite && t.purpose.row >= 0 && t.purpose.row <= 2) {
        if (reading.verdict == Verdict::Exception)
            showWriteOutcome(form, t.purpose.row, false);
        else if (reading.ok() && reading.kind == RequestKind::Write)
            showWriteOutcome(form, t.purpose.row, true);
        return;
    }
    if (!reading.ok() || reading.registers.isEmpty()) return;
    const bool read = reading.kind == RequestKind::Read;
    const bool address =
        reading.kind == RequestKind::AddressRead || reading.kind == RequestKind::AddressChange;
    switch (t.purpose.kind) {
    case Purpose::Query:
        if (read) decodeQuery(form, t.request, reading);
        break;
    case Purpose::ParamRead:
        if (read) decodeParamRead(form, t.purpose.row, reading.registers.first());
        break;
    case Purpose::Address:
        if (address) decodeAddress(form, reading.registers.first());
        break;
    default:
        break;
    }
}
