// Wires every event of the window to its handler.
#include "address.h"
#include "frmmain.h"
#include "parameters.h"
#include "polling.h"
#include "portsetup.h"
#include "query.h"
#include "reception.h"
#include "ui_frmmain.h"

#include <QComboBox>
#include <QPushButton>
#include <QTimer>

void FrmMain::connectHandlers(const QString& commSetPath) {
    Form& f = form();
    Ui::frmMain& w = widgets();
    connect(w.Combo1, QOverload<int>::of(&QComboBox::activated), this, [&f] { Combo1_Click(f); });
    connect(w.cmdCom, &QPushButton::clicked, this,
            [&f, commSetPath] { cmdCom_Click(f, commSetPath); });
    connect(w.comDoOnce, &QPushButton::clicked, this, [&f] { comDoOnce_Click(f); });
    connect(w.cmdOneM, &QPushButton::clicked, this, [&f] { cmdOneM_Click(f); });
    connect(w.cmdStopOnce, &QPushButton::clicked, this, [&f] { cmdStopOnce_Click(f); });
    connect(&timer2(), &QTimer::timeout, this, [this, &f] {
        Timer2_Timer(f);
        // After a hold-up Qt fires the missed tick late and the next one on the old
        // schedule, soon after it: a request before its predecessor's reply could come. A
        // tick later than the timer's own slack starts the period afresh instead.
        const int period = timer2_.interval();
        if (sinceTick_.isValid() && sinceTick_.elapsed() > period + period / 5) timer2_.start();
        sinceTick_.start();
    });
    const QList<QPushButton*> reads = cmdREADS();
    for (int n = 0; n < reads.size(); ++n)
        connect(reads[n], &QPushButton::clicked, this, [&f, n] { cmdREADS_Click(f, n); });
    const QList<QPushButton*> writes = cmdSet();
    for (int n = 0; n < writes.size(); ++n)
        connect(writes[n], &QPushButton::clicked, this, [&f, n] { cmdSet_Click(f, n); });
    connect(w.cmdReadAdd, &QPushButton::clicked, this, [&f] { cmdReadAdd_Click(f); });
    connect(w.cmdChangeID, &QPushButton::clicked, this, [&f] { cmdChangeID_Click(f); });
    // Only the window's own transactions raise receive events on its control; line errors
    // and a lost device count as the window's events whoever holds the line.
    connect(f.MSComm1, &CommControl::onComm, this, [&f] { MSComm1_OnComm(f); });
}
