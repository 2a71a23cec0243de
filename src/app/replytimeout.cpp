/*
 * Keeps the reply timeout and the late guard the same in the line and the settings. The line holds
 * the values in use: the getters read it, and the setters change it before they store anything.
 */
#include "replytimeout.h"

#include "line.h"
#include "settingsstore.h"

ReplyTimeout::ReplyTimeout(Line* line, SettingsStore* settings) : line_(line), settings_(settings) {
    if (!settings_) return;
    line_->setTimeoutMs(settings_->intValue(timeoutKey(), Line::DefaultTimeoutMs, 1, 600000));
    line_->setLateGuardMs(settings_->intValue(lateGuardKey(), -1, -1, 600000));
}

void ReplyTimeout::setTimeoutMs(int ms) {
    line_->setTimeoutMs(ms);
    if (settings_) settings_->setValue(timeoutKey(), ms);
}

void ReplyTimeout::setLateGuardMs(int ms) {
    // The bus tools and the multi-sensor poll go through the same line.
    line_->setLateGuardMs(ms);
    // Stores what the line reports after the change, not the argument, so the settings hold the
    // value in use.
    if (settings_) settings_->setValue(lateGuardKey(), line_->lateGuardMs());
}

int ReplyTimeout::timeoutMs() const {
    return line_->timeoutMs();
}

int ReplyTimeout::lateGuardMs() const {
    return line_->lateGuardMs();
}
