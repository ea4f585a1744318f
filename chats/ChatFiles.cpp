/*
 * Puts files, folders and symbolic links in place through system calls, and turns a failed step
 * into an EChatError that carries the system's reason. Content is staged under a temporary name
 * beside its destination and then renamed over it. Links carry no record of who made them: they
 * are found again by trying the same numbered names and comparing the text each link holds.
 * TOwnFolder works relative to an open descriptor instead of a path, so a folder renamed or
 * swapped during the work cannot redirect its writes.
 */
#include "ChatFiles.h"

#include "ChatPack.h"
#include "FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bounds the searches for a free name. LinkFor, LinkInto and UnlinkFrom must share this bound and
// the same naming, or a link made under a high number would not be found again.
constexpr int HighestNumber = 99;

// Being noreturn, it may end a function that returns a value, as SetAside and LinkInto do.
[[noreturn]] void Fail(const QString &why)
{
    throw EChatError(why.toStdString());
}

QByteArray Encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// lstat looks at the name itself, so a link whose target is gone still counts as taken.
bool Taken(const QString &path)
{
    struct stat status;
    return ::lstat(Encoded(path).constData(), &status) == 0;
}

} // namespace

void WriteReplacing(const QString &path, const QByteArray &bytes)
{
    const QFileInfo target(path);
    // The temporary file stands in the target's own folder because rename cannot cross file
    // systems.
    QTemporaryFile file(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
    if (!file.open())
        Fail(QStringLiteral("无法在 %1 中创建文件：%2").arg(target.absolutePath(), file.errorString()));
    // flush hands Qt's buffer to the kernel and fsync waits for the disk. Both come before the
    // rename, so that a crash cannot leave the final name on unwritten content.
    if (file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0)
        Fail(QStringLiteral("无法写入文件 %1：%2").arg(path, ErrorReason(errno)));
    if (::rename(Encoded(file.fileName()).constData(), Encoded(path).constData()) != 0)
        Fail(QStringLiteral("无法写入文件 %1：%2").arg(path, ErrorReason(errno)));
    // Until here a throw lets the destructor delete the temporary file. After the rename its old
    // name is no longer ours to remove.
    file.setAutoRemove(false);
}

// Makes one level only, so the parent must exist.
void MakeFolder(const QString &folder)
{
    if (QFileInfo(folder).isDir())
        return;
    if (::mkdir(Encoded(folder).constData(), S_IRWXU) != 0)
        Fail(QStringLiteral("无法创建文件夹 %1：%2").arg(folder, ErrorReason(errno)));
}

QString SetAside(const QString &path)
{
    // For "a.xml" the names tried are "a.xml.damaged", "a.xml.damaged-2" and so on up to 99.
    for (int number = 1; number <= HighestNumber; ++number) {
        const QString aside = number == 1 ? path + QStringLiteral(".damaged")
                                          : path + QStringLiteral(".damaged-%1").arg(number);
        // RENAME_NOREPLACE checks and renames in one step, so an earlier set-aside file cannot be
        // overwritten even if it appears at this moment. EEXIST moves on to the next number.
        if (::renameat2(AT_FDCWD, Encoded(path).constData(), AT_FDCWD, Encoded(aside).constData(),
                        RENAME_NOREPLACE) == 0)
            return aside;
        if (errno != EEXIST)
            Fail(QStringLiteral("无法把损坏的文件 %1 另存：%2").arg(path, ErrorReason(errno)));
    }
    Fail(QStringLiteral("无法把损坏的文件 %1 另存：另存的文件已太多").arg(path));
}

TRead ReadPlainFile(const QString &path, qint64 limit, QByteArray *bytes)
{
    // O_NOFOLLOW makes a link at path fail with ELOOP. O_NONBLOCK keeps the open from waiting on a
    // named pipe that has no writer; the pipe is then turned away by the type check.
    const int descriptor = ::open(Encoded(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        return errno == ENOENT ? TRead::Missing : errno == ELOOP ? TRead::NotPlain : TRead::Failed;
    QFile file;
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return TRead::Failed;
    }
    struct stat status;
    // Asks about the open descriptor, not the path, so the answer concerns the very file that is
    // read.
    if (::fstat(descriptor, &status) != 0)
        return TRead::Failed;
    if (!S_ISREG(status.st_mode))
        return TRead::NotPlain;
    if (status.st_size > limit)
        return TRead::TooLarge;
    *bytes = file.read(limit + 1);
    // One byte more than limit was asked for, which catches a file that grew after its size was
    // checked. In that case bytes holds limit + 1 bytes and must not be used.
    return bytes->size() > limit ? TRead::TooLarge : TRead::Read;
}

bool LinksExactlyTo(const QString &path, const QString &target)
{
    const QByteArray wanted = Encoded(target);
    // readlink cuts silently at the buffer's size, so the spare byte exposes a longer link. With
    // "/a/b" wanted, the buffer has 5 bytes, and a link holding "/a/bc" returns 5, not 4.
    QByteArray held(wanted.size() + 1, '\0');
    const ssize_t length = ::readlink(Encoded(path).constData(), held.data(), size_t(held.size()));
    return length == wanted.size() && held.left(length) == wanted;
}

QString LinkFor(const QString &folder, const QString &name, const QString &target)
{
    const QDir dir(folder);
    // A gap does not end the search: "name (2)" may remain after "name" was deleted.
    for (int number = 1; number <= HighestNumber; ++number) {
        const QString link = dir.filePath(number == 1 ? name : QStringLiteral("%1 (%2)").arg(name, QString::number(number)));
        if (LinksExactlyTo(link, target))
            return link;
    }
    return QString();
}

QString LinkInto(const QString &folder, const QString &name, const QString &target, bool *made)
{
    *made = false;
    if (const QString link = LinkFor(folder, name, target); !link.isEmpty())
        return link;
    const QDir dir(folder);
    for (int number = 1; number <= HighestNumber; ++number) {
        const QString link = dir.filePath(number == 1 ? name : QStringLiteral("%1 (%2)").arg(name, QString::number(number)));
        if (Taken(link))
            continue;
        if (::symlink(Encoded(target).constData(), Encoded(link).constData()) == 0) {
            *made = true;
            return link;
        }
        // Something else may take the name after the check above; EEXIST then means trying the
        // next number.
        if (errno != EEXIST)
            Fail(QStringLiteral("无法在 %1 中建立链接：%2").arg(folder, ErrorReason(errno)));
    }
    Fail(QStringLiteral("无法在 %1 中建立链接：同名的文件已太多").arg(folder));
}

void UnlinkFrom(const QString &folder, const QString &name, const QString &target)
{
    const QDir dir(folder);
    // Goes through all the numbers without stopping at the first match, so duplicates go too.
    for (int number = 1; number <= HighestNumber; ++number) {
        const QString path = dir.filePath(number == 1 ? name : QStringLiteral("%1 (%2)").arg(name, QString::number(number)));
        if (LinksExactlyTo(path, target) && ::unlink(Encoded(path).constData()) != 0 && errno != ENOENT)
            Fail(QStringLiteral("无法删除链接 %1：%2").arg(path, ErrorReason(errno)));
    }
}

namespace {

int OpenFolder(const QString &path)
{
    return ::open(Encoded(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int OpenFolderIn(int parent, const QByteArray &name)
{
    return ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The links in the folder open at descriptor, by name.
QList<QByteArray> LinksIn(int descriptor)
{
    QList<QByteArray> links;
    // closedir also closes the descriptor it was given, so a duplicate is used and the caller's
    // stays open.
    const int listed = ::dup(descriptor);
    DIR *dir = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!dir) {
        if (listed >= 0)
            ::close(listed);
        return links;
    }
    while (const dirent *entry = ::readdir(dir)) {
        struct stat status;
        if (::fstatat(descriptor, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))
            links << QByteArray(entry->d_name);
    }
    ::closedir(dir);
    return links;
}

} // namespace

TOwnFolder::TOwnFolder(const QString &parent, const QString &name)
    : path_(parent + QLatin1Char('/') + name)
{
    const int above = OpenFolder(parent);
    if (above < 0)
        Fail(QStringLiteral("无法打开文件夹 %1：%2").arg(parent, ErrorReason(errno)));
    const QByteArray encoded = Encoded(name);
    // Say a file stands at the name: mkdirat gives EEXIST, the open gives ENOTDIR, and the file is
    // unlinked. The second attempt then makes the folder and opens it. Three attempts bound the
    // loop if something keeps reappearing.
    for (int attempt = 0; attempt < 3 && descriptor_ < 0; ++attempt) {
        if (::mkdirat(above, encoded.constData(), S_IRWXU) != 0 && errno != EEXIST)
            break;
        descriptor_ = OpenFolderIn(above, encoded);
        if (descriptor_ < 0 && (errno == ELOOP || errno == ENOTDIR))
            ::unlinkat(above, encoded.constData(), 0);
    }
    // Kept before close, which may change errno.
    const int error = errno;
    ::close(above);
    if (descriptor_ < 0)
        Fail(QStringLiteral("无法创建文件夹 %1：%2").arg(path_, ErrorReason(error)));
}

TOwnFolder::~TOwnFolder()
{
    ::close(descriptor_);
}

void TOwnFolder::Write(const QString &name, const QByteArray &bytes) const
{
    const QByteArray final = Encoded(name);
    QByteArray staged;
    int file = -1;
    for (int number = 0; number < HighestNumber && file < 0; ++number) {
        staged = "." + final + "." + QByteArray::number(::getpid()) + "-" + QByteArray::number(number);
        // O_EXCL refuses a name that exists, links included, so a leftover staged file is passed
        // over, not written into.
        file = ::openat(descriptor_, staged.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (file < 0 && errno != EEXIST)
            break;
    }
    if (file < 0)
        Fail(QStringLiteral("无法在 %1 中创建文件：%2").arg(path_, ErrorReason(errno)));
    qsizetype written = 0;
    // write may accept only part of the bytes, so the loop continues from where it stopped.
    while (written < bytes.size()) {
        const ssize_t step = ::write(file, bytes.constData() + written, size_t(bytes.size() - written));
        if (step <= 0)
            break;
        written += step;
    }
    const int error = errno;
    const bool done = written == bytes.size() && ::fsync(file) == 0;
    ::close(file);
    if (!done || ::renameat(descriptor_, staged.constData(), descriptor_, final.constData()) != 0) {
        const int failure = done ? errno : error;
        ::unlinkat(descriptor_, staged.constData(), 0);
        Fail(QStringLiteral("无法写入文件 %1/%2：%3").arg(path_, name, ErrorReason(failure)));
    }
}

// symlinkat does not replace, so the old entry is unlinked first and the name is briefly absent. A
// folder there survives the unlink and makes the call throw.
void TOwnFolder::Link(const QString &name, const QString &target) const
{
    const QByteArray encoded = Encoded(name);
    ::unlinkat(descriptor_, encoded.constData(), 0);
    if (::symlinkat(Encoded(target).constData(), descriptor_, encoded.constData()) != 0)
        Fail(QStringLiteral("无法建立链接 %1/%2：%3").arg(path_, name, ErrorReason(errno)));
}

void TOwnFolder::RemoveLinks() const
{
    for (const QByteArray &link : LinksIn(descriptor_))
        if (::unlinkat(descriptor_, link.constData(), 0) != 0 && errno != ENOENT)
            Fail(QStringLiteral("无法删除链接 %1/%2：%3").arg(path_, QFile::decodeName(link), ErrorReason(errno)));
}

void RemoveOwnFolder(const QString &parent, const QString &name, const QStringList &files)
{
    const int above = OpenFolder(parent);
    if (above < 0)
        return;
    const QByteArray encoded = Encoded(name);
    const int folder = OpenFolderIn(above, encoded);
    if (folder < 0) {
        // A link or a file under our name is no one's but ours.
        if (errno == ELOOP || errno == ENOTDIR)
            ::unlinkat(above, encoded.constData(), 0);
        ::close(above);
        return;
    }
    for (const QByteArray &link : LinksIn(folder))
        ::unlinkat(folder, link.constData(), 0);
    for (const QString &file : files)
        ::unlinkat(folder, Encoded(file).constData(), 0);
    ::close(folder);
    // AT_REMOVEDIR succeeds only on an empty folder, which is what protects anything else left
    // inside.
    const bool removed = ::unlinkat(above, encoded.constData(), AT_REMOVEDIR) == 0;
    const int error = errno;
    ::close(above);
    if (!removed && error != ENOENT && error != ENOTEMPTY && error != EEXIST)
        Fail(QStringLiteral("无法删除文件夹 %1/%2：%3").arg(parent, name, ErrorReason(error)));
}

QString WrittenThroughLinks(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    // A chain of links ends at the last one's target, which may not be there yet.
    QString target = info.symLinkTarget();
    // The bound ends a loop of links, such as one where a leads to b and b back to a.
    for (int hop = 0; hop < 40 && QFileInfo(target).isSymLink(); ++hop)
        target = QFileInfo(target).symLinkTarget();
    return target;
}

QByteArray Utf8Prefix(const QString &text, qsizetype bytes)
{
    QByteArray utf8 = text.toUtf8();
    if (utf8.size() <= bytes)
        return utf8;
    // For "a中" (bytes 61 E4 B8 AD) and a limit of 3, end steps back from AD over B8 to E4 at index
    // 1, leaving "a". The early return above guarantees that index end exists.
    qsizetype end = bytes;
    // Continuation bytes are 10xxxxxx; stop before a character's first byte.
    while (end > 0 && (static_cast<unsigned char>(utf8.at(end)) & 0xC0) == 0x80)
        --end;
    return utf8.left(end);
}
