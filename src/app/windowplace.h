#pragma once
#include <QWidget>

// Centres a top-level window on its screen's available area, frame included.
void centreOnScreen(QWidget* window);
