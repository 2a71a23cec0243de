/*
 * Points a Form's controls and serial line at the fakes held beside it, so what a handler does to
 * the form can be read from plain members. The form keeps their addresses, so those members have
 * to stay where they are while it is in use.
 */
#include "fakecontrols.h"

namespace {
QStringList portNames() {
    QStringList names;
    for (int i = 1; i <= 16; ++i)
        names << QStringLiteral("COM%1").arg(i);
    return names;
}
} // namespace

FakeForm::FakeForm() : Combo1(portNames()) {
    Controls& ui = form.ui;
    ui.txtStationID = &txtStationID;
    ui.txtFunID = &txtFunID;
    ui.txtStartID = &txtStartID;
    ui.txtDataLength = &txtDataLength;
    ui.txtTimerSet = &txtTimerSet;
    ui.txtCommand = &txtCommand;
    ui.txtState = &txtState;
    ui.lblErrCounter = &lblErrCounter;
    ui.lblCounter = &lblCounter;
    for (int i = 0; i < 4; ++i)
        ui.txtValue.set(i, &txtValue[i]);
    for (int i = 0; i < 3; ++i)
        ui.txtsetValue.set(i, &txtsetValue[i]);
    for (int i = 0; i < 2; ++i)
        ui.txtSetID.set(i, &txtSetID[i]);
    ui.Combo1 = &Combo1;
    ui.Combo2 = &Combo2;
    ui.PictureShow = &PictureShow;
    ui.lamp = &lamp;
    ui.Timer2 = &Timer2;
    ui.msgBox = &msgBox;
    form.MSComm1 = &serial;
}

void FakeForm::afterEarlierRequest() {
    serial.setPortOpen(true);
    // Cleared after the opening, which itself logs PortOpen=1, so a test's calls start empty.
    serial.calls.clear();
    txtState.setText(QStringLiteral(" 01 02"));
    txtCommand.setText(QStringLiteral("previous"));
}
