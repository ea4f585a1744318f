#pragma once

// The component that writes one of the program's stored resources into a file:
// how the main window installs a pack.

#include "PrivateFolder.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class TResourceModule;

// What ExportResource did. There is no code 3.
enum TExportResult : std::int32_t {
    erOk = 0,
    erResourceNotFound = 1,
    erLoadResourceError = 2,
    erWriteFileError = 4,
};

using TNotifyEvent = std::function<void(QObject *sender)>;
using TOnSuccessExportFile = std::function<void(QObject *sender, std::int32_t bytesWritten)>;

// Copies one of the program's stored resources, chosen by type name and name,
// byte for byte into a file. Setting a property only stores it; the work is
// done by ExportResource, which returns a result code and raises at most the
// one event that belongs to it, when that event has a handler.
class TResourceExport : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString ResourceName READ ResourceName WRITE SetResourceName)
    Q_PROPERTY(QString ResourceCategory READ ResourceCategory WRITE SetResourceCategory)
    Q_PROPERTY(QString ExportFileName READ ExportFileName WRITE SetExportFileName)
    Q_PROPERTY(bool Overwrite READ Overwrite WRITE SetOverwrite)

public:
    // The exporter reads the program's own resources unless given a module.
    explicit TResourceExport(QObject *owner = nullptr,
                             std::shared_ptr<const TResourceModule> module = nullptr);
    ~TResourceExport() override;

    QString ResourceName() const { return resourceName_; }
    void SetResourceName(const QString &value) { resourceName_ = value; }
    QString ResourceCategory() const { return resourceCategory_; }
    void SetResourceCategory(const QString &value) { resourceCategory_ = value; }
    QString ExportFileName() const { return exportFileName_; }
    void SetExportFileName(const QString &value) { exportFileName_ = value; }
    bool Overwrite() const { return overwrite_; }
    void SetOverwrite(bool value) { overwrite_ = value; }

    TNotifyEvent OnResourceNotFound;
    TNotifyEvent OnLoadResourceError;
    TNotifyEvent OnWriteFileError;
    TOnSuccessExportFile OnSuccess;

    // Writes the resource to ExportFileName. The old file there is deleted
    // first and the new one written in place, never through a temporary name.
    // Throws EFCreateError when the file cannot be created, and EWriteError
    // (after removing what was written) when it cannot be written in full.
    TExportResult ExportResource();
    // The file the last successful export wrote, as the exporter's own
    // descriptor saw it before closing it.
    const TFileIdentity &Written() const { return written_; }

private:
    TExportResult Raise(const TNotifyEvent &event, TExportResult result);

    QString resourceName_;
    QString resourceCategory_;
    QString exportFileName_;
    bool overwrite_ = false;
    TFileIdentity written_;
    std::shared_ptr<const TResourceModule> module_;
};
