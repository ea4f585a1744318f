#include "PrivateFolder.h"

#include "FileError.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <utility>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray Encoded(const QString &path)
{
    return QFile::encodeName(path);
}

[[noreturn]] void FailOn(const QString &path, int error)
{
    throw EFileError(QStringLiteral("无法打开文件夹 %1").arg(path), error);
}

void Warn(const QString &message)
{
    std::fprintf(stderr, "tessmir: %s\n", message.toLocal8Bit().constData());
}

constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The parent's descriptor and the last component of path.
int OpenParent(const QString &path, QString &name)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    name = path.mid(slash + 1);
    const QString parent = slash <= 0 ? QStringLiteral("/") : path.left(slash);
    return ::open(Encoded(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool IsPrivate(const struct stat &status)
{
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 07777) == 0700;
}

void EmptyAt(int descriptor);

// The entry name of the folder open at descriptor, whatever it is: a link as
// a link, a folder with everything in it. Each subfolder is entered through
// its own descriptor, opened without following a link, so nothing outside
// can be reached.
void RemoveAt(int descriptor, const char *name)
{
    if (::unlinkat(descriptor, name, 0) == 0 || (errno != EISDIR && errno != EPERM))
        return;
    const int inner = ::openat(descriptor, name, FolderFlags);
    if (inner < 0)
        return;
    EmptyAt(inner);
    ::close(inner);
    ::unlinkat(descriptor, name, AT_REMOVEDIR);
}

// The names in the folder open at descriptor.
std::vector<QByteArray> NamesAt(int descriptor)
{
    std::vector<QByteArray> names;
    const int listing = ::dup(descriptor);
    DIR *directory = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!directory) {
        if (listing >= 0)
            ::close(listing);
        return names;
    }
    ::rewinddir(directory);
    while (const dirent *entry = ::readdir(directory)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(directory);
    return names;
}

void EmptyAt(int descriptor)
{
    for (const QByteArray &name : NamesAt(descriptor))
        RemoveAt(descriptor, name.constData());
}

} // namespace

TFileIdentity TFileIdentity::Of(const struct stat &status)
{
    return {status.st_dev, status.st_ino, status.st_mtim};
}

bool TFileIdentity::operator==(const TFileIdentity &other) const
{
    return SameInode(other) && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

TFolder::TFolder(QString path, int descriptor, int parent, const TFileIdentity &identity)
    : path_(std::move(path))
    , descriptor_(descriptor)
    , parent_(parent)
    , identity_(identity)
{
}

TFolder::TFolder(TFolder &&other) noexcept
    : path_(std::move(other.path_))
    , descriptor_(std::exchange(other.descriptor_, -1))
    , parent_(std::exchange(other.parent_, -1))
    , identity_(other.identity_)
{
}

TFolder::~TFolder()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
    if (parent_ >= 0)
        ::close(parent_);
}

TFolder TFolder::Open(const QString &path, Private check)
{
    QString name;
    const int parent = OpenParent(path, name);
    if (parent < 0)
        FailOn(path, errno);
    const int descriptor = ::openat(parent, Encoded(name).constData(), FolderFlags);
    struct stat status;
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0) {
        const int error = errno;
        ::close(parent);
        if (descriptor >= 0)
            ::close(descriptor);
        FailOn(path, error);
    }
    TFolder folder(path, descriptor, parent, TFileIdentity::Of(status));
    if (check == Private::Required && !IsPrivate(status))
        FailOn(path, EACCES);
    return folder;
}

