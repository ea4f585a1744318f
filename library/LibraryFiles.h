#pragma once

// Reading and moving files under folders that other programs write too: the
// library's pack folders and the data folder. Nothing here follows a
// symbolic link.

#include <QByteArray>
#include <QString>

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

// Whether c is a control character (C0, DEL or C1), as QChar::category
// says, without its table lookup: names are checked by the thousand.
inline bool IsControl(QChar c)
{
    return c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f);
}

// Whether name can be a file name here: no separator, no control character.
bool IsPlainName(const QString &name);

// A name as a folder lists it, decoded; empty when its bytes are no UTF-8
// (the file system's encoding), whose decoded name would reach another file
// or none.
QString DecodedName(const char *name);

// Renames from to to without replacing anything there. Returns errno, 0 on
// success.
int RenameWithoutReplacing(const QString &from, const QString &to);

// Writes bytes to a new file beside path, on the disk, then renames it over
// path: the old file stays whole until the new one is complete, and no
// failure of a write, sync or close passes unseen. The new file is held
// locked until it has its name. Returns why it failed, in Chinese; empty on
// success.
QString WriteAtomically(const QString &path, const QByteArray &bytes);

// Removes the new files that writes of path cut short left beside it (a
// killed program's "<path>.<random>.new"): those no live writer holds
// locked. Anything else there is left alone.
void RemoveDeadWrites(const QString &path);
