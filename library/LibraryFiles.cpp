#include "LibraryFiles.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString Reason(int error)
{
    switch (error) {
    case ENOENT:
        return QStringLiteral("文件不存在");
    case EACCES:
    case EPERM:
        return QStringLiteral("没有权限");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("磁盘空间不足");
    case EROFS:
        return QStringLiteral("磁盘是只读的");
    case ELOOP:
        return QStringLiteral("是一个符号链接");
    case EISDIR:
        return QStringLiteral("是一个文件夹");
    case EIO:
        return QStringLiteral("读写出错");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

// Closes a descriptor when it goes.
class TDescriptor {
public:
    explicit TDescriptor(int descriptor)
        : descriptor_(descriptor)
    {
    }
    ~TDescriptor()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    TDescriptor(const TDescriptor &) = delete;
    TDescriptor &operator=(const TDescriptor &) = delete;
    int Get() const { return descriptor_; }

private:
    int descriptor_;
};

} // namespace

TReadFile ReadBoundedFile(const QString &path, qint64 limit)
{
    TReadFile result;
    // Non-blocking, so that a FIFO planted at the path cannot hold the open.
    const TDescriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.Get() < 0) {
        // Nothing there, or a missing folder on the way: no file yet.
        if (errno != ENOENT && errno != ENOTDIR)
            result.error = Reason(errno);
        return result;
    }
    struct stat status;
    if (::fstat(file.Get(), &status) != 0) {
        result.error = Reason(errno);
        return result;
    }
    if (!S_ISREG(status.st_mode)) {
        result.error = S_ISDIR(status.st_mode) ? Reason(EISDIR) : QStringLiteral("不是普通文件");
        return result;
    }
    if (status.st_size > limit) {
        result.error = QStringLiteral("文件太大（%1 字节）").arg(status.st_size);
        return result;
    }
    // The file may grow while it is read: read at most one byte past the limit.
    QByteArray bytes(qsizetype(status.st_size) + 1, Qt::Uninitialized);
    qsizetype done = 0;
    for (;;) {
        if (done == bytes.size()) {
            if (done > limit) {
                result.error = QStringLiteral("文件太大");
                return result;
            }
            bytes.resize(qMin<qint64>(limit + 1, qint64(bytes.size()) * 2));
        }
        const ssize_t got = ::read(file.Get(), bytes.data() + done, size_t(bytes.size() - done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            result.error = Reason(errno);
            return result;
        }
        if (got == 0)
            break;
        done += got;
    }
    if (done > limit) {
        result.error = QStringLiteral("文件太大");
        return result;
    }
    bytes.truncate(done);
    result.read = true;
    result.bytes = std::move(bytes);
    return result;
}

TEntryKind EntryKind(const QString &path)
{
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return TEntryKind::None;
    if (S_ISREG(status.st_mode))
        return TEntryKind::File;
    if (S_ISDIR(status.st_mode))
        return TEntryKind::Folder;
    return TEntryKind::Other;
}

bool IsPlainName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || IsControl(c))
            return false;
    }
    return true;
}

QString DecodedName(const char *name)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder(QByteArrayView(name, qsizetype(std::strlen(name))));
    return decoder.hasError() ? QString() : decoded;
}

int RenameWithoutReplacing(const QString &from, const QString &to)
{
    if (::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD, QFile::encodeName(to).constData(),
                    RENAME_NOREPLACE) == 0)
        return 0;
    int error = errno;
    // Some file systems cannot rename without replacing; a hard link can
    // only be made where nothing is (files only).
    if (error == EINVAL || error == ENOSYS) {
        if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) {
            ::unlink(QFile::encodeName(from).constData());
            return 0;
        }
        error = errno;
    }
    return error;
}

QString WriteAtomically(const QString &path, const QByteArray &bytes)
{
    // QSaveFile writes through a link to its target; a link is nothing of ours.
    if (EntryKind(path) == TEntryKind::Other || EntryKind(path) == TEntryKind::Folder)
        return QStringLiteral("无法写入 %1：那里已经有别的东西").arg(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("无法写入 %1：%2").arg(path, file.errorString());
    if (file.write(bytes) != bytes.size() || !file.commit())
        return QStringLiteral("无法写入 %1：%2").arg(path, file.errorString());
    return QString();
}
