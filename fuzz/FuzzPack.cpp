// Feeds arbitrary bytes to the importer's pack readers (.cfc and .eip, told
// apart by their first bytes): each input must either read as a pack whose
// every face Qt decodes to the size its header claims, or be refused with
// EPackError; never read or write out of bounds, leak, or take long.

#include "PackReader.h"
#include "PngCheck.h"

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        const TFacePack pack =
            ReadPack(QByteArrayView(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)));
        if (pack.name.isEmpty() || pack.faces.empty())
            std::abort();
        for (const TFace &face : pack.faces) {
            const TPngHeader header = PngHeader(face.png);
            if (face.name.isEmpty() ||
                QImage::fromData(face.png, "png").size() != QSize(int(header.width), int(header.height)))
                std::abort();
        }
    } catch (const EPackError &) {
    }
    return 0;
}
