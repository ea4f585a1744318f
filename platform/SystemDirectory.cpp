#include "SystemDirectory.h"

#include "FileSystem.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString RunLockPrefix = QStringLiteral("tessmir-");
const QString MadePrefix = QStringLiteral("tessmir-");

// The directory of this run, made or checked once; never destroyed, so
// that the handlers that run at exit can still use it.
struct TSystemDirectory {
    std::optional<TFolder> folder;
    // Held while this run lives, in a runtime directory that other runs share.
    std::unique_ptr<TRunLock> lock;
    bool made = false;
};

// Each directory this run established, by path: the runtime directory of the
// time (the environment may change while the program runs), or the one made.
std::map<QString, TSystemDirectory *> *systemDirectories = nullptr;

QString TemporaryParent()
{
    QString temporary = QDir::tempPath();
    if (!QDir::isAbsolutePath(temporary))
        temporary = QStringLiteral("/tmp");
    while (temporary.size() > 1 && temporary.endsWith(QLatin1Char('/')))
        temporary.chop(1);
    return temporary;
}

// Whether text comes next in name, at position at; moves past it if it does.
bool Take(QStringView name, qsizetype &at, QStringView text)
{
    if (!name.sliced(at).startsWith(text))
        return false;
    at += text.size();
    return true;
}

// Whether one or more ASCII digits come next in name, at position at; moves
// past them if they do. A number, not a pattern: the start of every run reads
// a whole temporary directory through this.
bool TakeDigits(QStringView name, qsizetype &at)
{
    const qsizetype start = at;
    while (at < name.size() && name[at] >= u'0' && name[at] <= u'9')
        ++at;
    return at > start;
}

// "tessmir-" and six letters or digits: a directory MakeUnique made.
bool IsMadeName(const char *name)
{
    const qsizetype prefix = MadePrefix.size();
    if (std::strlen(name) != std::size_t(prefix) + 6 || QLatin1String(name, prefix) != MadePrefix)
        return false;
    for (const char *c = name + prefix; *c; ++c)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9')))
            return false;
    return true;
}

// Fallback directories of killed runs: the user's own, mode 0700, never a
// link, and not locked by a live run. The temporary directory is everybody's
// and may be large: only the names are read, in the order they come.
void RemoveDeadFallbacks(const QString &parent)
{
    struct TClose {
        void operator()(DIR *directory) const { ::closedir(directory); }
    };
    const std::unique_ptr<DIR, TClose> listing(::opendir(QFile::encodeName(parent).constData()));
    if (!listing)
        return;
    std::vector<QString> made;
    while (const dirent *entry = ::readdir(listing.get()))
        if (IsMadeName(entry->d_name))
            made.push_back(QString::fromLatin1(entry->d_name));
    for (const QString &name : made) {
        try {
            const TFolder folder = TFolder::Open(parent + QLatin1Char('/') + name);
            if (folder.TryLock())
                folder.Remove();
        } catch (const EFileError &) {
            // Not ours, or gone meanwhile.
        }
    }
}

QString RuntimeDirectory()
{
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    while (runtime.size() > 1 && runtime.endsWith(QDir::separator()))
        runtime.chop(1);
    return runtime;
}

// The runtime directory, held and locked, with the leftovers of killed runs
// removed; null when it is not private or cannot be held.
TSystemDirectory *EstablishRuntime(const QString &runtime)
{
    if (!IsPrivateDirectory(runtime))
        return nullptr;
    auto directory = std::make_unique<TSystemDirectory>();
    try {
        directory->folder.emplace(TFolder::Open(runtime));
        directory->lock = std::make_unique<TRunLock>(*directory->folder, RunLockPrefix);
    } catch (const EFileError &) {
        // Swapped meanwhile, or not writable: fall back.
        return nullptr;
    }
    return directory.release();
}

