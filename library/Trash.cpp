/*
 * Finds the home trash folder from the environment and moves one item into a trash folder by
 * renaming it. MoveToTrash first makes the private folders it needs, then claims a free name by
 * creating the info file, and only then renames the item into files. If a step after the claim
 * fails, the info file is unlinked again, so that no record stays behind without its item.
 */
#include "Trash.h"

#include "LibraryFiles.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <cstring>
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

QString Why(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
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

TTrashed MoveToTrash(const QString &path, const QString &trash, const QDateTime &now)
{
    TTrashed trashed;
    // DesktopTrashFolder gives an empty path when neither of its variables is usable.
    if (trash.isEmpty() || !QDir::isAbsolutePath(trash)) {
        trashed.error = QStringLiteral("找不到回收站");
        return trashed;
    }
    const QString files = trash + QStringLiteral("/files");
    const QString info = trash + QStringLiteral("/info");
    // The trash's own parent may be missing on a new account; the trash and
    // its two folders are made private, as the desktop makes them.
    QDir().mkpath(QFileInfo(trash).path());
    // The order matters: each call makes one level, so trash must exist before the two folders
    // inside it.
    if (!PrivateFolder(trash) || !PrivateFolder(files) || !PrivateFolder(info)) {
        trashed.error = QStringLiteral("回收站 %1 无法使用").arg(trash);
        return trashed;
    }
    const QString name = QFileInfo(path).fileName();
    // Slashes stay unescaped: /home/u/a b.png is recorded as /home/u/a%20b.png.
    const QByteArray record = "[Trash Info]\nPath=" + QUrl::toPercentEncoding(QDir::cleanPath(path), "/") +
                              "\nDeletionDate=" + now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toUtf8() + "\n";
    // For a.png the names tried are a.png, a.png.2, a.png.3 and so on, up to a.png.1000.
    for (int number = 1; number <= NameTries; ++number) {
        const QString candidate = number == 1 ? name : QStringLiteral("%1.%2").arg(name).arg(number);
        const QString infoPath = info + QLatin1Char('/') + candidate + QStringLiteral(".trashinfo");
        // O_EXCL makes creating the file the claim on the name, so two processes cannot both get
        // it. A taken name leads to the next number; any other error ends the move.
        const int descriptor =
            ::open(QFile::encodeName(infoPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor < 0) {
            if (errno == EEXIST)
                continue;
            trashed.error = QStringLiteral("无法在回收站里记下它：%1").arg(Why(errno));
            return trashed;
        }
        // A short write counts as a failure, and close is checked because a file system may report
        // a write error only then.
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
        // The name was free in info but taken in files, so the next number is tried.
        if (error == EEXIST || error == ENOTEMPTY)
            continue;
        trashed.error = error == EXDEV ? QStringLiteral("它和回收站不在同一个磁盘上") : Why(error);
        return trashed;
    }
    trashed.error = QStringLiteral("回收站里同名的东西太多了");
    return trashed;
}
