/*
 * Holds work until the window's first paint or a timer begun at its first show; whichever reaches
 * run() first releases it, and the later call finds ran_ set.
 */
#include "firstpaint.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <utility>

// The window as parent owns this object and is what eventFilter compares against.
FirstPaint::FirstPaint(QWidget* window) : QObject(window) {
    window->installEventFilter(this);
}

void FirstPaint::then(std::function<void()> work) {
    if (ran_)
        work();
    else
        work_.push_back(std::move(work));
}

bool FirstPaint::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent()) {
        if (event->type() == QEvent::Show && !shown_) {
            shown_ = true;
            QTimer::singleShot(WaitMs, this, &FirstPaint::run);
        }
        if (event->type() == QEvent::Paint && !paintSeen_) {
            paintSeen_ = true;
            // Queued: runs once this paint, the children's and the flush to the screen are
            // done.
            QMetaObject::invokeMethod(this, &FirstPaint::run, Qt::QueuedConnection);
        }
    }
    return QObject::eventFilter(watched, event);
}

void FirstPaint::run() {
    if (ran_) return;
    ran_ = true;
    // The list is emptied first and ran_ is already set, so work calling then() runs at once
    // without touching the list being walked.
    for (const auto& work : std::exchange(work_, {}))
        work();
}
