#pragma once

// Handing a file to the desktop's opener, as the main window does with each
// pack it installs; tests pass an opener of their own.

#include <QString>

#include <functional>

// Told when the file handed over was taken by no program: the opener could
// not be started or said it failed.
using TOpenRefused = std::function<void(const QString &path)>;

// Hands a file to whatever program the desktop has registered for its type,
// without waiting for that program.
using TShellOpen = std::function<void(const QString &path, const TOpenRefused &refused)>;

// The desktop's own opener, xdg-open, started straight away (one
// posix_spawn, no shell, no double fork). Its answer is watched through a
// process descriptor in the event loop, so the caller never waits: when it
// cannot be started, or exits with one of its failures (1 to 4), refused is
// called later from the event loop with path.
void ShellExecute(const QString &path, const TOpenRefused &refused);
