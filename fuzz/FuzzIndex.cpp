// Feeds arbitrary bytes to the face library's reader of a pack's index: each
// input must be refused as damaged, or read as an index within its limits
// whose every face names a plain PNG file once, and that writes back to the
// same index; never read or write out of bounds, leak, or take long.

#include "PackIndex.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const TReadIndex read =
        ParsePackIndex(QByteArrayView(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)));
    if (read.state == TIndexState::Damaged)
        return 0;
    if (read.state != TIndexState::Sound || read.index.name.trimmed().isEmpty() ||
        qsizetype(read.index.faces.size()) > IndexLimits::Faces)
        std::abort();
    std::set<QString> files;
    for (const TIndexedFace &face : read.index.faces) {
        if (!IsFaceFileName(face.file) || !files.insert(face.file).second ||
            face.name.size() > IndexLimits::TextLength || face.shortcut.size() > IndexLimits::TextLength)
            std::abort();
    }
    const TReadIndex again = ParsePackIndex(PackIndexBytes(read.index));
    if (again.state != TIndexState::Sound || !(again.index == read.index))
        std::abort();
    return 0;
}
