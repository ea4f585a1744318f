#pragma once

// The face library's model, without widgets: what the library window shows and
// the chat exports read.

#include "FaceSearch.h"
#include "LibraryState.h"
#include "PackIndex.h"
#include "Trash.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

struct TLibraryFace {
    // The face's PNG, an absolute path inside its pack's folder.
    QString file;
    QString name;
    // What the user types in a chat program to send it; may be empty.
    QString shortcut;
    // The MD5 of the PNG, 32 upper-case hexadecimal digits, as the pack's
    // index records it; empty when the folder has no sound index (FileKey
    // computes it from the file).
    QString key;
    // The name of the pack it belongs to.
    QString pack;
    // "<pack folder name>/<file name>": what recents and favourites keep, the
    // same across runs.
    QString id;
};

struct TLibraryPack {
    // From its index, else the folder's name.
    QString name;
    // Absolute, directly inside the library folder.
    QString folder;
    TIndexState index = TIndexState::Missing;
    // In the index's order, then the folder's other PNG files by name.
    std::vector<TLibraryFace> faces;

    qsizetype FaceCount() const { return qsizetype(faces.size()); }
    // The first face's file; empty for a folder without faces.
    QString FirstFace() const { return faces.empty() ? QString() : faces.front().file; }
};

// The size a copied face is put on the clipboard at.
enum class TCopiedSize {
    AsStored,
    // Scaled smoothly to fit a square of that side, keeping its shape.
    Pixels64,
    Pixels32,
};

// What limits the folders can claim: beyond them the rest is not shown.
namespace LibraryLimits {
inline constexpr qsizetype Packs = 1024;
inline constexpr qsizetype FacesPerPack = 16384;
// Directory entries looked at in one folder, faces or not.
inline constexpr qsizetype EntriesPerFolder = 65536;
inline constexpr qsizetype Recents = 32;
inline constexpr qsizetype Favourites = 4096;
// Faces whose copies are counted for the order of the search; beyond them,
// the one that leads least is forgotten.
inline constexpr qsizetype CopyCounts = 4096;
// A face's file as it is read to be copied.
inline constexpr qint64 FaceBytes = 16 << 20;
inline constexpr int FaceSide = 4096;
} // namespace LibraryLimits

// A face read to be copied: its PNG at the chosen size and the picture.
struct TCopiedFace {
    QByteArray png;
    QImage picture;
    // Why it could not be read, in Chinese; empty when it was.
    QString error;
};

// Reads face's file (no link, within LibraryLimits) and scales it to size;
// AsStored hands the file's own bytes over unchanged.
TCopiedFace CopiedFace(const TLibraryFace &face, TCopiedSize size);

// The face's key, from its index or else computed from its file; empty when
// the file cannot be read.
QString FileKey(const TLibraryFace &face);

// The packs under library as the model shows them, and how many there are.
struct TLibraryScan {
    // Ordered by name; at most LibraryLimits::Packs of them.
    std::vector<TLibraryPack> packs;
    // Every pack folder there, shown or not.
    qsizetype folders = 0;
};

// Every pack under library, ordered by name, as the model shows them; of a
// library of more than LibraryLimits::Packs folders, the first by their
// folders' names in the packs list's order, whatever order the directory
// lists them in. Reads and writes nothing else, so any thread may call it.
TLibraryScan ScanLibrary(const QString &library);
// The pack in folder as the model would read it now; none when no folder is
// there. Reads only, so any thread may call it: an import scans the pack it
// wrote beside the window's work, and hands the result to RefreshPack.
std::optional<TLibraryPack> ScanPackFolder(const QString &folder);

