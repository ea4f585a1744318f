#include "FileError.h"

#include <cerrno>
#include <cstring>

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
        return QStringLiteral("文件夹不存在");
    case ENOTDIR:
        return QStringLiteral("路径上有一个文件挡住了文件夹");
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
