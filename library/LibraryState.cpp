#include "LibraryState.h"

#include "FileSystem.h"
#include "LibraryFiles.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Set-aside files of one name and second before giving up.
constexpr int SetAsideTries = 100;
// How often a save looks whether another library let the lock go.
constexpr std::chrono::milliseconds LockPoll{2};

// A state file's lock, held while a library reads, merges and writes it.
//
// Why a lock around one file rather than each change a small record of its
// own: the file stays the one that every version reads as it always did,
// nothing has to gather records up again, and a merge holds the lock only
// for one read and one write of a file of a few kilobytes. The lock is
// flock(2) on "<file>.lock", which is never renamed: the state file itself
// is replaced by each write, and a lock on it would be on a file no longer
// there. flock goes with the last descriptor, so a library killed while it
// merged holds nobody up.
class TStateLock {
public:
    enum class TState {
        Held,
        // Another library holds it still.
        Busy,
        // No lock file of ours can stand there (something else is at its
        // name, or the folder takes no new file): the merge goes on without
        // it, which is how every write went before there was a lock.
        None,
    };

    TStateLock(const QString &path, std::chrono::milliseconds wait, const std::function<void(const QString &)> &busy)
        : file_(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                       0600))
    {
        struct stat status;
        if (file_.Get() < 0 || ::fstat(file_.Get(), &status) != 0 || !S_ISREG(status.st_mode))
            return;
        // Polled, so that a peer that stopped with the lock held (a debugger,
        // a frozen session) holds the window up no longer than wait.
        const QDeadlineTimer deadline(wait);
        for (;;) {
            if (::flock(file_.Get(), LOCK_EX | LOCK_NB) == 0) {
                state_ = TState::Held;
                return;
            }
            const int error = errno;
            if (error == EINTR)
                continue;
            if (error != EWOULDBLOCK)
                return;
            if (deadline.hasExpired()) {
                state_ = TState::Busy;
                return;
            }
            if (busy)
                busy(path);
            std::this_thread::sleep_for(LockPoll);
        }
    }

    TState State() const { return state_; }

private:
    TDescriptor file_;
    TState state_ = TState::None;
};

QString LockPath(const QString &path)
{
    return path + QStringLiteral(".lock");
}

QString AbsoluteOrEmpty(const QByteArray &variable)
{
    // A relative value counts as unset, so the caller falls through to its next choice instead of
    // using a folder that depends on the working directory.
    const QString path = QFile::decodeName(qgetenv(variable.constData()));
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return QString();
    return QDir::cleanPath(path);
}

} // namespace

QString LibraryDataFolder()
{
    const QString tessmir = QStringLiteral("/tessmir");
    if (const QString data = AbsoluteOrEmpty("XDG_DATA_HOME"); !data.isEmpty())
        return data + tessmir;
    if (const QString home = AbsoluteOrEmpty("HOME"); !home.isEmpty())
        return home + QStringLiteral("/.local/share") + tessmir;
    const QString generic = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!generic.isEmpty() && QDir::isAbsolutePath(generic))
        return QDir::cleanPath(generic) + tessmir;
    return QString();
}

TStateFile::TStateFile(const QString &folder, const QString &name, TClock clock, TStateSharing sharing)
    : folder_(folder)
    , path_(folder + QLatin1Char('/') + name)
    , clock_(std::move(clock))
    , sharing_(std::move(sharing))
{
    // What a write killed part way left beside the file goes at the next start.
    RemoveDeadWrites(path_);
}

std::optional<TStateFile::TVersion> TStateFile::Version() const
{
    struct stat status;
    if (::lstat(QFile::encodeName(path_).constData(), &status) != 0)
        return std::nullopt;
    return TVersion{status.st_dev, status.st_ino, status.st_size,
                    qint64(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec};
}

TStateFile::TRead TStateFile::Read(const TSound &sound) const
{
    const TReadFile file = ReadBoundedFile(path_, StateFileBytes);
    if (!file.read)
        return TRead{std::nullopt, file.error};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.bytes, &error);
    if (error.error == QJsonParseError::NoError && document.isObject() && sound(document.object()))
        return TRead{document.object(), QString()};
    return TRead{std::nullopt, QStringLiteral("内容已损坏")};
}

