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

// Removes every link in folder that leads to target, and nothing else.
void UnlinkFrom(const QString &folder, const QString &target);

// text cut to at most bytes bytes of UTF-8, at a character's end.
QByteArray Utf8Prefix(const QString &text, qsizetype bytes);