TFolder TFolder::MakeUnique(const QString &parent, const QString &prefix)
{
    // Made and opened through the parent's descriptor, so that nothing is
    // made where the parent cannot be held, and a folder made but not opened
    // is taken away again (MakeFolder). The parent is opened by its path as
    // mkdtemp would use it: the folders above it need not be readable.
    const int descriptor = ::open(Encoded(parent).constData(), FolderFlags);
    struct stat status;
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0) {
        const int error = errno;
        if (descriptor >= 0)
            ::close(descriptor);
        throw EFileError(QStringLiteral("无法创建文件夹 %1").arg(parent + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX")),
                         error);
    }
    const TFolder above(parent, descriptor, -1, TFileIdentity::Of(status));
    // A sweeper of another run may take a folder for a killed run's in the
    // moment between its making and its lock; it then removes it, and this
    // run makes another.
    static constexpr char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 64; ++attempt) {
        QString name = prefix;
        for (int letter = 0; letter < 6; ++letter)
            name += QLatin1Char(Letters[QRandomGenerator::system()->bounded(int(sizeof Letters - 1))]);
        try {
            TFolder folder = above.MakeFolder(name);
            if (folder.TryLock() && folder.StillAtItsPath())
                return folder;
        } catch (const EFileError &error) {
            if (error.Error() != EEXIST)
                throw EFileError(QStringLiteral("无法创建文件夹 %1").arg(above.FilePath(name)), error.Error());
        }
    }
    throw EFileError(QStringLiteral("无法创建文件夹 %1").arg(parent + QLatin1Char('/') + prefix), EEXIST);
}

TFolder TFolder::MakeFolder(const QString &name, Existing existing) const
{
    const QByteArray encoded = Encoded(name);
    const QString path = FilePath(name);
    bool made = true;
    if (::mkdirat(descriptor_, encoded.constData(), 0700) != 0) {
        if (errno != EEXIST || existing == Existing::Refuse)
            throw EFileError(QStringLiteral("无法创建文件夹 %1").arg(path), errno);
        made = false;
    }
    const int descriptor = ::openat(descriptor_, encoded.constData(), FolderFlags);
    struct stat status;
    // The folder it sits in is held too: without it the folder could never
    // tell that it is still at its path, and would not be removed.
    const int parent = descriptor < 0 ? -1 : ::dup(descriptor_);
    if (descriptor < 0 || parent < 0 || ::fstat(descriptor, &status) != 0) {
        const int error = errno;
        if (descriptor >= 0)
            ::close(descriptor);
        if (parent >= 0)
            ::close(parent);
        // A folder this call made and cannot hold would stay behind unseen.
        if (made)
            ::unlinkat(descriptor_, encoded.constData(), AT_REMOVEDIR);
        FailOn(path, error);
    }
    TFolder folder(path, descriptor, parent, TFileIdentity::Of(status));
    if (!IsPrivate(status))
        FailOn(path, EACCES);
    return folder;
}

bool TFolder::TryLock() const
{
    return ::flock(descriptor_, LOCK_EX | LOCK_NB) == 0;
}

