#pragma once
// Where top-level windows go on the screen.
#include <QObject>
#include <QString>
#include <QWidget>

class SettingsStore;

// Centres a top-level window on its screen's available area, frame included.
void centreOnScreen(QWidget* window);

// Keeps a top-level window wholly within its screen's available area, frame included, at any
// scaling: no larger than the area (a window whose content wants more scrolls or squeezes, as
// its layout allows), and moved in where it would stick out. The frame is the desktop's once
// shown, a usual one before.
void fitToScreen(QWidget* window);

class QTabWidget;
// Each page of the tabs scrolls when the window is lower (or narrower) than the page wants:
// a tall form stays usable on a small screen instead of pushing the window off it.
void scrollTabPages(QTabWidget* tabs);

// Keeps a top-level window's place and size in the settings under a key: restore() puts it
// back before its first show, and it is saved each time the window is hidden or closed.
class WindowPlaceKeeper : public QObject {
public:
    WindowPlaceKeeper(QWidget* window, SettingsStore* settings, const QString& key);
    // False when nothing usable was kept (first launch, a damaged entry).
    bool restore();
    void save();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    SettingsStore* settings_;
    QString key_;
};
