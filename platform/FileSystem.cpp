#include "FileSystem.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

EFCreateError::EFCreateError(const QString &path)
    : std::runtime_error(QStringLiteral("Cannot create file %1").arg(path).toStdString())
{
}

EWriteError::EWriteError(const QString &path)
    : std::runtime_error(QStringLiteral("Cannot write file %1").arg(path).toStdString())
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

TFileStream::TFileStream(const QString &path)
    : path_(path)
{
    descriptor_ = ::open(QFile::encodeName(path).constData(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor_ < 0)
        throw EFCreateError(path);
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
            throw EWriteError(path_);
        next += written;
        left -= written;
    }
}

void TFileStream::Close()
{
    const int descriptor = descriptor_;
    descriptor_ = -1;
    if (::close(descriptor) != 0 && errno != EINTR)
        throw EWriteError(path_);
}
