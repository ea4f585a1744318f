#include "FaceLibrary.h"

#include "FileSystem.h"
#include "PackIndex.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int LongestName = 64;
// A face that finds this many files of its name, none of them its own, gives up.
constexpr int HighestNumber = 999;

[[noreturn]] void Fail(const QString &why)
{
    throw EImportError(why.toStdString());
}

QByteArray Encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// Whether path is a plain file holding exactly bytes. A link or anything
// else standing there is not ours.
bool Holds(const QString &path, const QByteArray &bytes)
{
    struct stat status;
    if (::lstat(Encoded(path).constData(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size != bytes.size())
        return false;
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll() == bytes;
}

bool Taken(const QString &path)
{
    struct stat status;
    return ::lstat(Encoded(path).constData(), &status) == 0;
}

void WriteNew(const QString &path, const QByteArray &bytes)
{
    try {
        TFileStream file(path, TFileAccess::Shared);
        file.Write(bytes);
        file.Close();
    } catch (const EFCreateError &error) {
        Fail(QStringLiteral("无法创建文件 %1：%2").arg(path, ErrorReason(error.Error())));
    } catch (const EWriteError &error) {
        Fail(QStringLiteral("无法写入文件 %1：%2").arg(path, ErrorReason(error.Error())));
    }
}

// Moves from to to, failing rather than replacing anything at to. Returns
// false when something is there.
bool MoveWithoutReplacing(const QString &from, const QString &to)
{
    if (::renameat2(AT_FDCWD, Encoded(from).constData(), AT_FDCWD, Encoded(to).constData(), RENAME_NOREPLACE) == 0)
        return true;
    int error = errno;
    // Some file systems cannot rename without replacing; a hard link can
    // only be made where nothing is.
    if (error == EINVAL || error == ENOSYS) {
        if (::link(Encoded(from).constData(), Encoded(to).constData()) == 0) {
            ::unlink(Encoded(from).constData());
            return true;
        }
        error = errno;
    }
    if (error == EEXIST || error == ENOTEMPTY)
        return false;
    Fail(QStringLiteral("无法把表情移到 %1：%2").arg(to, ErrorReason(error)));
}

mode_t Umask()
{
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

} // namespace

QString DefaultFaceLibrary()
{
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + QStringLiteral("/Tessmir");
}

QString SafeFileName(const QString &name)
{
    QString safe;
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control)
            continue;
        safe += c == QLatin1Char('/') || c == QLatin1Char('\\') ? QLatin1Char('_') : c;
    }
    safe = safe.trimmed();
    while (safe.startsWith(QLatin1Char('.')))
        safe.remove(0, 1);
    if (safe.size() > LongestName)
        safe.truncate(safe.at(LongestName - 1).isHighSurrogate() ? LongestName - 1 : LongestName);
    safe = safe.trimmed();
    return safe.isEmpty() ? QStringLiteral("表情") : safe;
}

TImportedPack ImportPack(const TFacePack &pack, const QString &library)
{
    if (!QDir().mkpath(library))
        Fail(QStringLiteral("无法创建文件夹 %1").arg(library));
    TImportedPack imported;
    imported.folder = library + QLatin1Char('/') + SafeFileName(pack.name);
    struct stat status;
    const bool folderThere = ::stat(Encoded(imported.folder).constData(), &status) == 0;
    if (folderThere && !S_ISDIR(status.st_mode))
        Fail(QStringLiteral("%1 已经是一个文件，不是文件夹").arg(imported.folder));

    // Each face takes the first of "name.png", "name (2).png", ... that is
    // neither claimed by an earlier face of this import nor a different file.
    std::set<QString> claimed;
    std::vector<size_t> toWrite;
    for (size_t i = 0; i < pack.faces.size(); ++i) {
        const QString base = SafeFileName(pack.faces[i].name);
        for (int number = 1;; ++number) {
            if (number > HighestNumber)
                Fail(QStringLiteral("%1 里名叫“%2”的文件太多了").arg(imported.folder, base));
            const QString file = number == 1 ? base + QStringLiteral(".png")
                                             : QStringLiteral("%1 (%2).png").arg(base).arg(number);
            const QString path = imported.folder + QLatin1Char('/') + file;
            if (claimed.count(file))
                continue;
            const bool there = folderThere && Taken(path);
            if (there && !Holds(path, pack.faces[i].png))
                continue;
            claimed.insert(file);
            imported.files << path;
            if (!there)
                toWrite.push_back(i);
            break;
        }
    }
    // The pack's index goes in with its faces: staged beside them, it moves
    // into place with a new folder, or is renamed over an existing folder's
    // once the faces are in.
    TPackIndexUpdate index(imported.folder, pack.name);
    for (size_t i = 0; i < pack.faces.size(); ++i)
        index.Add(QFileInfo(imported.files[qsizetype(i)]).fileName(), pack.faces[i].name, pack.faces[i].shortcut,
                  pack.faces[i].png);
    if (toWrite.empty() && index.Current())
        return imported;

    QTemporaryDir staging(library + QStringLiteral("/.tessmir-import-XXXXXX"));
    if (!staging.isValid())
        Fail(QStringLiteral("无法在 %1 里创建临时文件夹：%2").arg(library, staging.errorString()));
    for (const size_t i : toWrite)
        WriteNew(staging.filePath(QFileInfo(imported.files[qsizetype(i)]).fileName()), pack.faces[i].png);
    if (const QString failed = index.Stage(staging.path()); !failed.isEmpty())
        Fail(failed);

    // A new folder moves into place whole, with every face in it at once.
    if (!folderThere) {
        ::chmod(Encoded(staging.path()).constData(), 0777 & ~Umask());
        if (MoveWithoutReplacing(staging.path(), imported.folder)) {
            staging.setAutoRemove(false);
            imported.added = int(toWrite.size());
            return imported;
        }
        QDir().mkpath(imported.folder);
    }
    for (const size_t i : toWrite) {
        const QString &path = imported.files[qsizetype(i)];
        if (MoveWithoutReplacing(staging.filePath(QFileInfo(path).fileName()), path))
            ++imported.added;
        else if (!Holds(path, pack.faces[i].png))
            Fail(QStringLiteral("导入时 %1 被别的程序占用了，请再试一次").arg(path));
    }
    if (const QString failed = index.Commit(staging.path()); !failed.isEmpty())
        Fail(failed);
    return imported;
}

TImportedFile ImportPackFile(const QString &path, const QString &library)
{
    try {
        TImportedFile file;
        file.pack = ReadPackFile(path);
        file.imported = ImportPack(file.pack, library);
        return file;
    } catch (const std::exception &error) {
        Fail(QStringLiteral("无法导入表情包“%1”：%2。").arg(path, QString::fromUtf8(error.what())));
    }
}
