// The web engine behind TWebBrowser, loaded the first time a page is shown.
// Every browser's view is a TEngineView on the engine's off-the-record default
// profile, so that nothing a page leaves behind (cookies, cache, history)
// outlives the run.

#include "BrowserEngine.h"
#include "Downloads.h"
#include "EngineView.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QObject>
#include <QQuickWindow>
#include <QTranslator>
#include <QWebEngineProfile>

#include <array>
#include <cstdlib>
#include <string>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The engine keeps the certificates it trusts in an NSS database of the
// user's, ~/.pki/nssdb, and makes one there the first time it checks a site's
// certificate: on a thread of its own, at whatever moment that is, with the
// home it reads from the process's HOME then. No setting of the engine's
// moves it, and HOME is the whole process's, which Qt's folders and the
// programs the desktop's opener runs read too. The program promises to keep
// nothing: what the engine made there during the run goes when the run ends,
// however it ends, and what was there before is left as it was, the folders'
// times too. A database that was there before the engine opens, and it does
// not change.
const char *const databaseFiles[] = {"cert9.db", "key4.db", "pkcs11.txt", "cert9.db-journal", "key4.db-journal"};

struct TFolderBefore {
    bool existed = false;
    std::array<timespec, 2> times = {};
};

struct TCertificateFolders {
    std::string home;
    TFolderBefore pkiBefore;
    TFolderBefore databaseBefore;
    std::array<bool, std::size(databaseFiles)> fileExisted = {};
};

TCertificateFolders certificateFolders;

TFolderBefore LookAt(const std::string &folder)
{
    struct stat status = {};
    if (::lstat(folder.c_str(), &status) != 0)
        return {};
    return {true, {status.st_atim, status.st_mtim}};
}

// Puts a folder back as it was: its times if it was there, else it goes,
// unless something not the engine's is in it. Opened without following
// links, so that only the folder itself is touched.
void PutBack(int parent, const char *name, const TFolderBefore &before)
{
    if (!before.existed) {
        ::unlinkat(parent, name, AT_REMOVEDIR);
        return;
    }
    const int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0) {
        ::futimens(folder, before.times.data());
        ::close(folder);
    }
}

void RemoveWhatTheEngineMade()
{
    const TCertificateFolders &folders = certificateFolders;
    const int homeFolder = ::open(folders.home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (homeFolder < 0)
        return;
    const int pki = ::openat(homeFolder, ".pki", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (pki >= 0) {
        const int database = ::openat(pki, "nssdb", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (database >= 0) {
            for (std::size_t file = 0; file < std::size(databaseFiles); ++file)
                if (!folders.fileExisted[file])
                    ::unlinkat(database, databaseFiles[file], 0);
            ::close(database);
            PutBack(pki, "nssdb", folders.databaseBefore);
        }
        ::close(pki);
        PutBack(homeFolder, ".pki", folders.pkiBefore);
    }
    ::close(homeFolder);
}

// A run that is killed never reaches its exit handlers. A process of its
// own, forked before the engine starts, waits for the program to end; if the
// program did not say it had cleaned up, it does. It runs in a session of
// its own, so that a kill sent to the program's whole process group or
// terminal spares it. Between fork and exit it calls only what is safe in
// the child of a program with threads, and it holds nothing of the
// program's open: no connection stays up for its sake.
int cleanedUp = -1;

void SayCleanedUp()
{
    const char done = 1;
    [[maybe_unused]] const ssize_t written = ::write(cleanedUp, &done, 1);
}

void WatchForAKilledRun()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return;
    const pid_t watcher = ::fork();
    if (watcher < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return;
    }
    if (watcher == 0) {
        ::setsid();
        ::prctl(PR_SET_NAME, "tessmir-cleanup");
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        for (const int signal : {SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGPIPE})
            ::sigaction(signal, &ignore, nullptr);
        const int watched = ends[0] < 3 ? ::fcntl(ends[0], F_DUPFD, 3) : ends[0];
        const int nothing = ::open("/dev/null", O_RDWR);
        for (const int standard : {0, 1, 2})
            ::dup2(nothing, standard);
        ::dup2(watched, 3);
        ::close_range(4, ~0U, 0);
        char done = 0;
        ssize_t got;
        do
            got = ::read(3, &done, 1);
        while (got < 0 && errno == EINTR);
        if (got == 0)
            RemoveWhatTheEngineMade();
        ::_exit(0);
    }
    ::close(ends[0]);
    cleanedUp = ends[1];
}

void CleanUpAtExit()
{
    RemoveWhatTheEngineMade();
    SayCleanedUp();
}

// Notes what is there before the engine starts.
void LookAtCertificateFolders()
{
    TCertificateFolders &folders = certificateFolders;
    folders.home = QFile::encodeName(QDir::homePath()).toStdString();
    folders.pkiBefore = LookAt(folders.home + "/.pki");
    folders.databaseBefore = LookAt(folders.home + "/.pki/nssdb");
    for (std::size_t file = 0; file < std::size(databaseFiles); ++file)
        folders.fileExisted[file] = LookAt(folders.home + "/.pki/nssdb/" + databaseFiles[file]).existed;
    WatchForAKilledRun();
    std::atexit(CleanUpAtExit);
}

} // namespace

class TWebEngineBrowser : public QObject, public TBrowserEngine {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID TBrowserEngine_iid)
    Q_INTERFACES(TBrowserEngine)

public:
    TBrowserView *CreateView(QWidget *parent, const TBrowserHost &host) override
    {
        if (!started_) {
            started_ = true;
            LookAtCertificateFolders();
            // Qt's engine keeps web pages from screen readers on Linux unless
            // told otherwise; a reader then finds each page as an empty document.
            if (!qEnvironmentVariableIsSet("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY"))
                qputenv("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", "1");
            // Chromium will not start as root with its sandbox on; for anyone
            // else the sandbox stays on.
            if (::geteuid() == 0)
                qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
            // Qt Quick's software renderer draws the pages. With OpenGL, the
            // first view would make Qt destroy the main window's native
            // window and make a new one that can hold an OpenGL surface: the
            // window vanishes for a frame, loses its maximised state and is
            // placed anew. Software drawing needs neither that nor Mesa.
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
            // The engine's start-up report describes the shared OpenGL
            // context, which software drawing does not have.
            QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
            // The engine's own texts (its menus, error pages and dialogs)
            // are Chinese like the program's, whatever the system's locale;
            // its locale follows the program's default, zh_CN, and pages are
            // asked for Chinese first.
            auto *translator = new QTranslator(QCoreApplication::instance());
            if (translator->load(QStringLiteral("qtwebengine_zh_CN"),
                                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
                QCoreApplication::installTranslator(translator);
            else
                delete translator;
            QWebEngineProfile *profile = QWebEngineProfile::defaultProfile();
            profile->setHttpAcceptLanguage(QStringLiteral("zh-CN,zh;q=0.9"));
            connect(profile, &QWebEngineProfile::downloadRequested, this, &AcceptDownload, Qt::DirectConnection);
        }
        return new TEngineView(parent, host);
    }

private:
    bool started_ = false;
};

#include "WebEngineModule.moc"
