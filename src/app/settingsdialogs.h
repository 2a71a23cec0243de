#pragma once
// The main window's settings dialogs. None is modal to the application: the poll and the
// replies go on while one is open. Each calls back with what the operator chose, on OK only,
// and deletes itself when closed.
#include "linesetup.h"
#include "stability.h"

#include <QString>
#include <functional>

class QWidget;

// 工具 → 应答超时: the reply timeout in ms, 10 to 600000, and the late guard (the silence
// waited for after a timeout before the next request) in ms, 0 to 600000 or -1 for one reply
// timeout. Its fields are named replyTimeoutMs and lateGuardMs; the allowed values are named
// under them (allowedRange), and OK waits while a field holds something outside them.
void askReplyTimeout(QWidget* parent, int nowMs, int nowGuardMs,
                     std::function<void(int timeoutMs, int guardMs)> chosen);
// 工具 → 串口参数…: the line settings of one port (named in the title): framing (8N1, 8E1,
// 8O1, 8N2), the adapter's echo (auto, on, off), the direction control (off, RTS on send, RTS
// after send, the delays before and after sending, the receiver on while sending) and the
// turnaround gap (-1: 3.5 characters). Its fields are named framing, echo, rs485Mode,
// rs485BeforeMs, rs485AfterMs, rs485RxDuringTx and gapMs.
void askLineSetup(QWidget* parent, const QString& port, const LineSetup& now,
                  std::function<void(const LineSetup&)> chosen);
// 设置 → 稳定判据: the stability window, the largest spread and the largest slope.
void askStabilityLimits(QWidget* parent, const StabilityLimits& now,
                        std::function<void(const StabilityLimits&)> chosen);
// A folder, starting from startDir (记录 → 开始记录).
void chooseFolder(QWidget* parent, const QString& title, const QString& startDir,
                  std::function<void(const QString&)> chosen);
