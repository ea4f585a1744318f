#include "Trash.h"

#include "FileSystem.h"
#include "LibraryFiles.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Names of one item tried before giving up.
constexpr int NameTries = 1000;

QString AbsoluteVariable(const char *name)
{
    const QString path = QFile::decodeName(qgetenv(name));
    return !path.isEmpty() && QDir::isAbsolutePath(path) ? QDir::cleanPath(path) : QString();
}

// Makes folder (one level, owner only) unless it is there; false when what
// stands there is not a folder of its own.
bool PrivateFolder(const QString &folder)
{
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return EntryKind(folder) == TEntryKind::Folder;
}

// The device of path itself or, where it is not there yet, of the nearest
// folder above it that is.
bool DeviceOf(QString path, dev_t &device)
{
    for (;;) {
        struct stat status;
        if (::lstat(QFile::encodeName(path).constData(), &status) == 0) {
            device = status.st_dev;
            return true;
        }
        if (path == QLatin1String("/") || path.isEmpty())
            return false;
        path = QFileInfo(path).path();
    }
}

// The top of the file system that holds path: the highest folder above it on
// the same device.
QString TopDirectory(const QString &path, dev_t device)
{
    QString top = QFileInfo(path).path();
    while (top != QLatin1String("/")) {
        const QString above = QFileInfo(top).path();
        struct stat status;
        if (::lstat(QFile::encodeName(above).constData(), &status) != 0 || status.st_dev != device)
            break;
        top = above;
    }
    return top;
}

} // namespace

QString DesktopTrashFolder()
{
    if (const QString data = AbsoluteVariable("XDG_DATA_HOME"); !data.isEmpty())
        return data + QStringLiteral("/Trash");
    if (const QString home = AbsoluteVariable("HOME"); !home.isEmpty())
        return home + QStringLiteral("/.local/share/Trash");
    return QString();
}

namespace {

// Moves path into the trash folder trash, whose info files record it as
// recorded.
TTrashed TrashInto(const QString &path, const QString &trash, const QByteArray &recorded, const QDateTime &now)
{
    TTrashed trashed;
    const QString files = trash + QStringLiteral("/files");
    const QString info = trash + QStringLiteral("/info");
    if (!PrivateFolder(files) || !PrivateFolder(info)) {
        trashed.error = QStringLiteral("回收站 %1 无法使用").arg(trash);
        return trashed;
    }
    const QString name = QFileInfo(path).fileName();
    const QByteArray record = "[Trash Info]\nPath=" + QUrl::toPercentEncoding(QString::fromUtf8(recorded), "/") +
                              "\nDeletionDate=" + now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toUtf8() + "\n";
    for (int number = 1; number <= NameTries; ++number) {
        const QString candidate = number == 1 ? name : QStringLiteral("%1.%2").arg(name).arg(number);
        const QString infoPath = info + QLatin1Char('/') + candidate + QStringLiteral(".trashinfo");
        const int descriptor =
            ::open(QFile::encodeName(infoPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor < 0) {
            if (errno == EEXIST)
                continue;
            trashed.error = QStringLiteral("无法在回收站里记下它：%1").arg(ErrorReason(errno));
            return trashed;
        }
        const bool written = ::write(descriptor, record.constData(), size_t(record.size())) == record.size();
        const bool closed = ::close(descriptor) == 0;
        if (!written || !closed) {
            ::unlink(QFile::encodeName(infoPath).constData());
            trashed.error = QStringLiteral("无法在回收站里记下它");
            return trashed;
        }
        const QString target = files + QLatin1Char('/') + candidate;
        const int error = RenameWithoutReplacing(path, target);
        if (error == 0) {
            trashed.path = target;
            return trashed;
        }
        ::unlink(QFile::encodeName(infoPath).constData());
        if (error == EEXIST || error == ENOTEMPTY)
            continue;
        trashed.error = error == EXDEV ? QStringLiteral("它和回收站不在同一个磁盘上") : ErrorReason(error);
        return trashed;
    }
    trashed.error = QStringLiteral("回收站里同名的东西太多了");
    return trashed;
}

// The trash of the disk whose top is top, made where it may be; empty when
// that disk has none the user may use, with why in error.
QString DiskTrash(const QString &top, QString &error)
{
    const QString uid = QString::number(::geteuid());
    const QString base = top == QLatin1String("/") ? QString() : top;
    // The shared trash counts only as the administrator made it: a folder,
    // no link, with the sticky bit, so that users cannot take each other's.
    const QString shared = base + QStringLiteral("/.Trash");
    struct stat status;
    if (::lstat(QFile::encodeName(shared).constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
        (status.st_mode & S_ISVTX)) {
        const QString own = shared + QLatin1Char('/') + uid;
        if (PrivateFolder(own))
            return own;
    }
    const QString own = base + QStringLiteral("/.Trash-") + uid;
    if (::mkdir(QFile::encodeName(own).constData(), 0700) != 0 && errno != EEXIST) {
        error = ErrorReason(errno);
        return QString();
    }
    if (::lstat(QFile::encodeName(own).constData(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid()) {
        error = QStringLiteral("%1 不是你自己的文件夹").arg(own);
        return QString();
    }
    return own;
}

} // namespace

TTrashed MoveToTrash(const QString &path, const QString &homeTrash, const QDateTime &now)
{
    TTrashed trashed;
    const QString item = QDir::cleanPath(path);
    struct stat status;
    if (!QDir::isAbsolutePath(item) || ::lstat(QFile::encodeName(item).constData(), &status) != 0) {
        trashed.error = ErrorReason(ENOENT);
        return trashed;
    }
    dev_t homeDevice = 0;
    if (!homeTrash.isEmpty() && QDir::isAbsolutePath(homeTrash) && DeviceOf(homeTrash, homeDevice) &&
        homeDevice == status.st_dev) {
        // The trash's own parent may be missing on a new account; the trash and
        // its two folders are made private, as the desktop makes them.
        QDir().mkpath(QFileInfo(homeTrash).path());
        if (!PrivateFolder(homeTrash)) {
            trashed.error = QStringLiteral("回收站 %1 无法使用").arg(homeTrash);
            return trashed;
        }
        return TrashInto(item, homeTrash, QFile::encodeName(item), now);
    }
    // On another disk (a second disk, a USB stick), or with no home trash.
    const QString top = TopDirectory(item, status.st_dev);
    QString error;
    const QString trash = DiskTrash(top, error);
    if (trash.isEmpty()) {
        trashed.error = QStringLiteral("它所在的磁盘上没有可用的回收站（%1）").arg(error);
        return trashed;
    }
    const QString relative = top == QLatin1String("/") ? item.mid(1) : item.mid(top.size() + 1);
    return TrashInto(item, trash, QFile::encodeName(relative), now);
}