QJsonObject TStateFile::Load(const TSound &sound, QString &message)
{
    message.clear();
    // Read without the lock: a write renames a whole file into place, and
    // the start reads no more than it did before there was one. The version
    // is taken first: a file replaced in between is only read again.
    seen_ = Version();
    TRead read = Read(sound);
    if (read.why.isEmpty())
        return read.object.value_or(QJsonObject());
    // What looked damaged is looked at again under the lock, so that a file
    // another library has just put whole in its place is not set aside. A
    // lock held past the wait leaves the file to the next merge, which sets
    // it aside under the lock.
    const TStateLock lock(LockPath(path_), sharing_.lockWait, sharing_.busy);
    if (lock.State() == TStateLock::TState::Busy)
        return QJsonObject();
    seen_ = Version();
    read = Read(sound);
    if (read.why.isEmpty())
        return read.object.value_or(QJsonObject());
    message = SetAside(read.why);
    seen_.reset();
    known_.reset();
    return QJsonObject();
}

QString TStateFile::SetAside(const QString &why)
{
    const QString stamp = clock_().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int number = 1; number <= SetAsideTries; ++number) {
        const QString aside = number == 1 ? QStringLiteral("%1.损坏-%2").arg(path_, stamp)
                                          : QStringLiteral("%1.损坏-%2-%3").arg(path_, stamp, QString::number(number));
        const int error = RenameWithoutReplacing(path_, aside);
        if (error == 0) {
            return QStringLiteral("表情库的记录文件 %1 无法读取（%2），已改名为 %3 保留，并重新开始记录。")
                .arg(path_, why, aside);
        }
        if (error != EEXIST && error != ENOTEMPTY)
            break;
    }
    writable_ = false;
    return QStringLiteral("表情库的记录文件 %1 无法读取（%2），也无法改名保留；这次运行中的改动不会保存。")
        .arg(path_, why);
}

QString TStateFile::MakeFolder() const
{
    // What the user copied is theirs alone: the folder is made private (a
    // folder or a link to one that the user made is taken as it is).
    if (!QFileInfo(folder_).isDir()) {
        QDir().mkpath(QFileInfo(folder_).path());
        if (::mkdir(QFile::encodeName(folder_).constData(), 0700) != 0 && !QFileInfo(folder_).isDir())
            return QStringLiteral("无法创建文件夹 %1，表情库的记录没有保存。").arg(folder_);
    }
    return QString();
}

TMerged TStateFile::Merge(const TSound &sound, const TChange &change, QStringList &messages, TLockWait wait)
{
    if (!writable_)
        return TMerged::NotKept;
    if (const QString error = MakeFolder(); !error.isEmpty()) {
        messages << error;
        return TMerged::Deferred;
    }
    const TStateLock lock(LockPath(path_), wait == TLockWait::Last ? sharing_.lastWait : sharing_.lockWait,
                          sharing_.busy);
    if (lock.State() == TStateLock::TState::Busy)
        return TMerged::Deferred;
    const std::optional<TVersion> now = Version();
    const bool unchanged = now && now == seen_;
    TRead read;
    if (unchanged && known_)
        read.object = known_;
    else
        read = Read(sound);
    seen_ = now;
    known_ = read.object;
    if (!read.why.isEmpty()) {
        seen_.reset();
        // Nothing is merged into what cannot be read: it is set aside, and
        // change starts from what this library holds.
        messages << SetAside(read.why);
        if (!writable_)
            return TMerged::NotKept;
    }
    if (sharing_.merging)
        sharing_.merging(path_);
    const std::optional<QJsonObject> merged = change(TOnDisk{read.object, unchanged && read.object});
    if (!merged)
        return TMerged::Done;
    known_.reset();
    const QString error = WriteAtomically(path_, QJsonDocument(*merged).toJson(QJsonDocument::Compact));
    if (!error.isEmpty()) {
        messages << QStringLiteral("%1。表情库的记录没有保存。").arg(error);
        return TMerged::Deferred;
    }
    // Still under the lock: no library of ours has replaced it since.
    seen_ = Version();
    known_ = merged;
    return TMerged::Done;
}

std::optional<QJsonObject> TStateFile::ReadIfChanged(const TSound &sound)
{
    const std::optional<TVersion> now = Version();
    if (!writable_ || !now || now == seen_)
        return std::nullopt;
    // A damaged file is read once: it waits for the next merge.
    seen_ = now;
    known_ = Read(sound).object;
    return known_;
}

QString TStateFile::Save(const QJsonObject &object)
{
    if (!writable_)
        return QString();
    if (const QString error = MakeFolder(); !error.isEmpty())
        return error;
    const QString error = WriteAtomically(path_, QJsonDocument(object).toJson(QJsonDocument::Compact));
    return error.isEmpty() ? QString() : QStringLiteral("%1。表情库的记录没有保存。").arg(error);
}
