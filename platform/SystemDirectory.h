#pragma once

// The install directory, where the main window writes pack files for the
// desktop's opener.

#include "PrivateFolder.h"

#include <QString>

// The directory pack files are written into and opened from, without a
// trailing separator: always an absolute path to a directory that only the
// user can reach (owned by the user, mode 0700). That is the desktop's
// runtime directory when it is one; otherwise a private directory made for
// this run, under a name no other user can predict or make first, and
// removed when the program ends. A shared directory such as /tmp would let
// another user plant or read the fixed file names. Throws EFileError, naming
// the folder and why, when no private directory can be made at all.
//
// The first call also removes what killed earlier runs of the user left
// there: the runs' own pack files and settings folders, and fallback
// directories that no live run holds. A live run holds a lock (flock) for
// as long as it runs; the kernel lets it go when the run ends, however.
QString GetSystemDirectory();

// The same directory, held open from the moment it was made or checked,
// without touching anything of earlier runs (an importer still reading a
// killed run's pack must find it there).
const TFolder &SystemFolder();

// Removes from folder (the install directory) what killed runs of the user
// left there, by the rules GetSystemDirectory sweeps with: a run whose lock
// nobody holds is dead; only names of its own are taken (its settings folder
// "tessmir-settings-<process>", its pack files), only entries the user owns,
// each as it is (a link as a link, never followed). With Keep, a dead run's
// pack files stay, and with them its lock, which tells the next sweep whose
// they are: an importer started for one of them may still be reading it.
// The shared names (tessmir.eip, tessmir.cfc) go with Remove, when no other
// run is alive.
enum class TDeadRunPacks { Keep, Remove };
void RemoveDeadRuns(const TFolder &folder, TDeadRunPacks packs);

// Removes what GetSystemDirectory made for this run (the directory it made,
// or its lock in the runtime directory). Runs when the program ends.
void ReleaseSystemDirectory();

// Whether path is an absolute path to a directory of the user's, mode 0700.
bool IsPrivateDirectory(const QString &path);

// Whether name is one of the files a run of process wrote into the install
// directory: "tessmir-<letter>-<process>-<number>.<type>" or its settings
// folder "tessmir-settings-<process>".
bool IsRunsOwnEntry(const QString &name, pid_t process);
