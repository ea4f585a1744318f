#include "FileSystem.h"

#include <QFile>

#include <cerrno>
#include <map>
#include <optional>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString ErrorReason(int error)
{
    switch (error) {
    case ENOSPC:
        return QStringLiteral("磁盘空间不足");
    case EDQUOT:
        return QStringLiteral("超出了磁盘配额");
    case EACCES:
    case EPERM:
        return QStringLiteral("没有写入权限");
    case EROFS:
        return QStringLiteral("磁盘是只读的");
    case EISDIR:
        return QStringLiteral("目标位置是一个文件夹");
    case EFBIG:
        return QStringLiteral("文件太大");
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("文件夹不存在");
    case ELOOP:
        return QStringLiteral("目标位置是一个符号链接");
    case ENAMETOOLONG:
        return QStringLiteral("文件名太长");
    case EEXIST:
        return QStringLiteral("文件已经存在");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("打开的文件太多");
    case EIO:
        return QStringLiteral("读写磁盘时出错");
    default:
        return QStringLiteral("系统错误 %1（%2）").arg(error).arg(QString::fromLocal8Bit(std::strerror(error)));
    }
}

EFileError::EFileError(const QString &message, int error)
    : std::runtime_error(message.toStdString())
    , error_(error)
{
}

EFCreateError::EFCreateError(const QString &path, int error)
    : EFileError(QStringLiteral("Cannot create file %1").arg(path), error)
{
}

EWriteError::EWriteError(const QString &path, int error)
    : EFileError(QStringLiteral("Cannot write file %1").arg(path), error)
{
}

bool FileExists(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && !S_ISDIR(status.st_mode);
}

bool DeleteFile(const QString &path)
{
    return ::unlink(QFile::encodeName(path).constData()) == 0;
}

namespace {

// What tells one file from another under the same name. A file removed and
// made anew often gets the same inode number back at once; its change time,
// to the nanosecond, is its own.
struct TIdentity {
    dev_t device;
    ino_t inode;
    struct timespec changed;

    bool operator==(const TIdentity &other) const
    {
        return device == other.device && inode == other.inode && changed.tv_sec == other.changed.tv_sec &&
               changed.tv_nsec == other.changed.tv_nsec;
    }
};

// A namespace-level object, made before main: it outlives the handlers that
// run at exit and use it.
std::map<QString, TIdentity> ownFiles;

std::optional<TIdentity> IdentityOf(const QString &path)
{
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return TIdentity{status.st_dev, status.st_ino, status.st_ctim};
}

} // namespace

void ClaimFile(const QString &path)
{
    if (const std::optional<TIdentity> identity = IdentityOf(path))
        ownFiles[path] = *identity;
}

bool DeleteOwnFile(const QString &path)
{
    const auto own = ownFiles.find(path);
    if (own == ownFiles.end())
        return false;
    const TIdentity claimed = own->second;
    ownFiles.erase(own);
    const std::optional<TIdentity> now = IdentityOf(path);
    return now && *now == claimed && DeleteFile(path);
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
    descriptor_ = ::open(QFile::encodeName(path).constData(),
                         O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (shared ? O_EXCL : O_TRUNC), shared ? 0666 : 0600);
    if (descriptor_ < 0)
        throw EFCreateError(path, errno);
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
        if (written <= 0)
            throw EWriteError(path_, written < 0 ? errno : ENOSPC);
        next += written;
        left -= written;
    }
}

void TFileStream::Close()
{
    const int descriptor = descriptor_;
    descriptor_ = -1;
    if (::close(descriptor) != 0 && errno != EINTR)
        throw EWriteError(path_, errno);
}
