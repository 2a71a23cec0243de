#pragma once
// Pictures drawn in code: the three status lamps and the window icon.
#include "controls.h"

#include <QIcon>
#include <QPixmap>

// 16 x 16 lamp picture; the labels holding it stretch it to their size.
QPixmap lampPicture(Lamp lamp);

// The window icon, a CO2 gauge, in sizes 16 to 240 pixels.
QIcon appIcon();
