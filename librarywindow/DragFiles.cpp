#include "DragFiles.h"

#include "Application.h"
#include "FaceLibrary.h"
#include "FileError.h"
#include "FileSystem.h"
#include "PrivateFolder.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString Prefix = QStringLiteral("drag-");

// Writes bytes whole to a new file name in folder; false on any failure,
// with nothing left of it.
bool WriteNew(const TFolder &folder, const QByteArray &name, const QByteArray &bytes)
{
    const TDescriptor file(
        ::openat(folder.Descriptor(), name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.Get() < 0)
        return false;
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t now = ::write(file.Get(), bytes.constData() + written, size_t(bytes.size() - written));
        if (now < 0 && errno == EINTR)
            continue;
        if (now <= 0) {
            ::unlinkat(folder.Descriptor(), name.constData(), 0);
            return false;
        }
        written += now;
    }
    return true;
}

} // namespace

TDragFiles::TDragFiles(QString dataFolder)
    : dataFolder_(std::move(dataFolder))
{
}

TDragFiles::~TDragFiles()
{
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
            RemoveDeadFolders(data, dead);
            folder_ = std::make_unique<TFolder>(TFolder::MakeUnique(dataFolder_, Prefix));
            TApplication::CleanUpAtEnd(this, [folder = folder_.get()] { folder->Remove(); });
        }
    } catch (const EFileError &) {
        return {};
    }
    // Written under a name of its own, then renamed over the last one.
    const QByteArray name = QFile::encodeName(fileName);
    const QByteArray fresh = name + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 16) + ".new";
    if (!WriteNew(*folder_, fresh, png))
        return {};
    if (::renameat(folder_->Descriptor(), fresh.constData(), folder_->Descriptor(), name.constData()) != 0) {
        ::unlinkat(folder_->Descriptor(), fresh.constData(), 0);
        return {};
    }
    return folder_->FilePath(fileName);
}
