#pragma once

#include <QString>

// The directory pack files are written into and opened from, without a
// trailing separator: always an absolute path to a directory that only the
// user can reach (owned by the user, mode 0700). That is the desktop's
// runtime directory when it is one; otherwise a private directory made for
// this run, under a name no other user can predict or make first, and
// removed when the program ends. A shared directory such as /tmp would let
// another user plant or read the fixed file names. Throws std::runtime_error
// when no private directory can be made at all.
QString GetSystemDirectory();

// Whether path is an absolute path to a directory of the user's, mode 0700.
bool IsPrivateDirectory(const QString &path);
