/*
 * Creates, writes and removes files through POSIX calls, and remembers which files this process
 * has claimed as its own. A TFileStream opens in its constructor, takes data through Write and
 * Sync, and gives the file's identity from Close. ClaimFile records an identity with its folder
 * and name, and DeleteOwnFile later hands name and identity back to that folder for removal.
 */
#include "FileSystem.h"

#include <QFile>

#include <cerrno>
#include <map>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool FileExists(const QString &path)
{
    struct stat status;
    // lstat looks at a symbolic link itself, so a dangling link still counts as existing.
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && !S_ISDIR(status.st_mode);
}

bool DeleteFile(const QString &path)
{
    return ::unlink(QFile::encodeName(path).constData()) == 0;
}

namespace {

struct TOwnFile {
    std::shared_ptr<const TFolder> folder;
    QString name;
    TFileIdentity identity;
};

// A namespace-level object, made before main: it outlives the handlers that
// run at exit and use it.
std::map<QString, TOwnFile> ownFiles;

} // namespace

void ClaimFile(const std::shared_ptr<const TFolder> &folder, const QString &name, const TFileIdentity &identity)
{
    ownFiles[folder->FilePath(name)] = {folder, name, identity};
}

bool DeleteOwnFile(const QString &path)
{
    const auto own = ownFiles.find(path);
    if (own == ownFiles.end())
        return false;
    const TOwnFile file = own->second;
    // Forgotten before the removal is tried, whatever its result, so the loop in DeleteOwnFiles
    // ends even when a file cannot be removed.
    ownFiles.erase(own);
    return file.folder->RemoveEntry(file.name, file.identity);
}

void DeleteOwnFiles()
{
    while (!ownFiles.empty()) {
        // A copy: deleting forgets the entry the name lives in.
        const QString path = ownFiles.begin()->first;
        DeleteOwnFile(path);
    }
}

TFileStream::TFileStream(const QString &path, TFileAccess access)
    : path_(path)
{
    const bool shared = access == TFileAccess::Shared;
    // With O_EXCL a shared file must be new, else EEXIST; other files are emptied if present.
    // O_NOFOLLOW refuses a link as the last part of the path.
    descriptor_ = ::open(QFile::encodeName(path).constData(),
                         O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (shared ? O_EXCL : O_TRUNC), shared ? 0666 : 0600);
    if (descriptor_ < 0)
        throw EFCreateError(path, errno);
}

TDescriptor::~TDescriptor()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

TFileStream::~TFileStream()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

void TFileStream::Write(QByteArrayView data)
{
    const char *next = data.data();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(descriptor_, next, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        // A write of zero bytes sets no errno, so ENOSPC stands in for it. Short writes go round
        // again: 6 of 10 bytes written leaves 4.
        if (written <= 0)
            throw EWriteError(path_, written < 0 ? errno : ENOSPC);
        next += written;
        left -= written;
    }
}

void TFileStream::Sync()
{
    while (::fdatasync(descriptor_) != 0) {
        if (errno != EINTR)
            throw EWriteError(path_, errno);
    }
}

TFileIdentity TFileStream::Close()
{
    const int descriptor = descriptor_;
    // Cleared before anything can throw, so the destructor does not close the same number twice.
    descriptor_ = -1;
    struct stat status;
    // The identity needs an open descriptor; a failure is held back until the close is done.
    const int seen = ::fstat(descriptor, &status) == 0 ? 0 : errno;
    if (::close(descriptor) != 0 && errno != EINTR)
        throw EWriteError(path_, errno);
    if (seen != 0)
        throw EWriteError(path_, seen);
    return TFileIdentity::Of(status);
}
