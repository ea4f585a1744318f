#pragma once

// The pictures on the main window's pack buttons, drawn by the generator.

#include "Catalogue.h"

#include <QImage>

// A pack button's picture: 73 x 71 at scale 1, drawn afresh (not scaled up)
// for 2x screens.
QImage Preview(const TPackDesign &pack, int scale);
