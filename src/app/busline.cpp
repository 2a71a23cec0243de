#include "busline.h"

#include "frmmain.h"

#include <QPointer>

BusLine busLineOf(FrmMain* area) {
    BusLine line;
    line.line = &area->line();
    // Guarded: on closing, the area may go before the tool windows do.
    QPointer<FrmMain> guarded = area;
    line.windowBaud = [guarded]() -> qint32 {
        // 0 read from comm.set stands for 9600, as the window itself takes it.
        const qint32 rate = guarded ? guarded->form().state.CommRate : 0;
        return rate > 0 ? rate : 9600;
    };
    return line;
}
