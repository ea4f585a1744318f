#pragma once

// Reading and checking pack files (.cfc and .eip): every count, name and face
// against the pack's limits, before anything is written.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <stdexcept>
#include <vector>

// A pack that cannot be imported; the message says what is wrong, in Chinese.
class EPackError : public std::runtime_error {
public:
    // damaged: the pack breaks its format, and what says how is for the
    // curious; otherwise it is refused for what its user can act on (a
    // limit, a name, a version, a file that cannot be read).
    explicit EPackError(const std::string &why, bool damaged = true)
        : std::runtime_error(why)
        , damaged_(damaged)
    {
    }
    bool Damaged() const { return damaged_; }

private:
    bool damaged_;
};

// An import that was told to stop before it was done; nothing of it is kept.
class EImportStopped : public std::exception {};

// One face of a pack, read and checked: its PNG bytes as the pack carries
// them, which decode to its picture.
struct TFace {
    QString shortcut;
    QString name;
    QByteArray png;
};

// A pack's faces share the bytes the pack was read from, which the pack keeps
// and nobody changes: a face's png is valid as long as the pack (or a copy of
// it) lives. Copy it to keep it longer.
struct TFacePack {
    QByteArray bytes;
    QString name;
    std::vector<TFace> faces;
};

// What a pack may claim. Tessmir's own packs stay far below every one of
// these; they bound what a damaged or hostile file can cost.
namespace PackLimits {
inline constexpr qint64 PackBytes = 64 << 20;
inline constexpr qint64 Faces = 4096;
inline constexpr qint64 FaceBytes = 1 << 20;
inline constexpr int FaceSide = 1024;
// The faces' stored bytes. The faces are written as they are stored, so this
// bounds what an import writes; and the time it takes to inflate them, which
// for hostile data (empty deflate blocks, each with codes of its own) comes
// to about 70 ms per MiB.
inline constexpr qint64 StoredBytes = 48 << 20;
// The faces' pictures decoded for display (TPngHeader::DisplayBytes).
inline constexpr qint64 DisplayBytes = 256 << 20;
inline constexpr qint64 ConfigBytes = 1 << 20;
inline constexpr qint64 DirectoryEntries = 16384;
} // namespace PackLimits

// Reads and checks a whole pack, .cfc or .eip (told apart by their first
// bytes): its header and version, every count and length against the data's
// size, every name (no path characters, nothing that hides or reorders the
// text), and every face, which must be a sound PNG (TPngChecker) within the
// limits; the limits are checked before any face is inflated. Throws
// EPackError, whose message says which field of which face is wrong; nothing
// is kept of a pack that fails. When *stop becomes true (a signal handler
// sets it), the reading ends soon after with EImportStopped: no face after
// the one being read then is taken. found, where given, is called on the
// reading thread with each face's index as the face is found, before the
// checks of its picture are done; a test stops a read there.
using TFaceFound = std::function<void(size_t face)>;
TFacePack ReadPack(QByteArrayView data, const std::atomic<bool> *stop = nullptr, const TFaceFound &found = {});

// Reads the file at path at once, closes it and reads the pack from its
// bytes. Throws EPackError or EImportStopped.
TFacePack ReadPackFile(const QString &path, const std::atomic<bool> *stop = nullptr);

// Whether c changes the direction text is laid out in (the bidirectional
// embeddings, overrides, isolates and marks): a name holding one can show
// itself as another (an override before "gnp.exe" shows "exe.png").
bool ReordersText(char32_t c);

// text without those characters: how names the reader never checked (a
// folder's, a file's, an index's) are shown.
QString WithoutReordering(const QString &text);
