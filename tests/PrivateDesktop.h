#pragma once

// A private desktop for tests that let a program call the desktop's real
// opener, so that nothing the machine has installed is started.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A desktop of the test's own for the desktop's real opener (xdg-open): a
// home, data and config folders that hide the machine's own applications and
// choices, the program's pack types, and a handler that records what it is
// handed and exits, for packs (unless the importer or a script of the test's
// is to take them), folders, web addresses and the opener's last resort, a
// web browser, which declines. Nothing the machine has installed is ever
// started.
class TPrivateDesktop {
public:
    enum TPacks { PacksToRecorder, PacksToImporter, PacksToScript, PacksUnhandled };

    // importerFolder: where tessmir-import is, put first on the PATH.
    // script: for PacksToScript, the body of a shell script that receives
    // the pack's path as $1.
    explicit TPrivateDesktop(TPacks packs, const QString &importerFolder = {}, const QByteArray &script = {});

    QString Home() const { return home_.path(); }
    // Where the handlers keep what they were handed.
    QString Records() const { return records_.path(); }
    // The machine's environment with the private desktop over it.
    QProcessEnvironment Environment() const;
    // Puts the private desktop over environment: its home, XDG folders,
    // browser and PATH, and no other desktop's variables.
    void Cover(QProcessEnvironment &environment) const;
    // Sets the same in this process, for the programs it starts from now on.
    void Apply() const;
    // What the handler of role ("packs", "folders", "web", "browser") was
    // handed, in order, each argument exactly as it arrived.
    QStringList Handed(const char *role) const;

private:
    QTemporaryDir home_;
    QTemporaryDir records_;
    QString importerFolder_;
};

// The desktop's openers (xdg-open) that this process started and that still
// run: each runs as long as the program it started, so a start that handed
// its pack over has ended with its opener, and the library's opener stays.
int OpenersRunning();
