#include "ModuleResources.h"

#include <QDir>
#include <QFileInfo>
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

// The path of the entry name in directory. QDir::filePath would take a name
// such as ":x" for a path of its own.
QString EntryPath(const QDir &directory, const QString &name)
{
    QString path = directory.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path + name;
}

// Whether directory holds an entry of that kind under exactly that name. The
// name is never taken as a path.
bool HasEntry(const QDir &directory, const QString &name, QDir::Filters kind)
{
    if (name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    const QFileInfo entry(EntryPath(directory, name));
    return kind == QDir::Dirs ? entry.isDir() : entry.isFile();
}

// The entry of directory whose name equals name, preferring an exact match
// over one that differs only in case, and among those the first in name
// order. Stored names are mostly upper case, which is tried before the whole
// directory is read.
std::optional<QString> FindEntry(const QDir &directory, const QString &name, QDir::Filters kind)
{
    if (name.isEmpty())
        return std::nullopt;
    if (HasEntry(directory, name, kind))
        return EntryPath(directory, name);
    const QString upper = name.toUpper();
    if (upper != name && upper.compare(name, Qt::CaseInsensitive) == 0 && HasEntry(directory, upper, kind))
        return EntryPath(directory, upper);
    std::optional<QString> found;
    for (const QString &entry : directory.entryList(kind | QDir::Hidden | QDir::NoDotAndDotDot, QDir::NoSort)) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0 && (!found || entry < *found))
            found = entry;
    }
    if (!found)
        return std::nullopt;
    return EntryPath(directory, *found);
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
