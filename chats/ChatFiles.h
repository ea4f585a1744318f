#pragma once

// File steps every chat program's export takes in the user's home, where
// anything may stand at any path: links are never written through, and what
// the user had is set aside, never overwritten. Each throws EChatError.

#include <QByteArray>
#include <QString>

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

// Whether path is a symbolic link that leads to target (both compared as
// canonical paths).
bool LinksTo(const QString &path, const QString &target);

// Links target into folder under name, or under "name (2)"… when name is
// taken by anything else. A link to target already there is kept. Returns
// whether a link was made.
bool LinkInto(const QString &folder, const QString &name, const QString &target);

// Removes the links LinkInto made in folder for target (named name or
// "name (2)"…, leading to target), and nothing else: a link of the user's
// own under another name stays.
void UnlinkFrom(const QString &folder, const QString &name, const QString &target);

// Whether the file at path is one Tessmir wrote: a plain file that holds
// signature on a line of its own (blanks around it aside). A missing file is no one's; a link or
// anything else there is the user's.
enum class TOwner { Nobody, Tessmir, User };
TOwner OwnerOf(const QString &path, const QByteArray &signature);

// Throws, naming path and program, when the file at path is the user's own
// (OwnerOf): the chat program reads the pack's file only under that name,
// so the pack cannot be given to it while that file stays.
void RefuseUsersFile(const QString &path, const QByteArray &signature, const QString &program);

// Where writing path goes: path itself, or, where the user keeps a link
// there (as dotfile managers do), the file it leads to, so that the link
// stays the user's and what it leads to is replaced whole.
QString WrittenThroughLinks(const QString &path);

// text cut to at most bytes bytes of UTF-8, at a character's end.
QByteArray Utf8Prefix(const QString &text, qsizetype bytes);
