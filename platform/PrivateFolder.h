#pragma once

// Folders the program writes in, held by their descriptors, and the locks that
// tell live runs from killed ones; the install directory stands on them.

#include <QString>
#include <QStringList>

#include <ctime>
#include <vector>
#include <sys/types.h>

struct stat;

// What tells one file from another under the same name. A file removed and
// made anew often gets the same inode number back at once; its modification
// time, to the nanosecond, is its own. (Its change time is not: linking
// another name to it or removing one changes that.)
struct TFileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec modified = {};

    static TFileIdentity Of(const struct stat &status);
    bool operator==(const TFileIdentity &other) const;
    // The same inode, whatever was written to it since.
    bool SameInode(const TFileIdentity &other) const { return device == other.device && inode == other.inode; }
};

// A folder this process made or checked, held by its descriptor from then
// on. Everything it removes it removes relative to that descriptor, never
// following a link, and only what is still the entry it was told of: another
// user who swaps the folder's path for a link to the user's files reaches
// nothing through it. The folder itself is removed only while its path still
// names it; otherwise it is left alone with a warning on standard error.
class TFolder {
public:
    // The folder at path as it is now; a link at path is refused, not
    // followed. With Private::Required, the folder must be the user's own
    // with mode 0700. Throws EFileError.
    enum class Private { Required, NotRequired };
    static TFolder Open(const QString &path, Private check = Private::Required);
    // A new folder of a name nobody can predict or make first,
    // <parent>/<prefix>XXXXXX, mode 0700, with its lock held. Throws EFileError.
    static TFolder MakeUnique(const QString &parent, const QString &prefix);
    // The subfolder name, made anew (mode 0700) or, with Reuse, an existing
    // private one; not a link. Throws EFileError (EEXIST when name is taken).
    enum class Existing { Refuse, Reuse };
    TFolder MakeFolder(const QString &name, Existing existing = Existing::Refuse) const;

    TFolder(TFolder &&other) noexcept;
    TFolder &operator=(TFolder &&) = delete;
    ~TFolder();

    const QString &Path() const { return path_; }
    int Descriptor() const { return descriptor_; }
    QString FilePath(const QString &name) const { return path_ + QLatin1Char('/') + name; }

    // Takes the folder's lock (flock on its descriptor) without waiting; the
    // kernel drops it when the process ends, however it ends. False when a
    // live process holds it.
    bool TryLock() const;
    // Whether the path still names this very folder.
    bool StillAtItsPath() const;
    // The names in the folder.
    QStringList Entries() const;
    // The identity of the entry name (a link counts as itself); false when absent.
    bool IdentityOf(const QString &name, TFileIdentity &identity) const;

    // Removes the entry name if it is still the file of that identity.
    bool RemoveEntry(const QString &name, const TFileIdentity &identity) const;
    // Removes the entry name whatever it is: a link as a link, a folder with
    // what is in it, each through its own descriptor.
    void RemoveTree(const QString &name) const;
    // Removes everything in the folder, as RemoveTree does.
    void Empty() const;
    // Empties the folder and removes it, if its path still names it;
    // otherwise warns and leaves the path alone. The descriptor is kept.
    void Remove() const;

private:
    TFolder(QString path, int descriptor, int parent, const TFileIdentity &identity);

    QString path_;
    int descriptor_ = -1;
    // The folder it sits in, as it was when this one was opened.
    int parent_ = -1;
    TFileIdentity identity_;
};

// A folder in which each live run holds a lock file of its own,
// "<prefix><pid>.lock", for as long as it runs. A run that was killed leaves
// a lock file nobody holds; that tells its leftovers from a live run's. Only
// a plain file of the user's, never a link, counts as a lock.
class TRunLock {
public:
    // Takes this process's lock in folder. Throws EFileError.
    TRunLock(const TFolder &folder, const QString &prefix);
    ~TRunLock();
    TRunLock(const TRunLock &) = delete;
    TRunLock &operator=(const TRunLock &) = delete;

    // The processes of earlier runs in folder whose lock nobody holds any
    // more; each lock is kept (and so held) until Release.
    struct TDeadRun {
        pid_t process;
        int lock;
    };
    static std::vector<TDeadRun> DeadRuns(const TFolder &folder, const QString &prefix);
    // Whether another live run holds a lock in folder.
    static bool OthersAlive(const TFolder &folder, const QString &prefix);
    // Removes a dead run's lock file, then lets it go.
    static void Release(const TFolder &folder, const QString &prefix, const TDeadRun &run);
    // Lets a dead run's lock go, keeping its file for a later sweep.
    static void Keep(const TDeadRun &run);

private:
    const TFolder &folder_;
    QString name_;
    int descriptor_ = -1;
};
