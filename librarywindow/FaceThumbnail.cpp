#include "FaceThumbnail.h"

#include "LibraryFiles.h"
#include "LibraryModel.h"
#include "PngCheck.h"

#include <QBuffer>
#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QPixmapCache>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Bigger pictures are read by Qt row by row, scaled as they come, so that a
// huge face never needs its whole picture in memory at once.
constexpr qint64 DecodedPixels = 1024 * 1024;

int Paeth(int left, int up, int upLeft)
{
    const int toLeft = std::abs(up - upLeft);
    const int toUp = std::abs(left - upLeft);
    const int toUpLeft = std::abs(left + up - 2 * upLeft);
    if (toLeft <= toUp && toLeft <= toUpLeft)
        return left;
    return toUp <= toUpLeft ? up : upLeft;
}

#if defined(__SSE2__)
// Four-byte pixels, one at a time in a register's 16-bit lanes, as libpng
// does it: the bytes of a pixel are independent, so that a pixel costs
// about what a byte costs otherwise.
__m128i Load4(const uchar *at)
{
    int bytes;
    std::memcpy(&bytes, at, 4);
    return _mm_cvtsi32_si128(bytes);
}

void Store4(uchar *at, __m128i pixel)
{
    const int bytes = _mm_cvtsi128_si32(pixel);
    std::memcpy(at, &bytes, 4);
}

__m128i Absolute(__m128i value)
{
    const __m128i negative = _mm_cmplt_epi16(value, _mm_setzero_si128());
    return _mm_sub_epi16(_mm_xor_si128(value, negative), negative);
}

__m128i Choose(__m128i condition, __m128i then, __m128i otherwise)
{
    return _mm_or_si128(_mm_and_si128(condition, then), _mm_andnot_si128(condition, otherwise));
}

// Sub, average and Paeth on a row of four-byte pixels; false for any other
// filter, which the plain loops handle as fast.
bool Unfilter4(quint8 filter, const uchar *filtered, uchar *row, const uchar *above, qsizetype bytes)
{
    const __m128i zero = _mm_setzero_si128();
    switch (filter) {
    case 1: {
        __m128i left = zero;
        for (qsizetype i = 0; i < bytes; i += 4) {
            left = _mm_add_epi8(left, Load4(filtered + i));
            Store4(row + i, left);
        }
        return true;
    }
    case 3: {
        __m128i left = zero;
        const __m128i one = _mm_set1_epi8(1);
        for (qsizetype i = 0; i < bytes; i += 4) {
            const __m128i up = Load4(above + i);
            // _mm_avg_epu8 rounds up; PNG's average rounds down.
            const __m128i average =
                _mm_sub_epi8(_mm_avg_epu8(left, up), _mm_and_si128(_mm_xor_si128(left, up), one));
            left = _mm_add_epi8(Load4(filtered + i), average);
            Store4(row + i, left);
        }
        return true;
    }
    case 4: {
        __m128i left = zero, up = zero, upLeft = zero;
        for (qsizetype i = 0; i < bytes; i += 4) {
            upLeft = up;
            up = _mm_unpacklo_epi8(Load4(above + i), zero);
            const __m128i toLeft = Absolute(_mm_sub_epi16(up, upLeft));
            const __m128i toUp = Absolute(_mm_sub_epi16(left, upLeft));
            const __m128i toUpLeft =
                Absolute(_mm_add_epi16(_mm_sub_epi16(up, upLeft), _mm_sub_epi16(left, upLeft)));
            const __m128i smallest = _mm_min_epi16(toUpLeft, _mm_min_epi16(toLeft, toUp));
            const __m128i nearest = Choose(_mm_cmpeq_epi16(smallest, toLeft), left,
                                           Choose(_mm_cmpeq_epi16(smallest, toUp), up, upLeft));
            // Bytewise, so that the sum wraps as PNG's does; the high halves stay zero.
            left = _mm_add_epi8(_mm_unpacklo_epi8(Load4(filtered + i), zero), nearest);
            Store4(row + i, _mm_packus_epi16(left, left));
        }
        return true;
    }
    default:
        return false;
    }
}
#endif

