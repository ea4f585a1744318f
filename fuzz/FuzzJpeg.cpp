// Feeds arbitrary bytes to the help picture's decoder: it must either decode
// or raise EJPEG, and never read or write out of bounds, leak or hang.

#include "JPEGImage.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TJPEGImage picture;
    try {
        picture.LoadFromData(QByteArrayView(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)));
        // A decoded picture is as large as its header said and fully there.
        const QImage &image = picture.Image();
        if (!image.isNull())
            (void)image.pixel(image.width() - 1, image.height() - 1);
    } catch (const EJPEG &) {
    }
    return 0;
}
