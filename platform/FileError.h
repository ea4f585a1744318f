#pragma once

// The errors of the file layer, and why an operation failed in the user's
// words; both the files and the private folders raise them. Qt Core alone,
// so that the pack reader says why a pack could not be read the same way.

#include <QString>

#include <exception>
#include <stdexcept>

// What the failed operation was doing: "no permission" or "not there" mean
// a different thing for a file read than for one written.
enum class TFileOperation { Writing, Reading };

// Why a file operation failed, in Chinese, from its errno value.
QString ErrorReason(int error, TFileOperation operation = TFileOperation::Writing);

// What went wrong, in the user's words, for any error that reaches the
// user: a file error with why, running out of memory or of threads in
// Chinese, and never the name of an exception's type.
QString ErrorText(const std::exception &error);

// A file error whose message is the system's own text with the path; the
// errno value behind it tells the user why.
class EFileError : public std::runtime_error {
public:
    EFileError(const QString &message, int error);
    int Error() const { return error_; }

private:
    int error_;
};

// A file that could not be created: "Cannot create file <path>".
class EFCreateError : public EFileError {
public:
    EFCreateError(const QString &path, int error);
};

// A file that was created but could not be written in full: "Cannot write file <path>".
class EWriteError : public EFileError {
public:
    EWriteError(const QString &path, int error);
};