bool TFolder::StillAtItsPath() const
{
    const QString name = path_.mid(path_.lastIndexOf(QLatin1Char('/')) + 1);
    struct stat status;
    return ::fstatat(parent_, Encoded(name).constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(status.st_mode) && TFileIdentity::Of(status).SameInode(identity_);
}

QStringList TFolder::Entries() const
{
    QStringList entries;
    for (const QByteArray &name : NamesAt(descriptor_))
        entries << QFile::decodeName(name);
    return entries;
}

bool TFolder::IdentityOf(const QString &name, TFileIdentity &identity) const
{
    struct stat status;
    if (::fstatat(descriptor_, Encoded(name).constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    identity = TFileIdentity::Of(status);
    return true;
}

bool TFolder::RemoveEntry(const QString &name, const TFileIdentity &identity) const
{
    TFileIdentity now;
    return IdentityOf(name, now) && now == identity && ::unlinkat(descriptor_, Encoded(name).constData(), 0) == 0;
}

void TFolder::RemoveTree(const QString &name) const
{
    RemoveAt(descriptor_, Encoded(name).constData());
}

void TFolder::Empty() const
{
    EmptyAt(descriptor_);
}

void TFolder::Remove() const
{
    if (descriptor_ < 0)
        return;
    if (!StillAtItsPath()) {
        Warn(QStringLiteral("%1 已经不是本程序创建的那个文件夹，没有删除它").arg(path_));
        return;
    }
    Empty();
    // A folder put in its place since the check is not empty, or not this
    // one's to remove: rmdir removes only an empty folder, never a link.
    if (StillAtItsPath())
        ::unlinkat(parent_, Encoded(path_.mid(path_.lastIndexOf(QLatin1Char('/')) + 1)).constData(), AT_REMOVEDIR);
}

namespace {

QString LockName(const QString &prefix, pid_t process)
{
    return QStringLiteral("%1%2.lock").arg(prefix, QString::number(process));
}

// The process number in a lock file's name, or 0.
pid_t LockOwner(const QString &name, const QString &prefix)
{
    if (!name.startsWith(prefix) || !name.endsWith(QLatin1String(".lock")))
        return 0;
    bool number = false;
    const int process = name.mid(prefix.size(), name.size() - prefix.size() - 5).toInt(&number);
    return number && process > 0 ? pid_t(process) : 0;
}

} // namespace

TRunLock::TRunLock(const TFolder &folder, const QString &prefix)
    : folder_(folder)
    , name_(LockName(prefix, ::getpid()))
{
    const QByteArray name = Encoded(name_);
    // Held before it takes its name, so that no sweeper sees it free.
    const QByteArray fresh = name + ".new";
    ::unlinkat(folder.Descriptor(), fresh.constData(), 0);
    descriptor_ = ::openat(folder.Descriptor(), fresh.constData(),
                           O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor_ < 0 || ::flock(descriptor_, LOCK_EX | LOCK_NB) != 0 ||
        ::renameat(folder.Descriptor(), fresh.constData(), folder.Descriptor(), name.constData()) != 0) {
        const int error = errno;
        if (descriptor_ >= 0)
            ::close(descriptor_);
        ::unlinkat(folder.Descriptor(), fresh.constData(), 0);
        throw EFileError(QStringLiteral("无法创建文件 %1").arg(folder.FilePath(name_)), error);
    }
}

TRunLock::~TRunLock()
{
    ::unlinkat(folder_.Descriptor(), Encoded(name_).constData(), 0);
    ::close(descriptor_);
}

namespace {

// Each lock file of another run in folder, open, with its process number.
template <typename Visit>
void ForEachOtherLock(const TFolder &folder, const QString &prefix, Visit visit)
{
    for (const QString &name : folder.Entries()) {
        const pid_t process = LockOwner(name, prefix);
        if (process == 0 || process == ::getpid())
            continue;
        const int lock = ::openat(folder.Descriptor(), Encoded(name).constData(),
                                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (lock < 0)
            continue;
        // What another user put here under such a name is nobody's lock:
        // neither a dead run's to sweep after, nor a live one's.
        struct stat status;
        if (::fstat(lock, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
            ::close(lock);
            continue;
        }
        visit(process, lock);
    }
}

} // namespace

std::vector<TRunLock::TDeadRun> TRunLock::DeadRuns(const TFolder &folder, const QString &prefix)
{
    std::vector<TDeadRun> dead;
    ForEachOtherLock(folder, prefix, [&dead](pid_t process, int lock) {
        if (::flock(lock, LOCK_EX | LOCK_NB) == 0)
            dead.push_back({process, lock});
        else
            ::close(lock);
    });
    return dead;
}

bool TRunLock::OthersAlive(const TFolder &folder, const QString &prefix)
{
    bool alive = false;
    ForEachOtherLock(folder, prefix, [&alive](pid_t, int lock) {
        alive = alive || ::flock(lock, LOCK_SH | LOCK_NB) != 0;
        ::close(lock);
    });
    return alive;
}

void TRunLock::Keep(const TDeadRun &run)
{
    ::close(run.lock);
}

void TRunLock::Release(const TFolder &folder, const QString &prefix, const TDeadRun &run)
{
    ::unlinkat(folder.Descriptor(), Encoded(LockName(prefix, run.process)).constData(), 0);
    ::close(run.lock);
}