// The face library: the packs under one library folder (<Pictures>/Tessmir)
// and the user's recents, favourites and copied size under a data folder
// (LibraryDataFolder()). Every file under both is treated as another
// program's: links are not followed, indexes and state files are bounded and
// checked. Pointers to faces stay valid until the next Refresh, RefreshPack
// or RemovePack.
class TLibraryModel {
public:
    // Scans library and loads the state under dataFolder (empty: nothing is
    // kept across runs). clock names set-aside state files and dates removals;
    // trash is the desktop's trash folder that removed packs go to; pinyin
    // reads the names' pinyin for the search, what it says kept under
    // dataFolder (TKeptPinyin) with the recents, when a face is copied.
    // sharing is how the state files are shared with other libraries that
    // run at once: each change is merged into what the file holds then.
    TLibraryModel(const QString &library, const QString &dataFolder, TClock clock = &QDateTime::currentDateTime,
                  const QString &trash = DesktopTrashFolder(), TPinyinReader &pinyin = IcuPinyin(),
                  const TStateSharing &sharing = {});
    // The same with the packs ScanLibrary(library) gave, on any thread.
    TLibraryModel(const QString &library, TLibraryScan scan, const QString &dataFolder,
                  TClock clock = &QDateTime::currentDateTime, const QString &trash = DesktopTrashFolder(),
                  TPinyinReader &pinyin = IcuPinyin(), const TStateSharing &sharing = {});
    // Keeps what could not be saved yet (another library held a state file
    // past the wait), if it can now.
    ~TLibraryModel();
    TLibraryModel(const TLibraryModel &) = delete;
    TLibraryModel &operator=(const TLibraryModel &) = delete;

    QString Library() const { return library_; }
    QString DataFolder() const { return dataFolder_; }

    // Scans the whole library again and rebuilds the search.
    void Refresh();
    // Scans one pack's folder again after an import added or grew it (or
    // drops it when it is gone), and rebuilds the search.
    void RefreshPack(const QString &folder);
    // The same with what ScanPackFolder(folder) gave, on any thread; a scan
    // of another folder is made again.
    void RefreshPack(const QString &folder, std::optional<TLibraryPack> scanned);

    // Every pack, by name.
    const std::vector<TLibraryPack> &Packs() const { return packs_; }
    // How many pack folders the library holds: more than Packs() has when
    // there are more than LibraryLimits::Packs.
    qsizetype PackFolders() const { return folders_; }
    // The pack whose folder is folder; null when there is none.
    const TLibraryPack *Pack(const QString &folder) const;
    // The face of that id; null when it is not in the library.
    const TLibraryFace *Face(const QString &id) const;

    // The faces whose name, shortcut or pack's name holds text (Chinese
    // substrings, pinyin; ASCII letters in either case; see TFaceSearch),
    // from every pack, best first: the faces the user copies most and most
    // recently, by their Frecency, at least LeadingFrecency; then the rest in
    // TFaceSearch::Find's order (names and shortcuts equal to text first),
    // and within it in the packs' order.
    std::vector<const TLibraryFace *> Search(const QString &text) const;
    // Reads the pinyin of every face on a thread of its own from now on,
    // and again whenever the library changes, ahead of the searches that
    // need it. Until then the first such search starts it.
    void ReadPinyinAhead();

    // How much face leads a search now: the number of times it was copied,
    // halved for every week since the last of them (FrecencyHalfLife); 0 for
    // a face never copied. Kept across runs with the recents.
    double Frecency(const TLibraryFace &face) const;
    // A face leads while its frecency is at least this: a single copy for
    // three weeks, eight copies for six.
    static constexpr double LeadingFrecency = 1.0 / 8;
    static constexpr qint64 FrecencyHalfLife = qint64(7) * 24 * 60 * 60 * 1000;

    // The last faces copied, newest first, at most LibraryLimits::Recents.
    std::vector<const TLibraryFace *> Recents() const;
    // Records that face was copied: it moves to the front of the recents, and
    // its copies are counted (at most LibraryLimits::CopyCounts faces are).
    // The recents are then those on disk, with what other libraries noted.
    void NoteCopied(const TLibraryFace &face);

    // The favourites, in the order they were starred.
    std::vector<const TLibraryFace *> Favourites() const;
    bool IsFavourite(const TLibraryFace &face) const;
    // Stars or unstars face; returns whether it is a favourite now. The
    // favourites are then those on disk, with what other libraries starred
    // and unstarred.
    bool ToggleFavourite(const TLibraryFace &face);

    // Takes up the recents and favourites that another library kept since
    // this one last read or saved them (this library's changes not yet on
    // disk stay on top); returns whether they changed. Looks only at the
    // files' status when nobody wrote them.
    bool TakeUpOthersChanges();

