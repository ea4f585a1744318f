#pragma once

// The help picture the generator draws into resources/, from the instructions
// in help/HelpText.h.

#include <QImage>

// The help window's picture: how to use Tessmir, drawn in the program's look,
// 736 x 599 at scale 1.
QImage HelpPicture(int scale);
