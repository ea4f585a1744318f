#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A desktop of the test's own for the desktop's real opener (xdg-open): a
// home, data and config folders that hide the machine's own applications and
// choices, the program's pack types, and a handler that records what it is
// handed and exits, for packs (unless the importer is to take them), folders,
// web addresses and the opener's last resort, a web browser. Nothing the
// machine has installed is ever started.
class TPrivateDesktop {
public:
    enum TPacks { PacksToRecorder, PacksToImporter, PacksUnhandled };

    // importerFolder: where tessmir-import is, for PacksToImporter.
    explicit TPrivateDesktop(TPacks packs, const QString &importerFolder = {});

    QString Home() const { return home_.path(); }
    // Where the handlers keep what they were handed.
    QString Records() const { return records_.path(); }
    // The machine's environment with the private desktop over it.
    QProcessEnvironment Environment() const;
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
