#pragma once

// File steps every chat program's export takes in the user's home, where
// anything may stand at any path: links are never written through, and what
// the user had is set aside, never overwritten. Each throws EChatError.

#include <QByteArray>
#include <QString>
#include <QStringList>

// Replaces path with a file holding bytes, in one rename: a reader sees the
// old file or the new one, and a link standing at path is replaced, not followed.
void WriteReplacing(const QString &path, const QByteArray &bytes);

// Creates folder (only the user may enter it) unless a folder, or a link to
// one, is there already.
void MakeFolder(const QString &folder);

// Renames path to path.damaged (numbered when that is taken) and returns the new name.
QString SetAside(const QString &path);

// The file at path when it is a plain file of at most limit bytes; a link,
// a folder or a larger file is not read.
enum class TRead { Read, Missing, NotPlain, TooLarge, Failed };
TRead ReadPlainFile(const QString &path, qint64 limit, QByteArray *bytes);

// Whether path is a symbolic link holding exactly target, as LinkInto makes
// them: a link that only ends up at the same place (through another link
// standing at target's name) is someone else's.
bool LinksExactlyTo(const QString &path, const QString &target);

// The link in folder that LinkInto would have made for target: named name
// or "name (2)"…, holding exactly target; empty when there is none.
QString LinkFor(const QString &folder, const QString &name, const QString &target);

// Links target into folder under name, or under "name (2)"… when name is
// taken by anything else. A link of those names holding exactly target is
// kept. Returns the link's path, and in made whether it is new.
QString LinkInto(const QString &folder, const QString &name, const QString &target, bool *made);

// Removes the links LinkInto made in folder for target (named name or
// "name (2)"…, holding exactly target), and nothing else: a link of the
// user's own under another name, or leading elsewhere, stays.
void UnlinkFrom(const QString &folder, const QString &name, const QString &target);

// A folder of Tessmir's own inside a pack's folder (".tessmir-pidgin"),
// where a chat program's files for the pack are written beside, never over,
// what the user keeps in the pack's folder. It is held open, and everything
// is written through its descriptor: whatever else stands at its name (a
// link, a file) is taken away first, as the name is ours and nothing of the
// user's can be lost with it.
class TOwnFolder {
public:
    // Throws EChatError.
    TOwnFolder(const QString &parent, const QString &name);
    ~TOwnFolder();
    TOwnFolder(const TOwnFolder &) = delete;
    TOwnFolder &operator=(const TOwnFolder &) = delete;

    // Replaces the file name with one holding bytes, in one rename. Throws.
    void Write(const QString &name, const QByteArray &bytes) const;
    // Links name to target, replacing what stood there. Throws.
    void Link(const QString &name, const QString &target) const;
    // Removes every link in the folder. Throws.
    void RemoveLinks() const;

private:
    QString path_;
    int descriptor_ = -1;
};

// Takes away what TOwnFolder(parent, name) held: its links and the files
// named in files, then the folder itself when nothing else is left in it
// (something the user put there stays, and with it the folder). Throws.
void RemoveOwnFolder(const QString &parent, const QString &name, const QStringList &files);

// Where writing path goes: path itself, or, where the user keeps a link
// there (as dotfile managers do), the file it leads to, so that the link
// stays the user's and what it leads to is replaced whole.
QString WrittenThroughLinks(const QString &path);

// text cut to at most bytes bytes of UTF-8, at a character's end.
QByteArray Utf8Prefix(const QString &text, qsizetype bytes);
