#pragma once
// The reply timeout and the late guard as the operator sets them (工具 → 应答超时…): the line
// uses them and the settings keep them. The kept ones are applied at start, not stored: the
// file changes only when the operator changes them.
#include <QString>

class Line;
class SettingsStore;

class ReplyTimeout {
public:
    // Applies the kept values to the line. settings may be null (nothing kept).
    ReplyTimeout(Line* line, SettingsStore* settings);

    static QString timeoutKey() { return QStringLiteral("link/replyTimeoutMs"); }
    static QString lateGuardKey() { return QStringLiteral("link/lateGuardMs"); }

    void setTimeoutMs(int ms);
    // -1: one reply timeout.
    void setLateGuardMs(int ms);
    int timeoutMs() const;
    int lateGuardMs() const;

private:
    Line* line_;
    SettingsStore* settings_;
};
