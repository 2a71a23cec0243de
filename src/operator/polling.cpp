#include "polling.h"

#include "form.h"
#include "handlersupport.h"
#include "numericentry.h"
#include "query.h"

#include <QCoreApplication>
#include <cmath>

void cmdOneM_Click(Form& form) {
    Controls& ui = form.ui;

    handlers::setText(ui.lblCounter, QStringLiteral("1"));
    form.state.RecvCount = 1;
    handlers::setText(ui.lblErrCounter, QStringLiteral("1"));

    if (!ui.txtTimerSet) return;
    const QString period = ui.txtTimerSet->text();
    // One range, the one the poll takes, whether the entry is no number or out of it.
    const QString periodProblem = QCoreApplication::translate(
        "Commands", "你输入的定时时长格式有误，应该为数字，值范围为50-60000!");
    if (!IsNumericText(period) || std::floor(*EntryNumber(period)) > 60000 ||
        std::floor(*EntryNumber(period)) < 50) {
        handlers::message(form, periodProblem);
        return;
    }
    // A poll to the broadcast or a reserved address would stop at every tick's first test.
    const QString address = handlers::deviceAddressProblem(ui.txtStationID);
    if (!address.isEmpty()) {
        handlers::message(form, address);
        return;
    }
    // Rounded, not floored: 60000.7 polls every 60001 ms.
    const auto interval = RoundedInt32(period);
    if (!ui.Timer2 || !interval) return;
    ui.Timer2->setInterval(*interval);
    ui.Timer2->setEnabled(true);
}

void Timer2_Timer(Form& form) {
    Controls& ui = form.ui;

    // A tick inside an open message box's event loop would stack one more box on top of it
    // for as long as a field stays invalid.
    if (ui.msgBox && ui.msgBox->isOpen()) return;

    // A non-number would stop every tick's query at its first entry test.
    if (ui.txtDataLength && !IsNumericText(ui.txtDataLength->text()))
        ui.txtDataLength->setText(QStringLiteral("1"));

    // The count lives only in the caption; one that does not read as a number counts as 0.
    double count = 0;
    if (ui.lblCounter) {
        count = EntryNumber(ui.lblCounter->text()).value_or(0);
        if (count > 65535) {
            ui.lblCounter->setText(QStringLiteral("0"));
            count = 0;
        }
    }

    if (!form.state.CommReady) return;

    handlers::setText(ui.lblCounter, QString::number(static_cast<qint64>(count) + 1));
    comDoOnce_Click(form);
}

void cmdStopOnce_Click(Form& form) {
    if (form.ui.Timer2) form.ui.Timer2->setEnabled(false);
}
