#pragma once

#include <QString>

#include <functional>

// Hands a file to whatever program the desktop has registered for its type,
// without waiting for that program.
using TShellOpen = std::function<void(const QString &path)>;

// The desktop's own opener (xdg-open and friends); its answer is not looked at.
void ShellExecute(const QString &path);
