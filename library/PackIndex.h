#pragma once

// The index that keeps a pack's names and shortcuts in its folder after the
// import, as the importer writes it and the library reads it.

#include <QByteArrayView>
#include <QString>

#include <vector>

// The index a pack's folder keeps beside its faces, so that their names,
// shortcuts and keys outlive the pack file (resources/FORMATS.md, "The pack
// index"). It is a hidden file, so file managers show only the pictures.
inline const QString PackIndexFileName = QStringLiteral(".tessmir-index.json");

// What an index may claim; anything beyond is a damaged index.
namespace IndexLimits {
inline constexpr qint64 IndexBytes = 4 << 20;
inline constexpr qsizetype Faces = 16384;
// Characters of a file name, a face's name or shortcut, or the pack's name.
inline constexpr qsizetype TextLength = 256;
} // namespace IndexLimits

struct TIndexedFace {
    // The face's PNG file, a plain name inside the pack's folder.
    QString file;
    QString name;
    QString shortcut;
    // The MD5 of the face's PNG, 32 upper-case hexadecimal digits.
    QString key;

    bool operator==(const TIndexedFace &other) const;
};

struct TPackIndex {
    QString name;
    std::vector<TIndexedFace> faces;

    bool operator==(const TPackIndex &other) const;
};

enum class TIndexState {
    Sound,
    // No index file: a folder the user made, or one imported before indexes.
    Missing,
    // An index that is no file of ours: a link, too big, not the format, a
    // field out of bounds or a face file name that leads anywhere else.
    Damaged,
};

struct TReadIndex {
    TIndexState state = TIndexState::Missing;
    // Empty unless state is Sound.
    TPackIndex index;
};

// A face's key: the MD5 of its PNG bytes, as the pack formats define it.
QString FaceKey(QByteArrayView png);

// Whether name may stand in an index as a face's file: a PNG's plain name,
// no path, no control character, not hidden.
bool IsFaceFileName(const QString &name);

// The index in folder, read without following a link and within the limits.
TReadIndex ReadPackIndex(const QString &folder);

// The index as its file holds it, and back; ParsePackIndex gives Damaged for
// anything that breaks the format or the limits.
QByteArray PackIndexBytes(const TPackIndex &index);
TReadIndex ParsePackIndex(QByteArrayView bytes);

// old with added folded in: a face whose file both name takes added's name,
// shortcut and key; the rest of added follows old's faces; the name is
// added's.
TPackIndex MergedIndex(const TPackIndex &old, const TPackIndex &added);

// The importer's part: the index a pack's folder holds once an import's faces
// are in it, written with them. The importer stages the index in its staging
// folder before anything moves into place; a new folder then takes it along,
// and an existing one gets it renamed over its old index.
class TPackIndexUpdate {
public:
    // Reads folder's index as it stands (none when the folder is not there).
    TPackIndexUpdate(const QString &folder, const QString &packName);

    // One face of the import, under its file name in folder, with its
    // FaceKey. Names and shortcuts lose control characters and are cut to
    // the index's limits.
    void Add(const QString &file, const QString &name, const QString &shortcut, const QString &key);
    // Whether the folder's index already says everything this import adds.
    bool Current() const;
    // Whether the folder's sound index is another pack's: one whose name
    // only cleans to the same folder name.
    bool OfAnotherPack() const;
    // Writes the merged index into staging. Returns why it failed, in
    // Chinese; empty when written.
    QString Stage(const QString &staging) const;
    // Renames the staged index (in the folder open at staging) over the
    // index of the pack's folder open at folder, atomically: through the
    // descriptors, whatever their paths name by then. Returns why it failed,
    // in Chinese; empty when done.
    QString Commit(int staging, int folder) const;

private:
    QString folder_;
    TPackIndex old_;
    // Whether the index on disk is missing, damaged or names faces that are gone.
    bool stale_ = true;
    // Whether the folder is there already, so that Commit replaces its index.
    bool replacing_ = false;
    TPackIndex added_;
};
