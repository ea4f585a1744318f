#pragma once

// The chat programs that take packs, as one table, and the steps the face
// library takes across all of them at once.

#include <QString>

#include <memory>
#include <vector>

#include "ChatPack.h"

class TPidginControl;

// The chat programs that take packs, and what each needs.
struct TChatProgram {
    // Stable, for settings and object names.
    const char *key;
    // What the library shows.
    const char *title;
    const char *addAction;
    const char *removeAction;
    // Relative to the home folder: the program's settings folder, whose
    // presence says the user has the program.
    const char *settings;
    // Given every pack at import, when the user has the program.
    bool atImport;
    std::unique_ptr<TChatExport> (*make)(const QString &home, TPidginControl &pidgin);
};

const std::vector<TChatProgram> &ChatPrograms();

// Whether the user has program: its settings folder is in home.
bool HasProgram(const TChatProgram &program, const QString &home);

// The programs of the table that have pack.
std::vector<const TChatProgram *> ProgramsHolding(const TChatPack &pack, const QString &home, TPidginControl &pidgin);

// Gives pack to every program the user has that takes packs at import. A
// program that cannot take it is reported and the others still get it.
struct TImportExport {
    const TChatProgram *program;
    TChatResult result;
    QString error;
};
std::vector<TImportExport> AddAtImport(const TChatPack &pack, const QString &home, TPidginControl &pidgin);

// Takes pack out of every program that has it, before the pack leaves the
// library (what each was given is recorded in the pack's folder). Throws
// EChatError with the first failure after trying them all.
void RemoveEverywhere(const TChatPack &pack, const QString &home, TPidginControl &pidgin);