    // Each setting is kept as this library last set it: another library's
    // setting reaches the file, not this run, whose window shows its own.
    TCopiedSize CopiedSize() const { return copiedSize_; }
    void SetCopiedSize(TCopiedSize size);
    // Whether a face chosen in the quick picker is pasted into the window
    // that had the keyboard, rather than only copied.
    bool AutoPaste() const { return autoPaste_; }
    void SetAutoPaste(bool paste);

    // Moves the pack's folder to the desktop's trash (<trash>/files, with its
    // info file, see MoveToTrash), or with TRemoval::ForGood deletes it
    // (DeleteForGood), and drops its faces from the recents and favourites.
    // The window asks first. Returns where the folder went (its own path once
    // deleted); empty when it failed (TakeMessages says why).
    enum class TRemoval { ToTrash, ForGood };
    QString RemovePack(const QString &folder, TRemoval removal = TRemoval::ToTrash);
    // Why the pack's folder would find no trash (WhyNoTrash); empty when it has one.
    QString WhyNoTrash(const QString &folder) const;

    // The messages, in Chinese, that the window should show since it last
    // asked: a state file set aside, a state file that could not be written, a
    // pack that could not be removed.
    QStringList TakeMessages();

private:
    // A face's copies: how many, and the last one's time in milliseconds
    // since 1970 (UTC).
    struct TCopies {
        qint64 count = 0;
        qint64 last = 0;
    };
    using TCopiesById = QHash<QString, TCopies>;
    // What the user did, as it is kept: applied to this library's lists at
    // once, and at the save to what the file holds then, so that what other
    // libraries did meanwhile stays (a star another added stays, one it
    // removed stays removed, copies add up).
    struct TChange {
        enum class TKind { Copied, Starred, Unstarred, PackRemoved };
        TKind kind;
        // The face's id; for PackRemoved, the pack's folder name and a slash.
        QString id;
        // When it was copied, in milliseconds since 1970 (UTC).
        qint64 time = 0;
    };

    void Rebuild();
    void SaveRecents(TLockWait wait = TLockWait::Bounded);
    void SaveFavourites(TLockWait wait = TLockWait::Bounded);
    void SaveSettings(TLockWait wait = TLockWait::Bounded);
    void Note(const QString &message);
    void Note(const QStringList &messages);
    std::vector<const TLibraryFace *> Existing(const QStringList &ids) const;
    bool Gone(const QString &id) const;
    void Apply(const TChange &change, QStringList &recents, TCopiesById &copies) const;
    bool Apply(const TChange &change, QStringList &favourites) const;
    void ForgetLeastCopied(TCopiesById &copies, const QString &kept) const;
    void KeepFavouriteIds();

    static void ReadRecents(const QJsonObject &object, QStringList &recents, TCopiesById &copies);
    static double Frecency(const TCopies &copies, qint64 now);

    QString library_;
    QString dataFolder_;
    TClock clock_;
    QString trash_;
    std::vector<TLibraryPack> packs_;
    qsizetype folders_ = 0;
    TKeptPinyin pinyin_;
    TFaceSearch search_;
    bool pinyinAhead_ = false;
    // Every face by its search number and by its id.
    std::vector<const TLibraryFace *> faces_;
    QHash<QString, const TLibraryFace *> byId_;
    QStringList recents_;
    // By face id; faces no longer in the library are kept, as they may come back.
    TCopiesById copies_;
    QStringList favourites_;
    // The favourites again, to look one up.
    QSet<QString> favouriteIds_;
    TCopiedSize copiedSize_ = TCopiedSize::AsStored;
    bool autoPaste_ = true;
    std::unique_ptr<TStateFile> recentsFile_;
    std::unique_ptr<TStateFile> favouritesFile_;
    std::unique_ptr<TStateFile> settingsFile_;
    // What is not on disk yet, in the order it was done.
    std::vector<TChange> recentsChanges_;
    std::vector<TChange> favouritesChanges_;
    bool copiedSizeChanged_ = false;
    bool autoPasteChanged_ = false;
    QStringList messages_;
};
