// A session with all six web pages keeps nothing in the home folder: not the
// web engine's certificate database, not Qt's settings, whether it exits or
// is killed. A certificate folder the user had before is left as it was.

#include "Application.h"
#include "HttpFixture.h"
#include "PrivateDesktop.h"
#include "Umain.h"
#include "Waits.h"
#include "WindowTest.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How long a page may take to show: the engine's processes start with it,
// and a loaded machine may keep them waiting for long. Only a hang guard;
// every wait ends as soon as the page is there.
constexpr int EngineWait = HangGuard;
// A whole session: its own waits for its pages end it before this does.
constexpr int SessionWait = 10 * EngineWait;

// Every entry below folder with its size, times of change and contents.
QStringList Listing(const QString &folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        entries << QStringLiteral("%1 %2 %3 %4")
                       .arg(QDir(folder).relativeFilePath(path))
                       .arg(info.size())
                       .arg(info.lastModified().toMSecsSinceEpoch())
                       .arg(info.isFile() ? QString::fromLatin1(ReadFile(path).toHex().left(64)) : QString());
    }
    entries.sort();
    return entries;
}

// The session, in a process of its own: the engine reads the home folder
// when it starts. The publisher's pages come over HTTP, the search portal
// over HTTPS with a certificate the engine checks (against its database) and
// refuses; each page is shown until it is there. The session says whether
// the engine's database was in the home by then, and exits or is killed.
int Session(bool killed)
{
    int argc = 1;
    char name[] = "tst_freshhome";
    char *argv[] = {name, nullptr};
    TApplication application(argc, argv);
    THttpFixture publisher;
    for (const char *page : {"cailing", "radio", "tv", "soft", "gooduser"})
        publisher.Serve(QByteArray("/") + page + ".htm",
                        {"text/html; charset=utf-8", QByteArray("<title>") + page + "</title>", ""});
    THttpFixture portal(QStringLiteral(TESSMIR_TEST_FIXTURES "/untrusted.pem"),
                        QStringLiteral(TESSMIR_TEST_FIXTURES "/untrusted.key"));
    TRecordingDesktop desktop;
    TFmain window(desktop.Desktop(), TWebAddresses{publisher.Base(), portal.Base() + QStringLiteral("/search/")});
    window.show();
    auto *pages = window.findChild<QTabWidget *>(QStringLiteral("PageControl1"));
    for (int page = 1; page < pages->count(); ++page) {
        pages->setCurrentIndex(page);
        QWebEngineView *view = nullptr;
        if (!QTest::qWaitFor(
                [&] {
                    view = pages->currentWidget()->findChild<QWebEngineView *>();
                    return view && !view->title().isEmpty() && view->title() != view->url().toString() &&
                           view->url().host() == QStringLiteral("127.0.0.1");
                },
                EngineWait))
            return 3;
    }
    if (QFileInfo::exists(QDir::home().filePath(QStringLiteral(".pki/nssdb/cert9.db"))))
        std::puts("the engine's database was there");
    std::fflush(stdout);
    // As a terminal or a harness would: the whole process group at once.
    if (killed)
        ::kill(0, SIGKILL);
    window.close();
    return 0;
}

// Whether the process a killed session leaves to clean up after it (it
// names itself tessmir-cleanup) still runs for the session in home.
bool CleanUpRunsFor(const QString &home)
{
    const QByteArray ours = "HOME=" + QFile::encodeName(home) + '\0';
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const QString process = QStringLiteral("/proc/") + pid;
        if (ReadFile(process + QStringLiteral("/comm")).trimmed() != "tessmir-cleanup")
            continue;
        const QByteArray stat = ReadFile(process + QStringLiteral("/stat"));
        const bool zombie = stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z";
        if (!zombie && ('\0' + ReadFile(process + QStringLiteral("/environ"))).contains('\0' + ours))
            return true;
    }
    return false;
}

} // namespace

class TestFreshHome : public QObject {
    Q_OBJECT

private slots:
    void sessionLeavesTheHomeAsItWas_data();
    void sessionLeavesTheHomeAsItWas();
};

void TestFreshHome::sessionLeavesTheHomeAsItWas_data()
{
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("killed");

    const struct {
        const char *name;
        QStringList folders;
        QStringList files;
    } homes[] = {
        {"a fresh home", {}, {}},
        {"a .pki of the user's, with a file of theirs", {".pki"}, {".pki/notes.txt"}},
        {"a database of the user's, in part", {".pki", ".pki/nssdb"}, {".pki/nssdb/cert9.db", ".pki/nssdb/pkcs11.txt"}},
    };
    for (const auto &home : homes)
        for (const bool killed : {false, true})
            QTest::addRow("%s, %s", home.name, killed ? "killed" : "exits") << home.folders << home.files << killed;
}

void TestFreshHome::sessionLeavesTheHomeAsItWas()
{
    QFETCH(QStringList, folders);
    QFETCH(QStringList, files);
    QFETCH(bool, killed);

    QTemporaryDir home;
    QTemporaryDir runtime;
    // A killed session leaves its test folders behind: they go with this one.
    QTemporaryDir temporary;
    for (const QString &folder : folders)
        QVERIFY(QDir(home.path()).mkpath(folder));
    for (const QString &file : files)
        WriteFile(home.filePath(file), "the user's own\n");
    // Times a day old, so that any change shows.
    const timespec dayOld[2] = {{::time(nullptr) - 86400, 0}, {::time(nullptr) - 86400, 0}};
    for (const QString &entry : folders + files)
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(home.filePath(entry)).constData(), dayOld, 0), 0);
    const QStringList before = Listing(home.path());

    // The desktop's handlers are the test's own, and the user's folders are
    // the home's (Qt and the engine find them from HOME alone).
    const TPrivateDesktop desktop(TPrivateDesktop::PacksToRecorder);
    QProcessEnvironment environment = desktop.Environment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    environment.insert(QStringLiteral("TMPDIR"), temporary.path());
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        environment.remove(QString::fromLatin1(name));
    QProcess session;
    session.setChildProcessModifier([] { ::setpgid(0, 0); });
    session.setProcessEnvironment(environment);
    session.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    session.start(QCoreApplication::applicationFilePath(),
                  {killed ? QStringLiteral("--killed-session") : QStringLiteral("--session")});
    QVERIFY(session.waitForFinished(SessionWait));
    QCOMPARE(session.readAllStandardOutput(), QByteArray("the engine's database was there\n"));
    if (killed) {
        QCOMPARE(session.exitStatus(), QProcess::CrashExit);
        // What the program left goes once it is gone, by the process that
        // waited for it to end.
        QTRY_VERIFY_WITH_TIMEOUT(!CleanUpRunsFor(home.path()), EngineWait);
        QCOMPARE(Listing(home.path()), before);
        return;
    }
    QCOMPARE(session.exitStatus(), QProcess::NormalExit);
    QCOMPARE(session.exitCode(), 0);
    QCOMPARE(Listing(home.path()), before);
}

int main(int argc, char **argv)
{
    if (argc == 2 && qstrcmp(argv[1], "--session") == 0)
        return Session(false);
    if (argc == 2 && qstrcmp(argv[1], "--killed-session") == 0)
        return Session(true);
    QCoreApplication application(argc, argv);
    TestFreshHome test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_freshhome.moc"
