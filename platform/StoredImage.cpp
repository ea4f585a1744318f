/*
 * Packs a 32-bit image into a 16-byte header followed by its rows, and turns such bytes, given
 * directly or as a Qt resource, back into a QImage. Where the pixels are aligned, reading copies
 * none: the image points into the stored bytes, which must outlive it. Input that fails a check
 * gives an empty result.
 */
#include "StoredImage.h"

#include <QResource>

#include <cstring>

namespace {

constexpr char Magic[4] = {'Q', 'I', 'M', 'G'};

struct THeader {
    char magic[4];
    quint32 width;
    quint32 height;
    quint32 format;
};
static_assert(sizeof(THeader) == 16);

} // namespace

QByteArray StoredForm(const QImage &image)
{
    if (image.isNull() || image.depth() != 32)
        return {};
    THeader header{};
    std::memcpy(header.magic, Magic, sizeof Magic);
    header.width = quint32(image.width());
    header.height = quint32(image.height());
    header.format = quint32(image.format());
    QByteArray stored(reinterpret_cast<const char *>(&header), sizeof header);
    // Rows are written without any padding between them: 2 by 3 pixels give 16 + 24 = 40 bytes.
    for (int y = 0; y < image.height(); ++y)
        stored.append(reinterpret_cast<const char *>(image.constScanLine(y)), qsizetype(image.width()) * 4);
    return stored;
}

QImage FromStoredForm(QByteArrayView stored)
{
    THeader header{};
    if (stored.size() < qsizetype(sizeof header))
        return {};
    std::memcpy(&header, stored.data(), sizeof header);
    const qsizetype size = stored.size() - qsizetype(sizeof header);
    // Capping the width keeps the product in range: 4096 times the largest 32-bit height times 4
    // stays below 2^46.
    if (std::memcmp(header.magic, Magic, sizeof Magic) != 0 || header.width == 0 || header.width > 4096 ||
        header.format >= QImage::NImageFormats || qsizetype(header.width) * header.height * 4 != size)
        return {};
    const QImage::Format format = QImage::Format(header.format);
    if (QImage::toPixelFormat(format).bitsPerPixel() != 32)
        return {};
    const auto *pixels = reinterpret_cast<const uchar *>(stored.data()) + sizeof header;
    const QImage shared(pixels, int(header.width), int(header.height), qsizetype(header.width) * 4, format);
    // Qt reads pixels as 32-bit words: bytes that are not aligned for them
    // are copied once.
    return reinterpret_cast<quintptr>(pixels) % alignof(quint32) == 0 ? shared : shared.copy();
}

QImage StoredImage(const QString &resourcePath)
{
    const QResource stored(resourcePath);
    // A compressed resource's data() gives the compressed bytes, which cannot serve as pixels in
    // place.
    if (!stored.isValid() || stored.compressionAlgorithm() != QResource::NoCompression)
        return {};
    return FromStoredForm(QByteArrayView(reinterpret_cast<const char *>(stored.data()), stored.size()));
}
