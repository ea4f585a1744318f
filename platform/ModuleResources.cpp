#include "ModuleResources.h"

#include <QDir>
#include <QResource>

#include <utility>

TLoadedResource::TLoadedResource(QByteArrayView mapped)
    : bytes_(mapped)
{
}

TLoadedResource::TLoadedResource(QByteArray unpacked)
    : unpacked_(std::move(unpacked))
    , bytes_(unpacked_)
{
}

TResourceModule::TResourceModule(QString root)
    : root_(std::move(root))
{
}

namespace {

// The entry of directory whose name equals name, preferring an exact match
// over one that differs only in case.
std::optional<QString> FindEntry(const QDir &directory, const QString &name, QDir::Filters kind)
{
    if (name.isEmpty())
        return std::nullopt;
    std::optional<QString> found;
    for (const QString &entry : directory.entryList(kind | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (entry == name)
            return directory.filePath(entry);
        if (!found && entry.compare(name, Qt::CaseInsensitive) == 0)
            found = directory.filePath(entry);
    }
    return found;
}

} // namespace

std::optional<QString> TResourceModule::FindResource(const QString &name, const QString &type) const
{
    const std::optional<QString> typeDirectory = FindEntry(QDir(root_), type, QDir::Dirs);
    if (!typeDirectory)
        return std::nullopt;
    return FindEntry(QDir(*typeDirectory), name, QDir::Files);
}

std::optional<TLoadedResource> TResourceModule::LoadResource(const QString &handle) const
{
    const QResource resource(handle);
    if (!resource.isValid())
        return std::nullopt;
    if (resource.compressionAlgorithm() == QResource::NoCompression) {
        return TLoadedResource(
            QByteArrayView(reinterpret_cast<const char *>(resource.data()), resource.size()));
    }
    QByteArray unpacked = resource.uncompressedData();
    if (unpacked.size() != resource.uncompressedSize())
        return std::nullopt;
    return TLoadedResource(std::move(unpacked));
}
