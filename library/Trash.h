#pragma once

// Removing a pack from the library into the desktop's trash, from where the
// user can put it back, or, on a disk with no trash to be had, for good.

#include <QDateTime>
#include <QString>

// The desktop's home trash: $XDG_DATA_HOME/Trash when that is an absolute
// path, else $HOME/.local/share/Trash when HOME is; empty when neither is.
QString DesktopTrashFolder();

struct TTrashed {
    // Where the item went, inside trash's files folder; empty on failure.
    QString path;
    // Why it did not go, in Chinese; empty on success.
    QString error;
};

// Moves the file or folder at path into the trash as the freedesktop.org
// trash does: an info file in info/ made first (atomically, under a name no
// other item has), then one rename into files/, so a file manager lists it
// and can put it back. The trash is homeTrash where path is on its disk;
// on another disk it is that disk's own, at the top of its file system:
// $topdir/.Trash/$uid where $topdir/.Trash is a folder with the sticky bit
// (made by the administrator for every user), else $topdir/.Trash-$uid, made
// when missing; its info files name the item relative to $topdir. Nothing
// is copied. Folders of a trash that are links, or anything but folders (or
// a .Trash-$uid of another user), are refused.
//
// This stands in for QFile::moveToTrash, which trashes into the current
// folder's files/ when $XDG_DATA_HOME does not exist yet and loops forever
// when it cannot create an info file.
TTrashed MoveToTrash(const QString &path, const QString &homeTrash, const QDateTime &now);

// Why path would find no trash to go to, in Chinese ("X 不是你自己的文件夹",
// "只读文件系统"); empty when MoveToTrash has one for it. The trash is made
// as MoveToTrash would make it.
QString WhyNoTrash(const QString &path, const QString &homeTrash);

// Deletes the folder at path and everything in it for good. Every step goes
// through descriptors of the folders inside it, so a link in it is removed
// as a link and never followed (what it leads to stays, wherever it is),
// and nothing on another file system mounted inside it is touched. Returns
// why it could not delete everything, in Chinese; empty when the folder is
// gone.
QString DeleteForGood(const QString &path);
