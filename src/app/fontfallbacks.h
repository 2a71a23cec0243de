#pragma once
// Stand-ins for the Windows faces the window is designed with. Call once, before
// the main window is created.
#include <QFont>
#include <QObject>
#include <QStringList>

void installFontFallbacks();

// The window's own font, used by every control that names no font.
QFont windowFont();

// Of `families`, each one in turn, the faces installed here: a family that is not is taken as
// its stand-ins (installFontFallbacks) that are. Empty when none is installed.
QStringList installedFaces(const QStringList& families);
// While one lives, every control given faces of its own (setupUi sets the .ui file's) gets the
// installed ones by name at once, before any text is laid out in them. What is drawn stays the
// same; asking for a face that is not there costs the font matcher a search through every
// installed font, once per face and script the texts use, before the first paint.
class InstalledFacesOnly : public QObject {
public:
    InstalledFacesOnly();
    ~InstalledFacesOnly() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
