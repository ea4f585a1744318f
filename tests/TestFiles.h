#pragma once

// Files as tests read and write them, for every test, with or without a window.

#include <QByteArray>
#include <QString>
#include <QStringList>

// The whole of the file at path; empty when it cannot be read.
QByteArray ReadFile(const QString &path);
// Writes bytes to path, replacing what was there; a file that cannot be
// opened or written whole fails the current test, and false says so.
bool WriteFile(const QString &path, const QByteArray &bytes);
// Every entry below folder, hidden ones included, by path relative to it, sorted.
QStringList EntriesBelow(const QString &folder);
// The payload stored under the given letter, as the program carries it.
QByteArray Payload(char letter);
