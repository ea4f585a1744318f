#pragma once

#include <QByteArray>
#include <QString>

// Reading and moving files under folders that other programs write too: the
// library's pack folders and the data folder. Nothing here follows a
// symbolic link.

struct TReadFile {
    bool read = false;
    QByteArray bytes;
    // Why it was not read, in Chinese; empty when there is no file.
    QString error;
};

// The plain file at path, at most limit bytes; a link, a folder, a device or
// a bigger file is refused.
TReadFile ReadBoundedFile(const QString &path, qint64 limit);

enum class TEntryKind { None, File, Folder, Other };

// What stands at path itself (a link is Other, whatever it points to).
TEntryKind EntryKind(const QString &path);

// Whether name can be a file name here: it round-trips through the file
// system's encoding and holds no control character or separator.
bool IsPlainName(const QString &name);

// Renames from to to without replacing anything there. Returns errno, 0 on
// success.
int RenameWithoutReplacing(const QString &from, const QString &to);

// Writes bytes to path through QSaveFile: the old file stays whole until the
// new one is complete. Returns why it failed, in Chinese; empty on success.
QString WriteAtomically(const QString &path, const QByteArray &bytes);
