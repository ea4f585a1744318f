#pragma once

// What the library gave each chat program of a pack, kept in the pack's
// folder at "加入", so that the chat menu knows which programs hold the pack
// from a few checks, never from reading every face at each opening, and a
// removal takes out only what was recorded.

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

// The record's file in a pack's folder; hidden, as the pack's index is.
inline const QString ChatRecordFileName = QStringLiteral(".tessmir-chats.json");

// What one chat program was given of a pack.
struct TChatGiven {
    // The links made in the program's folders (absolute paths).
    QStringList links;
    // Custom smileys added, as (shortcut, checksum).
    std::vector<std::pair<QString, QString>> smileys;

    bool Empty() const { return links.isEmpty() && smileys.empty(); }
};

// What program (a key of ChatPrograms()) was given of the pack in folder;
// empty when nothing was recorded, or the record is no file of ours (a
// link, too large, not the format).
TChatGiven ChatGiven(const QString &folder, const QString &program);

// Records given as what program holds of the pack in folder, replacing what
// was recorded for it; the file goes once no program holds anything.
// Throws EChatError.
void RecordChatGiven(const QString &folder, const QString &program, const TChatGiven &given);
