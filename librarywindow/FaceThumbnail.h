#pragma once

// The pictures of faces in the library window, decoded fast enough for every
// frame and kept once made.

#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <optional>
#include <vector>

// A face's picture as the library shows it: its saved PNG (never through a
// link, at most LibraryLimits::FaceBytes) fitted into a square of side,
// keeping its shape and never enlarged; a null image when the file cannot
// be read or decoded, or when its header claims more than ThumbnailReadSize
// allows, which is then never decoded at all.
//
// A face drawn on screen is decoded as it comes into view (on the grid's
// threads, TThumbnailQueue), so a screenful of faces waits for this: the
// usual faces (8-bit RGBA, RGB or grey, without interlace or transparency
// chunks) are checked completely and inflated with libdeflate, unfiltered
// here and scaled once, in a third of the work of Qt's scaled reading;
// every other picture is left to Qt's reader.
QImage FaceThumbnail(const QString &file, int side);
// The same for a face's PNG bytes.
QImage FaceThumbnail(const QByteArray &png, int side);

// The size a picture whose header says stored is decoded at for a square of
// side: fitted, keeping its shape, never enlarged. None when stored is not a
// size, or is wider or taller than LibraryLimits::FaceSide, the most a face
// may be to be copied: Qt's PNG reader inflates every row of a picture
// however small it is asked for, so that an 8000 x 8000 face costs over half
// a second to show as a 64-pixel square. 4096 x 4096 (16 Mpx) takes a sixth
// of a second, off the window's thread, through Qt's scaled reading, which
// keeps a row at a time and never the whole picture.
std::optional<QSize> ThumbnailReadSize(QSize stored, int side);

// What a face shows where its picture is not there (yet): still being
// decoded, too big to be decoded, or broken. A pale frame of side x side,
// the size of the largest thumbnail, so that the grid's layout does not move
// when the picture comes.
QPixmap FacePlaceholder(int side);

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

// Decodes a face's file for a square of side; FaceThumbnail, but where a
// test stands in for it.
using TThumbnailDecoder = std::function<QImage(const QString &file, int side)>;

// The thumbnails of a view of faces, decoded on threads of their own: the
// window's thread takes what is made already (Qt's pixmap cache, or decoded
// ahead by PrepareFaceThumbnails) and never waits for a picture, so that a
// pack of huge or slow faces leaves the window answering at once. What was
// asked is decoded in the order asked, which is the order the view paints.
class TThumbnailQueue : public QObject {
    Q_OBJECT

public:
    explicit TThumbnailQueue(TThumbnailDecoder decoder = {}, QObject *parent = nullptr);
    // Drops what has not started and waits for what has (each face is
    // bounded by ThumbnailReadSize), so that nothing runs past the window.
    ~TThumbnailQueue() override;
    TThumbnailQueue(const TThumbnailQueue &) = delete;
    TThumbnailQueue &operator=(const TThumbnailQueue &) = delete;

    // An empty decoder is FaceThumbnail. For faces asked from now on.
    void SetDecoder(TThumbnailDecoder decoder);
    // The face's thumbnail when it is made (a null pixmap for a face that
    // has none); otherwise none, and the face is decoded on a thread of the
    // queue's: Decoded follows, on this object's thread, once it is in the
    // cache.
    std::optional<QPixmap> Thumbnail(const QString &file, int side);
    // The faces asked so far are no longer wanted (the view changed): those
    // not started are never decoded.
    void Cancel();

signals:
    void Decoded(const QString &file, int side);

private:
    void Arrived(const QString &key, const QString &file, int side, const QImage &picture);

    TThumbnailDecoder decoder_;
    QThreadPool pool_;
    // Asked and not yet arrived, by their cache keys.
    QSet<QString> waiting_;
};
