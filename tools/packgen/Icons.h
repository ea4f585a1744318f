#pragma once

// The program's icon and the pack files' icons, drawn by the generator.

#include <QImage>

// The program's icon: a heart with a face, on a transparent ground so that it
// sits on a panel of any colour.
QImage Icon(int side);

// A pack file's icon, for file managers: a card with a heart face on a
// transparent ground; a collection is a stack of two cards.
QImage PackTypeIcon(int side, bool collection);
