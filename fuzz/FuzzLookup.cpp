// Looks arbitrary (type name, name) pairs up among the program's stored
// resources. A name is a name, never a path: whatever the strings hold, the
// lookup finds nothing or a resource of the packs' own tree, and loading
// what it found gives that resource's bytes.

#include "ModuleResources.h"

#include <QCoreApplication>
#include <QResource>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

const TResourceModule &Module()
{
    static const TResourceModule module;
    return module;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The input is the type name and the name, split at the first zero byte.
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const qsizetype split = input.indexOf('\0');
    const QString type = QString::fromUtf8(split < 0 ? input : input.left(split));
    const QString name = split < 0 ? QString() : QString::fromUtf8(input.mid(split + 1));

    const std::optional<QString> handle = Module().FindResource(name, type);
    if (!handle)
        return 0;
    // Found: it lies directly below a type directory of the resource root.
    if (handle->count(QLatin1Char('/')) != 2 || !handle->startsWith(QStringLiteral(":/")))
        std::abort();
    const std::optional<TLoadedResource> loaded = Module().LoadResource(*handle);
    if (!loaded || loaded->Bytes().size() != QResource(*handle).uncompressedSize())
        std::abort();
    return 0;
}
