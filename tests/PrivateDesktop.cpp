/*
 * Sets up a home folder and a records folder in which opening a pack, a folder or a web link
 * starts a handler chosen by the test. The constructor writes the handlers, their desktop entries
 * and the default choices, then builds the databases from them. Environment, Cover and Apply
 * direct programs to that home, and Handed reads back what the recording script was given. The
 * script and Handed share the role word, which names the record file. OpenersRunning needs none of
 * this state and looks in /proc.
 */
#include "PrivateDesktop.h"

#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <unistd.h>

namespace {

// exec goes in as it stands, with its field code: %f stands for one file, %u for one URL. Each
// type in types ends with a semicolon.
QByteArray Entry(const QByteArray &name, const QByteArray &exec, const QByteArray &types)
{
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\nMimeType=" + types + "\n";
}

} // namespace

TPrivateDesktop::TPrivateDesktop(TPacks packs, const QString &importerFolder, const QByteArray &script)
    : importerFolder_(importerFolder)
{
    // A failed check returns from the constructor only: the test is marked as failed, but the
    // object exists with the later steps undone.
    QVERIFY(home_.isValid() && records_.isValid());
    const QDir home(home_.path());
    QVERIFY(home.mkpath(".local/share/mime/packages") && home.mkpath(".local/share/applications") &&
            home.mkpath(".config") && home.mkpath(".nothing"));
    QVERIFY(QFile::copy(QStringLiteral(TESSMIR_SOURCE_DIR "/resources/mime/org.tessmir.Tessmir.xml"),
                        home.filePath(".local/share/mime/packages/org.tessmir.Tessmir.xml")));

    // Arguments are kept NUL-separated: a path may hold a line feed. The
    // web browser of last resort declines, as none would be there.
    const QString recorder = records_.filePath(QStringLiteral("record.sh"));
    // The first argument is the role and the second what was opened: "record.sh folders /tmp/a"
    // appends /tmp/a and a NUL to the file folders. The last test sets the exit status, 1 for
    // browser and 0 for other roles.
    WriteFile(recorder, "#!/bin/sh\nprintf '%s\\0' \"$2\" >> '" + QFile::encodeName(records_.path()) +
                        "/'\"$1\"\n[ \"$1\" != browser ]\n");
    QVERIFY(QFile::setPermissions(recorder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray record = QFile::encodeName(recorder);
    const QString applications = home.filePath(QStringLiteral(".local/share/applications/"));
    constexpr char PackTypes[] = "application/vnd.tessmir.face-package;application/vnd.tessmir.face-collection;";
    if (packs == PacksToImporter)
        QVERIFY(QFile::copy(QStringLiteral(TESSMIR_SOURCE_DIR "/resources/desktop/org.tessmir.Tessmir.Import.desktop"),
                            applications + QStringLiteral("org.tessmir.Tessmir.Import.desktop")));
    else if (packs == PacksToRecorder)
        WriteFile(applications + QStringLiteral("test-packs.desktop"), Entry("Packs", record + " packs %f", PackTypes));
    // The script's text becomes the handler's body, with the opened file as $1; nothing is
    // recorded unless the script does it.
    if (packs == PacksToScript) {
        const QString handler = records_.filePath(QStringLiteral("packs.sh"));
        WriteFile(handler, "#!/bin/sh\n" + script + "\n");
        QVERIFY(QFile::setPermissions(handler, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        WriteFile(applications + QStringLiteral("test-packs.desktop"), Entry("Packs", QFile::encodeName(handler) + " %f", PackTypes));
    }
    WriteFile(applications + QStringLiteral("test-folders.desktop"), Entry("Folders", record + " folders %f", "inode/directory;"));
    WriteFile(applications + QStringLiteral("test-web.desktop"),
          Entry("Web", record + " web %u", "x-scheme-handler/http;x-scheme-handler/https;"));
    // These names must match the desktop files written above.
    QByteArray choices = "[Default Applications]\ninode/directory=test-folders.desktop\n"
                         "x-scheme-handler/http=test-web.desktop\nx-scheme-handler/https=test-web.desktop\n";
    if (packs == PacksToRecorder || packs == PacksToScript)
        choices += "application/vnd.tessmir.face-package=test-packs.desktop\n"
                   "application/vnd.tessmir.face-collection=test-packs.desktop\n";
    else if (packs == PacksToImporter)
        choices += "application/vnd.tessmir.face-package=org.tessmir.Tessmir.Import.desktop\n"
                   "application/vnd.tessmir.face-collection=org.tessmir.Tessmir.Import.desktop\n";
    WriteFile(home.filePath(QStringLiteral(".config/mimeapps.list")), choices);

    // Both tools read the files written above, so they run last. A tool that cannot be started
    // gives a negative result and fails the check too.
    QCOMPARE(QProcess::execute(QStringLiteral("update-mime-database"), {home.filePath(".local/share/mime")}), 0);
    QCOMPARE(QProcess::execute(QStringLiteral("update-desktop-database"), {applications}), 0);
}

QProcessEnvironment TPrivateDesktop::Environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    Cover(environment);
    return environment;
}

void TPrivateDesktop::Cover(QProcessEnvironment &environment) const
{
    const QDir home(home_.path());
    // xdg-open recognises desktops by such variables and would pass the file to the desktop's own
    // opener; X-Generic below selects its generic path.
    for (const char *variable : {"KDE_SESSION_VERSION", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID"})
        environment.remove(QLatin1String(variable));
    environment.insert(QStringLiteral("HOME"), home_.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
    // An existing folder without entries, because an unset or empty variable means the system's
    // default folders.
    environment.insert(QStringLiteral("XDG_DATA_DIRS"), home.filePath(QStringLiteral(".nothing")));
    environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), home.filePath(QStringLiteral(".nothing")));
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("X-Generic"));
    // The opener's last resort, when nothing claims a file.
    environment.insert(QStringLiteral("BROWSER"), records_.filePath(QStringLiteral("record.sh")) + QStringLiteral(" browser"));
    if (!importerFolder_.isEmpty())
        environment.insert(QStringLiteral("PATH"), importerFolder_ + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
}

void TPrivateDesktop::Apply() const
{
    const QProcessEnvironment environment = Environment();
    for (const QString &name : environment.keys())
        qputenv(name.toLocal8Bit().constData(), QFile::encodeName(environment.value(name)));
}

// A role never called has no file and gives an empty list. The piece after the final NUL is empty
// and dropped: "a", NUL, "b", NUL gives two entries.
QStringList TPrivateDesktop::Handed(const char *role) const
{
    QFile file(records_.filePath(QLatin1String(role)));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList handed;
    for (const QByteArray &argument : file.readAll().split('\0'))
        if (!argument.isEmpty())
            handed << QFile::decodeName(argument);
    return handed;
}

// Counts only direct children of this process, leaving out zombies.
int OpenersRunning()
{
    int running = 0;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        // "pid (name) state parent ...", where the name may hold anything.
        const QByteArray status = ReadFile(QStringLiteral("/proc/%1/stat").arg(entry));
        // From "12 (a) b) S 7 1" this keeps "S 7 1": state first, then parent. Empty text splits
        // into one field and is skipped below.
        const QList<QByteArray> fields = status.mid(status.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 2 || fields[0] == "Z" || fields[1].toInt() != ::getpid())
            continue;
        // xdg-open is a shell script, so the interpreter is argument 0 and the script's path
        // argument 1.
        if (ReadFile(QStringLiteral("/proc/%1/cmdline").arg(entry)).split('\0').value(1).endsWith("/xdg-open"))
            ++running;
    }
    return running;
}