TSystemDirectory *MakeFallback()
{
    const QString parent = TemporaryParent();
    auto directory = std::make_unique<TSystemDirectory>();
    try {
        directory->folder.emplace(TFolder::MakeUnique(parent, MadePrefix));
    } catch (const EFileError &error) {
        throw EFileError(QStringLiteral("无法创建存放表情包的私有文件夹 %1").arg(parent + QStringLiteral("/tessmir-XXXXXX")),
                         error.Error());
    }
    directory->made = true;
    return directory.release();
}

// Whether the entry name of folder is the user's own, as it is (a link as a
// link): the folder is the user's, but what another user (or root) put in
// it is not the program's to remove.
bool IsUsersOwn(const TFolder &folder, const QString &name)
{
    struct stat status;
    return ::fstatat(folder.Descriptor(), QFile::encodeName(name).constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           status.st_uid == ::geteuid();
}

} // namespace

void RemoveDeadRuns(const TFolder &folder, TDeadRunPacks packs)
{
    for (const TRunLock::TDeadRun &run : TRunLock::DeadRuns(folder, RunLockPrefix)) {
        bool packsLeft = false;
        for (const QString &name : folder.Entries()) {
            if (!IsRunsOwnEntry(name, run.process) || !IsUsersOwn(folder, name))
                continue;
            if (packs == TDeadRunPacks::Keep && !name.startsWith(QLatin1String("tessmir-settings-")))
                packsLeft = true;
            else
                folder.RemoveTree(name);
        }
        // The lock tells whose the pack files are: it goes with the last of them.
        if (packsLeft)
            TRunLock::Keep(run);
        else
            TRunLock::Release(folder, RunLockPrefix, run);
    }
    // The shared names are rewritten by every install; only a live run may
    // still have handed one over.
    if (packs == TDeadRunPacks::Remove && !TRunLock::OthersAlive(folder, RunLockPrefix))
        for (const char *name : {"tessmir.eip", "tessmir.cfc"})
            ::unlinkat(folder.Descriptor(), name, 0);
}

bool IsPrivateDirectory(const QString &path)
{
    struct stat status;
    return QDir::isAbsolutePath(path) && ::stat(QFile::encodeName(path).constData(), &status) == 0 &&
           S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 07777) == 0700;
}

bool IsRunsOwnEntry(const QString &name, pid_t process)
{
    const QString number = QString::number(process);
    qsizetype at = 0;
    if (!Take(name, at, u"tessmir-"))
        return false;
    if (Take(name, at, u"settings-"))
        return Take(name, at, number) && at == name.size();
    if (at + 2 > name.size() || name[at] < u'a' || name[at] > u'z' || name[at + 1] != u'-')
        return false;
    at += 2;
    if (!Take(name, at, number) || !Take(name, at, u"-") || !TakeDigits(name, at))
        return false;
    const QStringView type = QStringView(name).sliced(at);
    return type == u".eip" || type == u".cfc";
}

const TFolder &SystemFolder()
{
    if (!systemDirectories)
        systemDirectories = new std::map<QString, TSystemDirectory *>;
    const QString runtime = RuntimeDirectory();
    TSystemDirectory *&known = (*systemDirectories)[runtime];
    if (!known)
        known = EstablishRuntime(runtime);
    if (known)
        return *known->folder;
    // Made once, the first time it is needed.
    TSystemDirectory *&made = (*systemDirectories)[QString()];
    if (!made)
        made = MakeFallback();
    return *made->folder;
}

QString GetSystemDirectory()
{
    const TFolder &folder = SystemFolder();
    static bool swept = false;
    if (!swept) {
        swept = true;
        RemoveDeadFallbacks(TemporaryParent());
        const TSystemDirectory *made = (*systemDirectories)[QString()];
        if (!made || &*made->folder != &folder)
            RemoveDeadRuns(folder, TDeadRunPacks::Remove);
    }
    return folder.Path();
}

void ReleaseSystemDirectory()
{
    if (!systemDirectories)
        return;
    for (const auto &[path, directory] : *systemDirectories) {
        if (!directory)
            continue;
        directory->lock.reset();
        if (directory->made)
            directory->folder->Remove();
    }
}
