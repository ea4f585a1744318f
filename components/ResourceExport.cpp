/*
 * Finds a stored resource, loads it and writes its bytes to a file, in that order, so a resource
 * that is missing or cannot be loaded leaves an existing file untouched. These failures and a
 * refused overwrite leave through Raise as result codes, while stream errors reach the caller as
 * exceptions.
 */
#include "ResourceExport.h"

#include "FileSystem.h"
#include "ModuleResources.h"

#include <utility>

TResourceExport::TResourceExport(QObject *owner, std::shared_ptr<const TResourceModule> module)
    : QObject(owner)
    , module_(module ? std::move(module) : std::make_shared<const TResourceModule>())
{
}

TResourceExport::~TResourceExport() = default;

TExportResult TResourceExport::Raise(const TNotifyEvent &event, TExportResult result)
{
    if (event)
        event(this);
    return result;
}

TExportResult TResourceExport::ExportResource()
{
    const std::optional<QString> handle = module_->FindResource(resourceName_, resourceCategory_);
    if (!handle)
        return Raise(OnResourceNotFound, erResourceNotFound);
    const std::optional<TLoadedResource> resource = module_->LoadResource(*handle);
    if (!resource)
        return Raise(OnLoadResourceError, erLoadResourceError);

    // An existing file with overwriting off is reported as a write error, before anything is
    // deleted.
    if (FileExists(exportFileName_) && !overwrite_)
        return Raise(OnWriteFileError, erWriteFileError);

    DeleteFile(exportFileName_);
    {
        TFileStream file(exportFileName_);
        try {
            file.Write(resource->Bytes());
            // Assigned only once Close returns, so after a failure it still describes the last
            // good export.
            written_ = file.Close();
        } catch (const EWriteError &) {
            // A cut-off pack must never be left for the importing program.
            DeleteFile(exportFileName_);
            throw;
        }
    }
    // The stream's scope has ended here, so the handler runs with the stream already destroyed.
    const auto size = static_cast<std::int32_t>(resource->Bytes().size());
    if (OnSuccess)
        OnSuccess(this, size);
    return erOk;
}