// Undoes one row's filter into row, given the row above (zeros for the
// first). The checker has made sure that filter is one PNG has. The first
// pixel has nothing to its left; the rest of the row runs without a test.
template <int PixelBytes>
void Unfilter(quint8 filter, const uchar *filtered, uchar *row, const uchar *above, qsizetype bytes)
{
#if defined(__SSE2__)
    if constexpr (PixelBytes == 4) {
        if (Unfilter4(filter, filtered, row, above, bytes))
            return;
    }
#endif
    switch (filter) {
    case 0:
        std::memcpy(row, filtered, size_t(bytes));
        break;
    case 1:
        std::memcpy(row, filtered, PixelBytes);
        for (qsizetype i = PixelBytes; i < bytes; ++i)
            row[i] = uchar(filtered[i] + row[i - PixelBytes]);
        break;
    case 2:
        for (qsizetype i = 0; i < bytes; ++i)
            row[i] = uchar(filtered[i] + above[i]);
        break;
    case 3:
        for (qsizetype i = 0; i < PixelBytes; ++i)
            row[i] = uchar(filtered[i] + (above[i] >> 1));
        for (qsizetype i = PixelBytes; i < bytes; ++i)
            row[i] = uchar(filtered[i] + ((row[i - PixelBytes] + above[i]) >> 1));
        break;
    default:
        for (qsizetype i = 0; i < PixelBytes; ++i)
            row[i] = uchar(filtered[i] + above[i]);
        for (qsizetype i = PixelBytes; i < bytes; ++i)
            row[i] = uchar(filtered[i] + Paeth(row[i - PixelBytes], above[i], above[i - PixelBytes]));
        break;
    }
}

// The pictures decoded here, by their IHDR colour type.
struct TLayout {
    quint8 colour;
    int channels;
    QImage::Format format;
    decltype(&Unfilter<1>) unfilter;
};
constexpr TLayout Layouts[] = {
    {0, 1, QImage::Format_Grayscale8, &Unfilter<1>},
    {2, 3, QImage::Format_RGB888, &Unfilter<3>},
    {6, 4, QImage::Format_RGBA8888, &Unfilter<4>},
};

// The picture of a sound PNG of one of the Layouts; null for any other.
QImage Decoded(QByteArrayView png)
{
    TPngHeader header;
    try {
        header = PngHeader(png);
    } catch (const EPngError &) {
        return {};
    }
    const auto layout = std::find_if(std::begin(Layouts), std::end(Layouts),
                                     [&](const TLayout &candidate) { return candidate.colour == header.colour; });
    // A tRNS chunk, which comes before the image data, makes a colour
    // transparent; Qt's reader knows how. Its name among the bytes is enough
    // to leave the picture to it: a false alarm costs only time.
    const qsizetype imageData = png.indexOf(QByteArrayView("IDAT"));
    if (layout == std::end(Layouts) || header.depth != 8 || header.interlaced ||
        qint64(header.width) * header.height > DecodedPixels ||
        png.first(imageData < 0 ? png.size() : imageData).indexOf(QByteArrayView("tRNS")) >= 0)
        return {};
    TPngChecker checker;
    try {
        checker.Check(png);
    } catch (const EPngError &) {
        return {};
    }
    QImage picture(int(header.width), int(header.height), layout->format);
    if (picture.isNull())
        return {};
    const qsizetype rowBytes = qsizetype(header.width) * layout->channels;
    const std::vector<uchar> zeros(size_t(rowBytes), 0);
    const uchar *filtered = reinterpret_cast<const uchar *>(checker.Inflated().data());
    for (int y = 0; y < picture.height(); ++y, filtered += 1 + rowBytes) {
        const uchar *above = y == 0 ? zeros.data() : picture.constScanLine(y - 1);
        layout->unfilter(filtered[0], filtered + 1, picture.scanLine(y), above, rowBytes);
    }
    return picture;
}

} // namespace

