#include "decodereply.h"

#include "form.h"
#include "numericentry.h"
#include "parametervalue.h"

#include <QRgb>
#include <cmath>

namespace {

// value / 10^decimals with exactly that many decimals and a '.' whatever the locale.
// Integer arithmetic keeps every digit exact.
QString scaled(uint16_t value, int decimals) {
    int divisor = 1;
    for (int n = 0; n < decimals; ++n)
        divisor *= 10;
    return QString::number(value / divisor) + QLatin1Char('.') +
           QStringLiteral("%1").arg(value % divisor, decimals, 10, QLatin1Char('0'));
}

void setText(TextControl* box, const QString& text) {
    if (box) box->setText(text);
}

// Where the first value of a reply goes, from the start address the operator sees now
// (not the one the request went out with). Kept in double: the field is not limited to
// a byte, and any huge value simply lands on no display.
double displayOffset(const Controls& ui) {
    if (!ui.txtStartID) return 0;
    const auto number = EntryNumber(ui.txtStartID->text());
    if (!number) return 0;
    const double x = std::floor(*number);
    return x == 0 ? 0 : (x - 1) * 2;
}

void showQueryValue(Controls& ui, double k, uint16_t value) {
    // Displays 4 to 6 have a format of their own but no box in this window; a member
    // set there would still receive its text.
    if (k == 0 || k == 6)
        setText(ui.txtValue.at(int(k)), QString::number(value));
    else if (k == 1 || k == 3 || k == 4 || k == 5)
        setText(ui.txtValue.at(int(k)), scaled(value, 2));
    else if (k == 2)
        setText(ui.txtValue.at(2), scaled(value, 3));
}

void decodeQuery(Form& form, const Reading& reading) {
    Controls& ui = form.ui;
    const double offset = displayOffset(ui);
    // The sensor pairs its registers and only the first of each pair is shown.
    for (int counter = 0; 2 * counter < reading.registers.size(); ++counter) {
        showQueryValue(ui, counter + offset, reading.registers[2 * counter]);
        // The colour follows the counter, not the display the value went to.
        if (counter < 4) {
            if (TextControl* box = ui.txtValue.at(counter)) box->setTextColor(qRgb(0, 0, 0));
        }
    }
}

void decodeParamRead(Form& form, uint16_t value) {
    const int16_t row = form.state.ParamIndex;
    // The command line shows a parameter the same way (parametervalue.h).
    const QString text = parameterText(row, value);
    if (!text.isEmpty()) setText(form.ui.txtsetValue.at(row), text);
}

void decodeAddress(Form& form, uint16_t address) {
    const QString text = QString::number(address);
    setText(form.ui.txtSetID.at(0), text);
    setText(form.ui.txtStationID, text);
}

} // namespace

void DecodeReply(Form& form, const Reading& reading) {
    if (!reading.ok() || reading.registers.isEmpty()) return;
    const bool read = reading.kind == RequestKind::Read;
    const bool address =
        reading.kind == RequestKind::AddressRead || reading.kind == RequestKind::AddressChange;
    switch (form.state.CmdType) {
    case Query:
        if (read) decodeQuery(form, reading);
        break;
    case ParamRead:
        if (read) decodeParamRead(form, reading.registers.first());
        break;
    case Address:
        if (address) decodeAddress(form, reading.registers.first());
        break;
    default: // a write's echo, or bytes with no request pending
        break;
    }
}
