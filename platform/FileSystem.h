#pragma once

#include <QByteArrayView>
#include <QString>

#include <stdexcept>

// A file that could not be created: "Cannot create file <path>".
class EFCreateError : public std::runtime_error {
public:
    explicit EFCreateError(const QString &path);
};

// A file that was created but could not be written in full: "Cannot write file <path>".
class EWriteError : public std::runtime_error {
public:
    explicit EWriteError(const QString &path);
};

// True when something other than a directory stands at path. A symbolic link
// counts as itself, dangling or not, and is never followed.
bool FileExists(const QString &path);

// Removes the file or link at path; false when nothing was removed.
bool DeleteFile(const QString &path);

// A file created anew (create-or-truncate) for writing, readable and writable
// by its owner only. A symbolic link standing at the path is refused rather
// than followed. The descriptor is closed when the stream goes.
class TFileStream {
public:
    // Throws EFCreateError.
    explicit TFileStream(const QString &path);
    ~TFileStream();
    TFileStream(const TFileStream &) = delete;
    TFileStream &operator=(const TFileStream &) = delete;

    // Writes all of data; throws EWriteError on a failed or short write.
    void Write(QByteArrayView data);
    // Closes the file, reporting a failure the kernel delays until close; throws EWriteError.
    void Close();

private:
    QString path_;
    int descriptor_ = -1;
};
