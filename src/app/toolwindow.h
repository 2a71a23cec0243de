#pragma once
// What every tool window of the main window shares: its place on the screen kept in the
// settings, and how it is brought forward when its menu entry is chosen again.
#include "windowplace.h"

#include <QWidget>

// Puts the window back where it was last time (before its first show) and keeps its place
// under key from then on. False when nothing usable was kept (the first launch).
inline bool keepPlace(QWidget* window, SettingsStore* settings, const QString& key) {
    return (new WindowPlaceKeeper(window, settings, key))->restore();
}

// Shows the window, in front and active, whether it was hidden, behind others or minimised.
// Within the screen, whatever size it had or was given back from the settings.
template <typename Window> Window* bringForward(Window* window) {
    fitToScreen(window);
    window->show();
    fitToScreen(window); // again with the desktop's own frame
    window->raise();
    window->activateWindow();
    return window;
}
