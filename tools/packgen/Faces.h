#pragma once

// Drawing a pack's faces, for the generator's pack files and previews.

#include "Catalogue.h"

#include <QByteArray>
#include <QPainter>

#include <vector>

// One face of a pack: its motif, one of eight expressions and a word.
void DrawFace(QPainter &p, const TPackDesign &pack, int index, qreal side);

struct TDrawnFace {
    QByteArray key;      // 32 upper-case hex digits: the MD5 of the image
    QByteArray shortcut; // what the user types in the chat client, UTF-8
    QByteArray name;     // UTF-8
    QByteArray image;    // PNG
};

// A pack's faces, drawn side pixels square, until the pack holds budget bytes.
std::vector<TDrawnFace> DrawFaces(const TPackDesign &pack, int side, qint64 budget);
