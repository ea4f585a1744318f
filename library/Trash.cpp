#include "Trash.h"

#include "FileSystem.h"
#include "LibraryFiles.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Names of one item tried before giving up.
constexpr int NameTries = 1000;

// Gives an empty string for an unset, empty or relative value, so that the caller can go on to its
// next choice.
QString AbsoluteVariable(const char *name)
{
    const QString path = QFile::decodeName(qgetenv(name));
    return !path.isEmpty() && QDir::isAbsolutePath(path) ? QDir::cleanPath(path) : QString();
}

// Makes folder (one level, owner only) unless it is there; false when what
// stands there is not a folder of its own.
bool PrivateFolder(const QString &folder)
{
    // An entry that exists already is no failure yet: the check below decides whether it can
    // serve, so a plain file of that name gives false.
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
        const QString candidate = number == 1 ? name : QStringLiteral("%1.%2").arg(name, QString::number(number));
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

namespace {

// The trash path goes to, made where it may be, and the name its info files
// give path; empty, with why in error (and the bare reason in reason), when
// there is none.
struct TTrashOf {
    QString trash;
    QByteArray recorded;
    QString error;
    QString reason;
};

TTrashOf TrashOf(const QString &item, const struct stat &status, const QString &homeTrash)
{
    TTrashOf found;
    dev_t homeDevice = 0;
    if (!homeTrash.isEmpty() && QDir::isAbsolutePath(homeTrash) && DeviceOf(homeTrash, homeDevice) &&
        homeDevice == status.st_dev) {
        // The trash's own parent may be missing on a new account; the trash and
        // its two folders are made private, as the desktop makes them.
        QDir().mkpath(QFileInfo(homeTrash).path());
        if (!PrivateFolder(homeTrash)) {
            found.error = found.reason = QStringLiteral("回收站 %1 无法使用").arg(homeTrash);
            return found;
        }
        found.trash = homeTrash;
        found.recorded = QFile::encodeName(item);
        return found;
    }
    // On another disk (a second disk, a USB stick), or with no home trash.
    const QString top = TopDirectory(item, status.st_dev);
    found.trash = DiskTrash(top, found.reason);
    if (found.trash.isEmpty()) {
        found.error = QStringLiteral("它所在的磁盘上没有可用的回收站（%1）").arg(found.reason);
        return found;
    }
    found.recorded = QFile::encodeName(top == QLatin1String("/") ? item.mid(1) : item.mid(top.size() + 1));
    return found;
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
    const TTrashOf found = TrashOf(item, status, homeTrash);
    if (found.trash.isEmpty()) {
        trashed.error = found.error;
        return trashed;
    }
    return TrashInto(item, found.trash, found.recorded, now);
}

QString WhyNoTrash(const QString &path, const QString &homeTrash)
{
    const QString item = QDir::cleanPath(path);
    struct stat status;
    if (!QDir::isAbsolutePath(item) || ::lstat(QFile::encodeName(item).constData(), &status) != 0)
        return ErrorReason(ENOENT);
    const TTrashOf found = TrashOf(item, status, homeTrash);
    if (found.trash.isEmpty())
        return found.reason;
    if (!PrivateFolder(found.trash + QStringLiteral("/files")) || !PrivateFolder(found.trash + QStringLiteral("/info")))
        return QStringLiteral("回收站 %1 无法使用").arg(found.trash);
    return QString();
}

namespace {

// Folders inside a pack's folder deeper than this are not gone into: no
// pack has them, and the descriptors held must stay few.
constexpr int DeepestFolder = 16;

// Empties the folder open at folder (on device), then closes it. Returns
// the first failure's errno; 0 when it is empty.
int EmptyFolder(int folder, dev_t device, int depth)
{
    DIR *dir = ::fdopendir(folder);
    if (!dir) {
        const int error = errno;
        ::close(folder);
        return error;
    }
    int failure = 0;
    std::vector<QByteArray> names;
    while (const dirent *entry = ::readdir(dir))
        if (::strcmp(entry->d_name, ".") != 0 && ::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    for (const QByteArray &name : names) {
        struct stat status;
        if (::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISDIR(status.st_mode)) {
            // A link goes as a link, whatever it leads to.
            if (::unlinkat(folder, name.constData(), 0) != 0 && errno != ENOENT && !failure)
                failure = errno;
            continue;
        }
        if (status.st_dev != device || depth >= DeepestFolder) {
            if (!failure)
                failure = status.st_dev != device ? EXDEV : ELOOP;
            continue;
        }
        const int inner = ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner < 0) {
            // Replaced by a link meanwhile: that goes as a link.
            if ((errno == ELOOP || errno == ENOTDIR) && ::unlinkat(folder, name.constData(), 0) == 0)
                continue;
            if (!failure)
                failure = errno;
            continue;
        }
        struct stat opened;
        if (::fstat(inner, &opened) != 0 || opened.st_dev != device) {
            ::close(inner);
            if (!failure)
                failure = EXDEV;
            continue;
        }
        const int error = EmptyFolder(inner, device, depth + 1);
        if (error == 0 && ::unlinkat(folder, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT && !failure)
            failure = errno;
        if (error != 0 && !failure)
            failure = error;
    }
    ::closedir(dir);
    return failure;
}

} // namespace

QString DeleteForGood(const QString &path)
{
    const QString item = QDir::cleanPath(path);
    const QFileInfo info(item);
    const int parent = ::open(QFile::encodeName(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return ErrorReason(errno);
    const QByteArray name = QFile::encodeName(info.fileName());
    const int folder = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status;
    if (folder < 0 || ::fstat(folder, &status) != 0) {
        const int error = errno;
        if (folder >= 0)
            ::close(folder);
        ::close(parent);
        return ErrorReason(error);
    }
    int error = EmptyFolder(folder, status.st_dev, 0);
    if (error == 0 && ::unlinkat(parent, name.constData(), AT_REMOVEDIR) != 0)
        error = errno;
    ::close(parent);
    if (error == EXDEV)
        return QStringLiteral("其中有另一个磁盘上的文件夹");
    return error == 0 ? QString() : ErrorReason(error);
}
