#pragma once

// Files as tests read and write them, for every test, with or without a window,
// and the texts that tests of names and cuts share.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

// The whole of the file at path; empty when it cannot be read.
QByteArray ReadFile(const QString &path);
// Writes bytes to path, replacing what was there; a file that cannot be
// opened or written whole fails the current test, and false says so.
bool WriteFile(const QString &path, const QByteArray &bytes);
// Every entry below folder, hidden ones included, by path relative to it, sorted.
QStringList EntriesBelow(const QString &folder);
// Everything below folder as EntriesBelow lists it, each with what it holds:
// a folder, a link and where it leads, or a file and its bytes' digest.
QStringList TreeBelow(const QString &folder);
// The payload stored under the given letter, as the program carries it.
QByteArray Payload(char letter);

// Characters of every width a cut of a name can meet: one UTF-16 unit and
// three bytes of UTF-8 (Chinese), a pair of surrogates and four bytes (an
// emoji, a rare character), and the two mixed.
struct TWideCharacter {
    const char *what;
    QString text;
};
const std::vector<TWideCharacter> &WideCharacters();
