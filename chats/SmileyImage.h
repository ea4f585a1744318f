#pragma once

// Making a face small enough for a chat program that limits a smiley's bytes,
// as Pidgin's custom smileys do.

#include <QByteArray>

// png, or a smaller PNG of the same picture at the same size on screen,
// holding at most limit bytes: a 256-colour palette where the picture has
// more colours than that, fewer colours where even that is too large. Empty
// when png is not a picture or no palette brings it within limit.
QByteArray FittedPng(const QByteArray &png, qsizetype limit);
