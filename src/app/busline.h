#pragma once
// What a bus tool window (scan, address assignment) needs from the main window: the serial
// control all traffic goes through, the feed every view listens to, and the line itself,
// lent for the tool's run so that the operator window's poll and receive handler keep off it.
#include <QtGlobal>
#include <functional>

class SerialControl;
class TransactionFeed;

struct BusLine {
    SerialControl* serial = nullptr;
    TransactionFeed* feed = nullptr;
    std::function<bool()> borrow;       // false: lent already (another tool runs)
    std::function<void()> giveBack;     // the poll resumes if it ran
    std::function<qint32()> windowBaud; // the operator window's baud rate
};
