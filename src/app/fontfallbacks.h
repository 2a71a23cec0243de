#pragma once
// Stand-ins for the Windows faces the window is designed with. Call once, before
// the main window is created.
#include <QFont>

void installFontFallbacks();

// The window's own font, used by every control that names no font.
QFont windowFont();
