// The browser module turns Chromium's sandbox off only for a process that
// runs as root. Each case starts this program again as a child that shows
// one page in Tessmir's browser and reports what it found.

#include "Waits.h"
#include "WebBrowser.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char ChildMode[] = "--browse";
constexpr uid_t Nobody = 65534;

// How long the child may take to show its page, and to end: the engine's
// processes start with it, and a loaded machine may keep them waiting for
// long. Only hang guards, the child's inside the test's.
constexpr int PageWait = HangGuard;
constexpr int ChildWait = 2 * PageWait;

// The child: one page, then a report of the sandbox switch and the load.
int Browse()
{
    QWidget window;
    TWebBrowser browser(&window);
    window.show();
    browser.Navigate(QStringLiteral("about:blank"));
    std::printf("sandbox-off=%s\n", qgetenv("QTWEBENGINE_DISABLE_SANDBOX").constData());
    std::fflush(stdout);
    auto *view = browser.findChild<QWebEngineView *>();
    if (!view)
        return 1;
    QObject::connect(view, &QWebEngineView::loadFinished, &window, [](bool ok) {
        std::printf("loaded=%d\n", ok);
        QApplication::quit();
    });
    QTimer::singleShot(PageWait, &window, [] { QApplication::exit(1); });
    return QApplication::exec();
}

// Whether an ordinary user can reach path: every folder on the way must let
// others through.
bool ReachableByOthers(const QString &path)
{
    for (QFileInfo step(path); !step.isRoot(); step = QFileInfo(step.absolutePath())) {
        struct stat status {};
        if (::stat(QFile::encodeName(step.absoluteFilePath()).constData(), &status) != 0 ||
            !(status.st_mode & (step.isDir() ? S_IXOTH : S_IROTH)))
            return false;
    }
    return true;
}

} // namespace

class TestSandbox : public QObject {
    Q_OBJECT

private slots:
    void rootTurnsTheSandboxOff();
    void ordinaryUserKeepsTheSandbox();

private:
    struct TChild {
        QByteArray out;
        QByteArray err;
    };
    TChild RunChild(bool asNobody, const QString &home);
};

TestSandbox::TChild TestSandbox::RunChild(bool asNobody, const QString &home)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    environment.insert(QStringLiteral("HOME"), home);
    // The desktop's applications and choices are out of sight, and its web
    // browser of last resort declines: nothing the machine has installed is
    // reached, whatever the page does.
    const QTemporaryDir nothing;
    for (const char *name : {"XDG_DATA_DIRS", "XDG_CONFIG_DIRS"})
        environment.insert(QString::fromLatin1(name), nothing.path());
    environment.insert(QStringLiteral("BROWSER"), QStringLiteral("/bin/false"));
    child.setProcessEnvironment(environment);
    if (asNobody) {
        child.setChildProcessModifier([] {
            if (::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
                ::_exit(99);
        });
    }
    child.start(QCoreApplication::applicationFilePath(), {QLatin1String(ChildMode)});
    if (!child.waitForFinished(ChildWait)) {
        child.kill();
        child.waitForFinished(ChildWait);
    }
    return {child.readAllStandardOutput(), child.readAllStandardError()};
}

void TestSandbox::rootTurnsTheSandboxOff()
{
    if (::geteuid() != 0)
        QSKIP("runs as root only");
    QTemporaryDir home;
    const TChild child = RunChild(false, home.path());
    QVERIFY2(child.out.contains("sandbox-off=1\n"), child.out.constData());
    QVERIFY2(child.out.contains("loaded=1\n"), child.err.right(2000).constData());
}

void TestSandbox::ordinaryUserKeepsTheSandbox()
{
    if (::geteuid() != 0)
        QSKIP("needs root to start a child as another user");
    if (!ReachableByOthers(QCoreApplication::applicationFilePath()))
        QSKIP("the build folder is not reachable for an ordinary user");
    QTemporaryDir home;
    QVERIFY(::chown(QFile::encodeName(home.path()).constData(), Nobody, Nobody) == 0);
    const TChild child = RunChild(true, home.path());
    QVERIFY2(!child.out.contains("sandbox-off=1"), child.out.constData());
    // Either the engine ran inside its sandbox, or it refused to start
    // without one; it never ran with the sandbox off.
    QVERIFY2(child.out.contains("sandbox-off=\n") || child.err.contains("sandbox"),
             child.err.right(2000).constData());
}

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    if (argc == 2 && qstrcmp(argv[1], ChildMode) == 0)
        return Browse();
    TestSandbox test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sandbox.moc"
