/*
 * Centres a window on its screen, and keeps a window's geometry in the settings through an event
 * filter that saves it on close or hide, while restoring is left to the caller.
 */
#include "windowplace.h"

#include "settingsstore.h"

#include <QEvent>
#include <QScreen>

void centreOnScreen(QWidget* window) {
    if (QScreen* s = window->screen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(s->availableGeometry().center());
        // For a top-level window move() places the frame's corner, so the frame's rectangle is
        // used throughout.
        window->move(frame.topLeft());
    }
}

// The window is also the parent, so the keeper is destroyed with it.
WindowPlaceKeeper::WindowPlaceKeeper(QWidget* window, SettingsStore* settings, const QString& key)
    : QObject(window), window_(window), settings_(settings), key_(key) {
    window->installEventFilter(this);
}

bool WindowPlaceKeeper::restore() {
    if (!settings_) return false;
    const QByteArray kept = settings_->value(key_).toByteArray();
    // restoreGeometry() keeps a window that no screen shows any more on the screen.
    return !kept.isEmpty() && window_->restoreGeometry(kept);
}

void WindowPlaceKeeper::save() {
    if (settings_) settings_->setValue(key_, window_->saveGeometry());
}

bool WindowPlaceKeeper::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && (event->type() == QEvent::Close || event->type() == QEvent::Hide))
        save();
    return QObject::eventFilter(watched, event);
}
