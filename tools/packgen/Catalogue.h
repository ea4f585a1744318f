#pragma once

// The design of Tessmir's fifteen packs, as data: the generator draws each
// pack from its row.

#include <QColor>
#include <QStringList>

#include <vector>

enum class Motif { Heart, Lovers, Bubble, Blush, Words, Boy, Girl, Whisper, Rose, Bun, Forever, Feeling, Ring, Fierce, Quote };

struct TPackDesign {
    char letter;
    const char *caption;
    Motif motif;
    QColor skin;
    QColor accent;
    QColor backdrop;
    qint64 targetBytes;  // the pack grows face by face until it reaches this size
    QStringList words;   // the faces' names, in turn
};

// The fifteen packs, in the order of the program's buttons.
extern const std::vector<TPackDesign> PackDesigns;