QImage FaceThumbnail(const QByteArray &png, int side)
{
    QImage picture = Decoded(png);
    if (!picture.isNull()) {
        // Within a megapixel, but a face of 4097 x 1 is no more shown than
        // copied.
        const std::optional<QSize> size = ThumbnailReadSize(picture.size(), side);
        if (!size)
            return {};
        if (*size == picture.size())
            return picture;
        return picture.scaled(*size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    QBuffer buffer;
    buffer.setData(png);
    QImageReader reader(&buffer, "png");
    // The header alone, before a row is inflated.
    const QSize stored = reader.size();
    const std::optional<QSize> size = ThumbnailReadSize(stored, side);
    if (!size)
        return {};
    if (*size != stored)
        reader.setScaledSize(*size);
    return reader.read();
}

std::optional<QSize> ThumbnailReadSize(QSize stored, int side)
{
    if (stored.isEmpty() || stored.width() > LibraryLimits::FaceSide || stored.height() > LibraryLimits::FaceSide)
        return std::nullopt;
    if (stored.width() <= side && stored.height() <= side)
        return stored;
    // A face of one pixel's width, fitted, would have none.
    return stored.scaled(side, side, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

QImage FaceThumbnail(const QString &file, int side)
{
    const TReadFile read = ReadBoundedFile(file, LibraryLimits::FaceBytes);
    return read.read ? FaceThumbnail(read.bytes, side) : QImage();
}

namespace {

QString CacheKey(const QString &file, int side)
{
    return QStringLiteral("face:%1:%2").arg(side).arg(file);
}

std::mutex preparedMutex;
QHash<QString, QImage> prepared;

} // namespace

void PrepareFaceThumbnails(const std::vector<TThumbnailToCome> &faces)
{
    // One by one, in the order given: the window may want the first while
    // the last are still being made.
    for (const TThumbnailToCome &face : faces) {
        const QImage made = face.png.isNull() ? FaceThumbnail(face.file, face.side) : FaceThumbnail(face.png, face.side);
        const std::lock_guard<std::mutex> lock(preparedMutex);
        prepared.insert(CacheKey(face.file, face.side), made);
    }
}

namespace {

// The face's thumbnail from the cache, or from what was decoded ahead, which
// then goes into the cache; none when neither has it.
std::optional<QPixmap> MadeThumbnail(const QString &key)
{
    QPixmap thumbnail;
    if (QPixmapCache::find(key, &thumbnail))
        return thumbnail;
    QImage picture;
    {
        const std::lock_guard<std::mutex> lock(preparedMutex);
        const auto found = prepared.find(key);
        if (found == prepared.end())
            return std::nullopt;
        picture = *found;
        prepared.erase(found);
    }
    thumbnail = QPixmap::fromImage(picture);
    QPixmapCache::insert(key, thumbnail);
    return thumbnail;
}

} // namespace

QPixmap CachedFaceThumbnail(const QString &file, int side)
{
    const QString key = CacheKey(file, side);
    if (const std::optional<QPixmap> made = MadeThumbnail(key))
        return *made;
    const QPixmap thumbnail = QPixmap::fromImage(FaceThumbnail(file, side));
    QPixmapCache::insert(key, thumbnail);
    return thumbnail;
}

QPixmap FacePlaceholder(int side)
{
    const QString key = QStringLiteral("face-placeholder:%1").arg(side);
    QPixmap placeholder;
    if (QPixmapCache::find(key, &placeholder))
        return placeholder;
    placeholder = QPixmap(side, side);
    placeholder.fill(Qt::transparent);
    {
        QPainter painter(&placeholder);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(128, 128, 128, 96), 1));
        painter.setBrush(QColor(128, 128, 128, 24));
        const qreal inset = side / 8.0;
        painter.drawRoundedRect(QRectF(inset, inset, side - 2 * inset, side - 2 * inset), side / 10.0, side / 10.0);
    }
    QPixmapCache::insert(key, placeholder);
    return placeholder;
}

TThumbnailQueue::TThumbnailQueue(TThumbnailDecoder decoder, QObject *parent)
    : QObject(parent)
{
    SetDecoder(std::move(decoder));
    // Two faces at a time: a screenful arrives within a few frames, and the
    // pinyin and the faces decoded ahead keep cores of their own.
    pool_.setMaxThreadCount(2);
}

TThumbnailQueue::~TThumbnailQueue()
{
    pool_.clear();
    pool_.waitForDone();
}

void TThumbnailQueue::SetDecoder(TThumbnailDecoder decoder)
{
    decoder_ = decoder ? std::move(decoder) : [](const QString &file, int side) { return FaceThumbnail(file, side); };
}

std::optional<QPixmap> TThumbnailQueue::Thumbnail(const QString &file, int side)
{
    const QString key = CacheKey(file, side);
    if (std::optional<QPixmap> made = MadeThumbnail(key))
        return made;
    if (!waiting_.contains(key)) {
        waiting_.insert(key);
        // Posted back as an event: the queue waits for its threads before
        // it goes, and the event goes with it.
        pool_.start([this, decoder = decoder_, key, file, side] {
            const QImage picture = decoder(file, side);
            QMetaObject::invokeMethod(
                this, [this, key, file, side, picture] { Arrived(key, file, side, picture); }, Qt::QueuedConnection);
        });
    }
    return std::nullopt;
}

void TThumbnailQueue::Cancel()
{
    pool_.clear();
    // Those running arrive all the same, into the cache; the rest are asked
    // again if a later view wants them.
    waiting_.clear();
}

void TThumbnailQueue::Arrived(const QString &key, const QString &file, int side, const QImage &picture)
{
    waiting_.remove(key);
    QPixmapCache::insert(key, QPixmap::fromImage(picture));
    emit Decoded(file, side);
}
