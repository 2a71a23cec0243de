/*
 * Centres windows, fits them into the screen's available area, wraps tab pages in scroll areas,
 * and keeps a window's geometry in the settings. The free functions hold no state.
 * WindowPlaceKeeper saves by itself when its window closes or hides, while restore() has to be
 * called and reports whether a kept place was applied.
 */
#include "windowplace.h"

#include "settingsstore.h"

#include <QEvent>
#include <QScreen>
#include <QScrollArea>
#include <QTabWidget>
#include <algorithm>

void centreOnScreen(QWidget* window) {
    if (QScreen* s = window->screen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(s->availableGeometry().center());
        window->move(frame.topLeft());
    }
}

void fitToScreen(QWidget* window) {
    QScreen* screen = window->screen();
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    // The desktop's frame, once it has drawn one; before, room for a usual title bar.
    const QRect frame = window->frameGeometry(), inside = window->geometry();
    // Until the window is shown its frame is not known, so fixed margins stand in: an available
    // area of 1920 by 1040 leaves room for 1904 by 1000.
    const bool framed = window->isVisible() && frame != inside;
    const QMargins margins =
        framed ? QMargins(inside.left() - frame.left(), inside.top() - frame.top(),
                          frame.right() - inside.right(), frame.bottom() - inside.bottom())
               : QMargins(8, 32, 8, 8);
    const QSize room = (available - margins).size();
    // A minimum larger than the screen is given up: the screen is all there is.
    window->setMinimumSize(window->minimumSize().boundedTo(room));
    // Comes after the minimum was lowered, because resize() does not go below it. Each dimension
    // is bounded by itself, so a window that is only too wide keeps its height.
    if (window->width() > room.width() || window->height() > room.height())
        window->resize(window->size().boundedTo(room));
    // pos() is the frame's corner but size() excludes the frame, hence the added margins.
    QRect placed(window->pos(), window->size() + QSize(margins.left() + margins.right(),
                                                       margins.top() + margins.bottom()));
    if (!available.contains(placed)) {
        // Right and bottom first, left and top last, so the title bar's corner wins if both cannot
        // fit. On a screen from 0 to 1919, a frame 400 wide at 1800 moves to 1520.
        placed.moveRight(std::min(placed.right(), available.right()));
        placed.moveBottom(std::min(placed.bottom(), available.bottom()));
        placed.moveLeft(std::max(placed.left(), available.left()));
        placed.moveTop(std::max(placed.top(), available.top()));
        window->move(placed.topLeft());
    }
}

void scrollTabPages(QTabWidget* tabs) {
    for (int i = 0; i < tabs->count(); ++i) {
        QWidget* page = tabs->widget(i);
        // Already scrollable pages are skipped, so a second call does not wrap them again.
        if (qobject_cast<QScrollArea*>(page)) continue;
        const QString title = tabs->tabText(i);
        // Noted before removeTab(), which makes another tab current.
        const bool current = tabs->currentIndex() == i;
        tabs->removeTab(i);
        auto* area = new QScrollArea;
        area->setObjectName(page->objectName() + QStringLiteral("Scroll"));
        area->setFrameShape(QFrame::NoFrame);
        area->setWidgetResizable(true);
        area->setWidget(page);
        // Back at the same index, so the loop's count and the order of the tabs hold.
        tabs->insertTab(i, area, title);
        if (current) tabs->setCurrentIndex(i);
    }
}

WindowPlaceKeeper::WindowPlaceKeeper(QWidget* window, SettingsStore* settings, const QString& key)
    : QObject(window), window_(window), settings_(settings), key_(key) {
    window->installEventFilter(this);
}

bool WindowPlaceKeeper::restore() {
    if (!settings_) return false;
    // A key never saved gives an empty array and thus false, which lets the caller choose a place
    // itself.
    const QByteArray kept = settings_->value(key_).toByteArray();
    // restoreGeometry() keeps a window that no screen shows any more on the screen.
    return !kept.isEmpty() && window_->restoreGeometry(kept);
}

void WindowPlaceKeeper::save() {
    if (settings_) settings_->setValue(key_, window_->saveGeometry());
}

// The filter sees the close before the window does, so the place is saved even if the window then
// refuses to close. The event is passed on, not consumed.
bool WindowPlaceKeeper::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && (event->type() == QEvent::Close || event->type() == QEvent::Hide))
        save();
    return QObject::eventFilter(watched, event);
}
