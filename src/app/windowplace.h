#pragma once
// Where top-level windows go on the screen.
#include <QObject>
#include <QString>
#include <QWidget>

class SettingsStore;

// Centres a top-level window on its screen's available area, frame included.
void centreOnScreen(QWidget* window);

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
