#pragma once

// What every chat program's export is written against: a pack of the library
// as the chats see it, and the one interface they all implement.

#include <QString>
#include <QStringList>

#include <stdexcept>
#include <vector>

struct TLibraryPack;

// A pack as the chat programs need it: where its faces lie and what each is
// called. The face library's index says all of it.
struct TChatFace {
    // The face's file name inside the pack's folder.
    QString file;
    QString name;
    // The pack's own shortcut ("/f12"), which chats cannot use as it is.
    QString shortcut;
};

struct TChatPack {
    QString name;
    // Absolute.
    QString folder;
    std::vector<TChatFace> faces;
};

// A pack of the face library as the chat programs see it.
TChatPack ChatPackOf(const TLibraryPack &pack);

// A chat program could not be given a pack, or a pack could not be taken out
// of it; the message says why, in Chinese. Nothing the program had is lost.
class EChatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What adding a pack to a chat program did.
struct TChatResult {
    // Faces the program has now that it did not have.
    int added = 0;
    // Faces it had already.
    int present = 0;
    // One line per face left out, in Chinese, saying which and why.
    QStringList skipped;
    // Anything else the user should know, in Chinese (a damaged file set aside).
    QStringList notices;
};

// One chat program's way of holding packs.
class TChatExport {
public:
    virtual ~TChatExport() = default;
    // Whether the program has (some of) the pack. Throws nothing.
    virtual bool Has(const TChatPack &pack) const = 0;
    // Gives the pack to the program; adding it again changes nothing. Throws EChatError.
    virtual TChatResult Add(const TChatPack &pack) = 0;
    // Takes the pack out of the program again, and nothing else. Throws EChatError.
    virtual void Remove(const TChatPack &pack) = 0;
};
