/*
 * Turns errno values and exceptions into the Chinese text a user reads. An EFileError carries a
 * message and the errno value behind it, and ErrorText joins the two again, asking ErrorReason for
 * the words of the second. Code that holds only an errno value can call ErrorReason directly.
 */
#include "FileError.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

QString ErrorReason(int error, TFileOperation operation)
{
    // Splits the cases whose meaning depends on the operation: ENOENT on a read means the file
    // itself, on a write the folder that should hold it.
    const bool reading = operation == TFileOperation::Reading;
    switch (error) {
    case ENOSPC:
        return QStringLiteral("磁盘空间不足");
    case EDQUOT:
        return QStringLiteral("超出了磁盘配额");
    case EACCES:
    case EPERM:
        return reading ? QStringLiteral("没有读取权限") : QStringLiteral("没有写入权限");
    case EROFS:
        return QStringLiteral("磁盘是只读的");
    case EISDIR:
        return reading ? QStringLiteral("这是一个文件夹，不是文件") : QStringLiteral("目标位置是一个文件夹");
    case EFBIG:
        return QStringLiteral("文件太大");
    case ENOENT:
        return reading ? QStringLiteral("文件不存在") : QStringLiteral("文件夹不存在");
    case ENOTDIR:
        return QStringLiteral("路径上有一个文件挡住了文件夹");
    case ELOOP:
        return reading ? QStringLiteral("这是一个符号链接") : QStringLiteral("目标位置是一个符号链接");
    case ENAMETOOLONG:
        return QStringLiteral("文件名太长");
    case EEXIST:
        return QStringLiteral("文件已经存在");
    // The process's own limit or the system's: either way no file is
    // missing, and closing other programs (or this one's windows) helps.
    case EMFILE:
        return QStringLiteral("打开的文件太多（已达到本程序能同时打开的文件数上限）");
    case ENFILE:
        return QStringLiteral("打开的文件太多（已达到系统能同时打开的文件数上限）");
    case ENOMEM:
        return QStringLiteral("内存不足");
    case EAGAIN:
        return QStringLiteral("系统资源暂时不足");
    case EIO:
        return QStringLiteral("读写磁盘时出错");
    default:
        // strerror answers in the locale's encoding, hence fromLocal8Bit.
        return QStringLiteral("系统错误 %1（%2）").arg(error).arg(QString::fromLocal8Bit(std::strerror(error)));
    }
}

QString ErrorText(const std::exception &error)
{
    if (dynamic_cast<const std::bad_alloc *>(&error))
        return QStringLiteral("内存不足");
    // Both texts go into one arg call, so a path that contains "%2" is not mistaken for the second
    // place.
    if (const auto *fileError = dynamic_cast<const EFileError *>(&error))
        return QStringLiteral("%1：%2").arg(QString::fromUtf8(error.what()), ErrorReason(fileError->Error()));
    // A thread, a lock or a clock the system would not give: what() is the
    // system's English text of its errno value.
    if (const auto *systemError = dynamic_cast<const std::system_error *>(&error)) {
        const int value = systemError->code().value();
        // Caught before ErrorReason, whose text for EAGAIN is more general and does not mention
        // threads.
        if (value == EAGAIN)
            return QStringLiteral("系统资源不足，无法再创建线程");
        return ErrorReason(value);
    }
    return QString::fromUtf8(error.what());
}

// toStdString encodes as UTF-8, which ErrorText relies on when it decodes what(), so Chinese paths
// survive the round trip.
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
