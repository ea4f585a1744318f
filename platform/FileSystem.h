#pragma once

// Writing files and removing them again, never through a link, with a record
// of the files this process wrote so that only those go at the end.

#include <QByteArrayView>
#include <QString>

#include "FileError.h"
#include "PrivateFolder.h"

#include <memory>

// Closes a descriptor when it goes; a negative one is none.
class TDescriptor {
public:
    explicit TDescriptor(int descriptor)
        : descriptor_(descriptor)
    {
    }
    ~TDescriptor();
    TDescriptor(const TDescriptor &) = delete;
    TDescriptor &operator=(const TDescriptor &) = delete;
    int Get() const { return descriptor_; }

private:
    int descriptor_;
};

// True when something other than a directory stands at path. A symbolic link
// counts as itself, dangling or not, and is never followed.
bool FileExists(const QString &path);

// Removes the file or link at path; false when nothing was removed.
bool DeleteFile(const QString &path);

// The files this process wrote and may remove again. Two programs may write
// the same file names; each removes only a file it wrote that is still the
// file it wrote (same device, inode and modification time), never the other's.
//   ClaimFile records the file name in folder, of the identity its writer
//   saw on its own descriptor, as this process's own.
//   DeleteOwnFile removes path if it is still that file, and forgets it;
//   false when nothing was removed.
//   DeleteOwnFiles does so for every file claimed; it also runs when the
//   program ends in any orderly way (see TApplication).
void ClaimFile(const std::shared_ptr<const TFolder> &folder, const QString &name, const TFileIdentity &identity);
bool DeleteOwnFile(const QString &path);
void DeleteOwnFiles();

// Who may read a file a TFileStream makes.
enum class TFileAccess {
    // Readable and writable by its owner only; made anew over whatever file
    // stood at the path (create-or-truncate).
    OwnerOnly,
    // As any file of the user's, within the umask; the path must be free.
    Shared,
};

// A file created anew for writing. A symbolic link standing at the path is
// refused rather than followed. The descriptor is closed when the stream goes.
class TFileStream {
public:
    // Throws EFCreateError.
    explicit TFileStream(const QString &path, TFileAccess access = TFileAccess::OwnerOnly);
    ~TFileStream();
    TFileStream(const TFileStream &) = delete;
    TFileStream &operator=(const TFileStream &) = delete;

    // Writes all of data; throws EWriteError on a failed or short write.
    void Write(QByteArrayView data);
    // Waits until what was written is on the disk, for a file that is to
    // replace another by rename; throws EWriteError.
    void Sync();
    // Closes the file, reporting a failure the kernel delays until close;
    // throws EWriteError. Returns what was written, as its own descriptor
    // saw it just before: no later lookup by name can mistake another file
    // put in its place for it.
    TFileIdentity Close();

private:
    QString path_;
    int descriptor_ = -1;
};
