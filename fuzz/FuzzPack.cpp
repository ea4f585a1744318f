// Feeds arbitrary bytes to the importer's pack readers (.cfc and .eip, told
// apart by their first bytes): each input must either read as a pack whose
// every face decoded, or be refused with EPackError; never read or write out
// of bounds, leak, or take long.

#include "PackReader.h"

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
        for (const TFace &face : pack.faces)
            if (face.picture.isNull() || face.name.isEmpty())
                std::abort();
    } catch (const EPackError &) {
    }
    return 0;
}
