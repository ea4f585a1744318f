#pragma once

// The pictures of faces in the library window, decoded fast enough for every
// frame and kept once made.

#include <QImage>
#include <QPixmap>
#include <QString>

#include <vector>

// A face's picture as the library shows it: its saved PNG (never through a
// link, at most LibraryLimits::FaceBytes) fitted into a square of side,
// keeping its shape and never enlarged; a null image when the file cannot
// be read or decoded.
//
// A face drawn on screen is decoded as it comes into view, so this is on the
// way to every frame: the usual faces (8-bit RGBA, RGB or grey, without
// interlace or transparency chunks) are checked completely and inflated with
// libdeflate, unfiltered here and scaled once, in a third of the work of
// Qt's scaled reading; every other picture is left to Qt's reader.
QImage FaceThumbnail(const QString &file, int side);
// The same for a face's PNG bytes.
QImage FaceThumbnail(const QByteArray &png, int side);

// A face the window is about to show, and its PNG as it was just saved
// (none: the file is read).
struct TThumbnailToCome {
    QString file;
    QByteArray png;
    int side;
};

// Decodes the faces ahead of their showing, on any thread once the
// application object exists (scaling paints): a window that draws them while
// this runs elsewhere finds those already made, each once.
void PrepareFaceThumbnails(const std::vector<TThumbnailToCome> &faces);

// The same as a pixmap, kept in Qt's pixmap cache: a face scrolled back into
// view, or a pack's first face shown again, is not decoded again.
QPixmap CachedFaceThumbnail(const QString &file, int side);
