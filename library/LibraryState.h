#pragma once

// What the face library remembers between runs (recents, favourites, the
// copied size), and where it keeps it.

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <sys/types.h>

// Where the library keeps its state: $XDG_DATA_HOME/tessmir when that is an
// absolute path, else $HOME/.local/share/tessmir when HOME is, else Qt's
// generic data location's tessmir folder; empty when none is absolute (then
// nothing is kept). One fixed folder name, so the importer and the main
// program share it whatever each calls itself.
QString LibraryDataFolder();

using TClock = std::function<QDateTime()>;

// A state file holds a few thousand names at most; anything bigger is not
// ours, and is set aside. What is written must stay within it.
inline constexpr qint64 StateFileBytes = 1 << 20;

// How the libraries that run at once (an older start, a second seat, one
// whose runtime folder was replaced) share a state file.
struct TStateSharing {
    // How long a save waits for the lock another library holds before it
    // gives up; its change is merged again at the next save.
    std::chrono::milliseconds lockWait = std::chrono::seconds(1);
    // How long the last save of a run waits: its window is gone, and there
    // is no next save to keep the change for.
    std::chrono::milliseconds lastWait = std::chrono::seconds(10);
    // Runs with the file's path while the lock is held, after the file was
    // read and before the merge is written: a test runs another library's
    // save there.
    std::function<void(const QString &path)> merging;
    // Runs with the lock's path each time a save finds the lock held by
    // another library and goes on waiting: a test lets it go there.
    std::function<void(const QString &lock)> busy;
};

// Which of TStateSharing's waits a merge takes.
enum class TLockWait { Bounded, Last };

// What a merge into a state file did.
enum class TMerged {
    // The file holds the merge (or was left as it was, as change asked).
    Done,
    // Nothing was written: another library held the lock past the wait, or
    // the write failed. The change is to be merged again at the next save.
    Deferred,
    // The file was damaged and could not be set aside: this run writes
    // nothing over it.
    NotKept,
};

// What a merge found in a state file.
struct TOnDisk {
    // None when there is no file yet, or it was damaged and has been set
    // aside: then what this library holds starts the file again.
    std::optional<QJsonObject> object;
    // Nobody wrote the file since this library last read or wrote it: what
    // this library holds, with its changes, is already the merge.
    bool unchanged = false;
};

// One state file of the data folder, a JSON object, read once at the start.
// Every change is merged into what the file holds at that moment, under the
// lock of "<name>.lock" beside it, and written atomically: two libraries that
// run at once keep each other's changes. A file that cannot be read or
// parsed is set aside beside itself ("<name>.损坏-<time>"), never deleted,
// and never merged into; a fresh one starts. When it cannot even be set
// aside, this run keeps its state in memory and writes nothing over it.
class TStateFile {
public:
    TStateFile(const QString &folder, const QString &name, TClock clock, TStateSharing sharing = {});

    using TSound = std::function<bool(const QJsonObject &)>;
    // What the file held; empty for a new or set-aside file. A file that
    // sound does not accept is damaged too. message is set (Chinese) when the
    // file was damaged or unreadable.
    QJsonObject Load(const TSound &sound, QString &message);
    // Under the file's lock: reads what the file holds now, gives it to
    // change, and writes what change returns (none: the file is left as it
    // is). change is not called when the lock was not had, the folder could
    // not be made, or nothing is kept. messages gets what the user should
    // read (Chinese): a file set aside, a write that failed.
    using TChange = std::function<std::optional<QJsonObject>(const TOnDisk &)>;
    TMerged Merge(const TSound &sound, const TChange &change, QStringList &messages,
                  TLockWait wait = TLockWait::Bounded);
    // What the file holds, if another library wrote it since this one last
    // read or wrote it; none when it did not, or the file is gone or
    // damaged (the next merge sets it aside).
    std::optional<QJsonObject> ReadIfChanged(const TSound &sound);
    // Writes object over whatever the file holds, for a file that is one
    // value, whoever set it last; returns why it failed, in Chinese; empty on
    // success.
    QString Save(const QJsonObject &object);

    QString Path() const { return path_; }

private:
    // Tells one version of the file from another: each write is a new file.
    struct TVersion {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        qint64 changed = 0;
        bool operator==(const TVersion &other) const
        {
            return device == other.device && inode == other.inode && size == other.size && changed == other.changed;
        }
    };
    std::optional<TVersion> Version() const;
    struct TRead {
        // None when there is no file, or it is damaged.
        std::optional<QJsonObject> object;
        // Why the file is damaged; empty when it is sound or missing.
        QString why;
    };
    TRead Read(const TSound &sound) const;
    QString SetAside(const QString &why);
    QString MakeFolder() const;

    QString folder_;
    QString path_;
    TClock clock_;
    TStateSharing sharing_;
    bool writable_ = true;
    // The version last read or written; none when there was no file.
    std::optional<TVersion> seen_;
    // What that version holds, once this library merged into it or took it
    // up: a save that finds it unchanged need not read and check it again.
    // Not kept from the start, which holds no more than it did.
    std::optional<QJsonObject> known_;
};
