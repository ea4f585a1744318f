#include "SmileyImage.h"

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <tuple>
#include <unordered_map>

namespace {

constexpr QByteArrayView PngSignature("\x89PNG\r\n\x1a\n", 8);

QByteArray Png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Quality 0 is zlib's strongest compression; PNG stays lossless.
    image.save(&buffer, "PNG", 0);
    return bytes;
}

// A palette of at most count colours, alpha included (PNG keeps an alpha per
// palette entry): the most used colours at five bits a channel, each the mean
// of the pixels it stands for. Qt's own conversion to a palette keeps one bit
// of alpha, which makes the faces' soft edges ragged.
QList<QRgb> Palette(const QImage &picture, int count)
{
    struct TUse {
        qint64 pixels = 0, red = 0, green = 0, blue = 0, alpha = 0;
    };
    std::unordered_map<quint32, TUse> uses;
    for (int y = 0; y < picture.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb pixel = qAlpha(line[x]) == 0 ? 0 : line[x];
            TUse &use = uses[(pixel >> 3) & 0x1f1f1f1f];
            ++use.pixels;
            use.red += qRed(pixel);
            use.green += qGreen(pixel);
            use.blue += qBlue(pixel);
            use.alpha += qAlpha(pixel);
        }
    }
    std::vector<const TUse *> order;
    for (const auto &[key, use] : uses)
        order.push_back(&use);
    std::sort(order.begin(), order.end(), [](const TUse *a, const TUse *b) {
        return a->pixels != b->pixels ? a->pixels > b->pixels
                                      : std::tie(a->alpha, a->red, a->green, a->blue) <
                                            std::tie(b->alpha, b->red, b->green, b->blue);
    });
    QList<QRgb> palette;
    for (const TUse *use : order) {
        if (palette.size() == count)
            break;
        palette << qRgba(int(use->red / use->pixels), int(use->green / use->pixels), int(use->blue / use->pixels),
                         int(use->alpha / use->pixels));
    }
    return palette;
}

} // namespace

QByteArray FittedPng(const QByteArray &png, qsizetype limit)
{
    QImage picture;
    if (!png.startsWith(PngSignature) || !picture.loadFromData(png, "PNG"))
        return {};
    if (png.size() <= limit)
        return png;
    const QImage colours = picture.convertToFormat(QImage::Format_ARGB32);
    QByteArray fitted;
    for (int count = 256; (fitted.isEmpty() || fitted.size() > limit) && count >= 16; count /= 2)
        fitted = Png(colours.convertToFormat(QImage::Format_Indexed8, Palette(colours, count)));
    return fitted.size() <= limit ? fitted : QByteArray();
}
