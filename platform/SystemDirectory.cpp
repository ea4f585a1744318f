#include "SystemDirectory.h"

#include "FileSystem.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <map>
#include <memory>
#include <optional>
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

// The pack files and settings of runs that were killed.
void RemoveDeadRuns(const TFolder &folder)
{
    for (const TRunLock::TDeadRun &run : TRunLock::DeadRuns(folder, RunLockPrefix)) {
        for (const QString &name : folder.Entries())
            if (IsRunsOwnEntry(name, run.process))
                folder.RemoveTree(name);
        TRunLock::Release(folder, RunLockPrefix, run);
    }
    // The shared names are rewritten by every install; only a live run may
    // still have handed one over.
    if (!TRunLock::OthersAlive(folder, RunLockPrefix))
        for (const char *name : {"tessmir.eip", "tessmir.cfc"})
            ::unlinkat(folder.Descriptor(), name, 0);
}

// Fallback directories of killed runs: the user's own, mode 0700, never a
// link, and not locked by a live run.
void RemoveDeadFallbacks(const QString &parent)
{
    static const QRegularExpression made(QStringLiteral("^tessmir-[A-Za-z0-9]{6}$"));
    QDir listing(parent);
    for (const QString &name : listing.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System)) {
        if (!made.match(name).hasMatch())
            continue;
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

} // namespace

bool IsPrivateDirectory(const QString &path)
{
    struct stat status;
    return QDir::isAbsolutePath(path) && ::stat(QFile::encodeName(path).constData(), &status) == 0 &&
           S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 07777) == 0700;
}

bool IsRunsOwnEntry(const QString &name, pid_t process)
{
    const QRegularExpression own(QStringLiteral("^tessmir-(?:[a-z]-%1-[0-9]+\\.(?:eip|cfc)|settings-%1)$").arg(process));
    return own.match(name).hasMatch();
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
            RemoveDeadRuns(folder);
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
