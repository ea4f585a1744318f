#include "LibraryFiles.h"

#include "FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

TReadFile ReadBoundedFile(const QString &path, qint64 limit)
{
    TReadFile result;
    // Non-blocking, so that a FIFO planted at the path cannot hold the open.
    const TDescriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.Get() < 0) {
        // Nothing there, or a missing folder on the way: no file yet.
        if (errno != ENOENT && errno != ENOTDIR)
            result.error = ErrorReason(errno, TFileOperation::Reading);
        return result;
    }
    struct stat status;
    if (::fstat(file.Get(), &status) != 0) {
        result.error = ErrorReason(errno, TFileOperation::Reading);
        return result;
    }
    if (!S_ISREG(status.st_mode)) {
        result.error = S_ISDIR(status.st_mode) ? ErrorReason(EISDIR, TFileOperation::Reading) : QStringLiteral("不是普通文件");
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
            result.error = ErrorReason(errno, TFileOperation::Reading);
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
    // Renaming over a link replaces the link, never what it points to; a
    // folder or anything else there is not ours to replace.
    if (EntryKind(path) == TEntryKind::Other || EntryKind(path) == TEntryKind::Folder)
        return QStringLiteral("无法写入 %1：那里已经有别的东西").arg(path);
    // The new content goes beside the old under a name of its own, so that a
    // failure at any step leaves the old file as it was.
    for (int attempt = 0;; ++attempt) {
        const QString temporary =
            QStringLiteral("%1.%2.new").arg(path, QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0')));
        try {
            TFileStream file(temporary, TFileAccess::Shared);
            // A descriptor of its own holds the lock past the stream's close,
            // until the rename: RemoveDeadWrites leaves a locked file be.
            const TDescriptor held(::open(QFile::encodeName(temporary).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (held.Get() >= 0)
                ::flock(held.Get(), LOCK_EX | LOCK_NB);
            try {
                file.Write(bytes);
                file.Sync();
                file.Close();
            } catch (const EFileError &error) {
                ::unlink(QFile::encodeName(temporary).constData());
                return QStringLiteral("无法写入 %1：%2").arg(path, ErrorReason(error.Error()));
            }
        } catch (const EFCreateError &error) {
            if (error.Error() == EEXIST && attempt < 8)
                continue;
            return QStringLiteral("无法写入 %1：%2").arg(path, ErrorReason(error.Error()));
        }
        if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0) {
            const int error = errno;
            ::unlink(QFile::encodeName(temporary).constData());
            return QStringLiteral("无法写入 %1：%2").arg(path, ErrorReason(error));
        }
        return QString();
    }
}

void RemoveDeadWrites(const QString &path)
{
    const QFileInfo target(path);
    const QRegularExpression dead(QStringLiteral("^%1\\.[0-9a-f]{8}\\.new$")
                                      .arg(QRegularExpression::escape(target.fileName())));
    const QDir folder(target.absolutePath());
    for (const QString &name : folder.entryList({target.fileName() + QStringLiteral(".*.new")},
                                                QDir::Files | QDir::Hidden | QDir::System)) {
        if (!dead.match(name).hasMatch())
            continue;
        const QByteArray leftover = QFile::encodeName(folder.filePath(name));
        const TDescriptor file(::open(leftover.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat held;
        struct stat named;
        // Still the file that was locked, not one put in its place since.
        if (file.Get() >= 0 && ::fstat(file.Get(), &held) == 0 && S_ISREG(held.st_mode) &&
            ::flock(file.Get(), LOCK_EX | LOCK_NB) == 0 && ::lstat(leftover.constData(), &named) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            ::unlink(leftover.constData());
    }
}
