#pragma once

// The errors of the file layer, and why an operation failed in the user's
// words; both the files and the private folders raise them.

#include <QString>

#include <stdexcept>

// Why a file operation failed, in Chinese, from its errno value.
QString ErrorReason(int error);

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
