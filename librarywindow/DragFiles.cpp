/*
 * Makes this run's drag folder at the first Write and puts each picture into it, giving back an
 * empty path when there is no data folder or when making the folder or writing the file fails.
 */
#include "DragFiles.h"

#include "Application.h"
#include "FaceLibrary.h"
#include "FileError.h"
#include "LibraryFiles.h"
#include "PrivateFolder.h"

#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>

TDragFiles::TDragFiles(QString dataFolder)
    : dataFolder_(std::move(dataFolder))
{
}

TDragFiles::~TDragFiles()
{
    // Withdrawn first, since the callback holds a bare pointer to the folder that this object is
    // about to free.
    TApplication::CleanUpAtEnd(this, nullptr);
    if (folder_)
        folder_->Remove();
}

QString TDragFiles::Write(const QString &fileName, const QByteArray &png)
{
    if (dataFolder_.isEmpty())
        return {};
    try {
        if (!folder_) {
            ::mkdir(QFile::encodeName(dataFolder_).constData(), 0700);
            const TFolder data = TFolder::Open(dataFolder_, TFolder::Private::NotRequired);
            static const QRegularExpression dead(QStringLiteral("^drag-[A-Za-z0-9]{6}$"));
            // Done before this run makes its own folder, so the sweep cannot meet it.
            RemoveDeadFolders(data, dead);
            folder_ = std::make_unique<TFolder>(TFolder::MakeUnique(dataFolder_, QStringLiteral("drag-")));
            TApplication::CleanUpAtEnd(this, [folder = folder_.get()] { folder->Remove(); });
        }
    } catch (const EFileError &) {
        return {};
    }
    // Written beside, then renamed over the last one.
    if (!WriteAtomically(folder_->FilePath(fileName), png).isEmpty())
        return {};
    return folder_->FilePath(fileName);
}
