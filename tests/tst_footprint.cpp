// Where the real programs write, with the whole file system in view. Each
// starts with a home and desktop folders of the test's own, set before it
// starts (Qt fixes some paths at start), under strace; a user then does what
// users do: installs a pack, reads the About box, saves a download from a web
// page through the save dialog, or imports a pack. Afterwards every file the
// program or its helpers made, changed or removed must be in its private
// runtime folder or where the user asked, and nothing may be left of it but
// what the user kept.

#include "HttpFixture.h"
#include "PrivateDesktop.h"
#include "WindowTest.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <sys/stat.h>

namespace {

// How long a wait for the traced programs, their web engine or the X server
// may last: strace slows every start, and a loaded machine may keep them
// waiting for long. Only a hang guard; every wait ends as soon as what it
// waits for is there.
constexpr int TracedWait = 120000;

QString Xdotool(const QStringList &arguments)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), arguments);
    xdotool.waitForFinished(TracedWait);
    return QString::fromUtf8(xdotool.readAllStandardOutput()).trimmed();
}

QString WindowNamed(const QString &pattern)
{
    return Xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), pattern})
        .section(QLatin1Char('\n'), 0, 0);
}

// Does act again every interval until done, for what a busy program may
// miss the first time (a click before the window manager has placed the
// window or the page takes clicks, a key before the dialog has the
// keyboard). Each act here may come twice without harm, so the interval
// only decides how soon a missed one is made good; only the hang guard ends
// the tries.
bool Retrying(const std::function<bool()> &done, const std::function<void()> &act, int interval = 2000)
{
    const QDeadlineTimer guard(TracedWait);
    while (!guard.hasExpired()) {
        act();
        if (QTest::qWaitFor(done, int(std::min<qint64>(interval, guard.remainingTime()))))
            return true;
    }
    return done();
}

// strace's string with every byte as \xNN, -xx.
QByteArray Unescaped(const QByteArray &escaped)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == '\\' && i + 3 < escaped.size() && escaped[i + 1] == 'x') {
            bytes += char(escaped.mid(i + 2, 2).toInt(nullptr, 16));
            i += 3;
        } else {
            bytes += escaped[i];
        }
    }
    return bytes;
}

// The paths that each successful call that makes, changes or removes a file
// names, from the logs of strace -ff -y -xx.
QStringList WrittenPaths(const QString &logFolder)
{
    static const QRegularExpression call(QStringLiteral(
        "^(open|openat|openat2|creat|mkdir|mkdirat|rename|renameat|renameat2|unlink|unlinkat|rmdir|link|linkat|"
        "symlink|symlinkat|chmod|fchmodat|chown|lchown|fchownat|truncate|utimensat|utimes|mknod|mknodat|"
        "setxattr|lsetxattr|removexattr)\\((.*)\\) += (\\d+)(<.*>)?$"));
    static const QRegularExpression opening(QStringLiteral("^open|^creat"));
    static const QRegularExpression writes(QStringLiteral("O_WRONLY|O_RDWR|O_CREAT|O_TRUNC"));
    static const QRegularExpression quoted(QStringLiteral("<([^>]*)>|\"((?:[^\"\\\\]|\\\\.)*)\""));
    QStringList paths;
    for (const QFileInfo &log : QDir(logFolder).entryInfoList({QStringLiteral("trace.*")}, QDir::Files)) {
        for (const QByteArray &line : ReadFile(log.filePath()).split('\n')) {
            const QRegularExpressionMatch match = call.match(QString::fromLatin1(line));
            if (!match.hasMatch())
                continue;
            const QString arguments = match.captured(2);
            if (opening.match(match.captured(1)).hasMatch() && !writes.match(arguments).hasMatch())
                continue;
            // Each path, relative ones against the folder of the descriptor before them.
            QString folder;
            for (auto it = quoted.globalMatch(arguments); it.hasNext();) {
                const QRegularExpressionMatch part = it.next();
                if (part.capturedStart(1) >= 0) {
                    folder = QFile::decodeName(Unescaped(part.captured(1).toLatin1()));
                    continue;
                }
                const QString path = QFile::decodeName(Unescaped(part.captured(2).toLatin1()));
                paths << (path.startsWith(QLatin1Char('/')) || folder.isEmpty() ? path : folder + QLatin1Char('/') + path);
            }
        }
    }
    paths.removeDuplicates();
    return paths;
}

// A web proxy that takes every https address to one server: the built-in
// pages' host name then reaches the test's own site.
class TTunnel : public QTcpServer {
public:
    explicit TTunnel(quint16 target)
        : target_(target)
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = nextPendingConnection())
                Tunnel(client);
        });
        QVERIFY(listen(QHostAddress::LocalHost));
    }

private:
    void Tunnel(QTcpSocket *client)
    {
        auto *server = new QTcpSocket(client);
        auto request = std::make_shared<QByteArray>();
        connect(client, &QTcpSocket::readyRead, client, [=] {
            if (server->state() == QAbstractSocket::ConnectedState) {
                server->write(client->readAll());
                return;
            }
            *request += client->readAll();
            if (!request->contains("\r\n\r\n") || server->state() != QAbstractSocket::UnconnectedState)
                return;
            connect(server, &QTcpSocket::connected, client, [=] {
                client->write("HTTP/1.1 200 Connection established\r\n\r\n");
                server->write(request->mid(request->indexOf("\r\n\r\n") + 4));
            });
            server->connectToHost(QHostAddress::LocalHost, target_);
        });
        connect(server, &QTcpSocket::readyRead, client, [=] { client->write(server->readAll()); });
        connect(server, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    }

    quint16 target_;
};

bool Within(const QString &path, const QStringList &roots)
{
    for (const QString &root : roots)
        if (path == root || path.startsWith(root + QLatin1Char('/')))
            return true;
    return false;
}

} // namespace

class TestFootprint : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void mainProgramWritesOnlyItsOwnAndWhatTheUserSaves();
    void importerWritesOnlyThePictures();

private:
    // Starts program under strace in the private desktop.
    void Start(const QString &program, const QStringList &arguments, const QProcessEnvironment &extra = {});
    // Ends the program as a logout does and waits for strace.
    void End();
    // The traced program's process.
    int Program() const;
    // Every path written outside roots, and what is left in the home but
    // the desktop's own folders and kept.
    void CheckFootprint(const QStringList &roots, const QStringList &kept, bool engineStarts);

    std::unique_ptr<TPrivateDesktop> desktop_;
    std::unique_ptr<QTemporaryDir> logs_;
    QString runtime_;
    QStringList homeBefore_;
    QProcess strace_;
};

void TestFootprint::init()
{
    desktop_ = std::make_unique<TPrivateDesktop>(TPrivateDesktop::PacksToRecorder);
    logs_ = std::make_unique<QTemporaryDir>();
    const QDir home(desktop_->Home());
    runtime_ = home.filePath(QStringLiteral("runtime"));
    QVERIFY(home.mkpath(runtime_) && home.mkpath(QStringLiteral("tmp")));
    QVERIFY(QFile::setPermissions(runtime_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    homeBefore_ = EntriesBelow(desktop_->Home());
}

void TestFootprint::cleanup()
{
    if (strace_.state() != QProcess::NotRunning) {
        // strace lets go of its program when it goes; the program goes first.
        if (const int program = Program())
            ::kill(program, SIGKILL);
        strace_.kill();
        strace_.waitForFinished();
    }
    desktop_.reset();
}

int TestFootprint::Program() const
{
    const QString children = QStringLiteral("/proc/%1/task/%1/children").arg(strace_.processId());
    return ReadFile(children).trimmed().split(' ').first().toInt();
}

void TestFootprint::Start(const QString &program, const QStringList &arguments, const QProcessEnvironment &extra)
{
    QProcessEnvironment environment = desktop_->Environment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_);
    environment.insert(QStringLiteral("TMPDIR"), desktop_->Home() + QStringLiteral("/tmp"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(extra);
    strace_.setProcessEnvironment(environment);
    strace_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    strace_.start(QStringLiteral("strace"),
                  QStringList{QStringLiteral("-ff"), QStringLiteral("-qq"), QStringLiteral("-y"), QStringLiteral("-xx"),
                              QStringLiteral("-e"), QStringLiteral("trace=%file"), QStringLiteral("-o"),
                              logs_->filePath(QStringLiteral("trace")), program} +
                      arguments);
    QVERIFY(strace_.waitForStarted(TracedWait));
}

void TestFootprint::End()
{
    const int program = Program();
    QVERIFY(program > 0);
    QCOMPARE(::kill(program, SIGTERM), 0);
    QVERIFY(strace_.waitForFinished(TracedWait));
}

void TestFootprint::CheckFootprint(const QStringList &roots, const QStringList &kept, bool engineStarts)
{
    // The system's own plumbing: the terminal, shared memory, the process's
    // own entries in /proc; and the desktop's handlers the program calls on.
    const QStringList allowed = roots + QStringList{QStringLiteral("/dev"), QStringLiteral("/proc"), QStringLiteral("/sys"),
                                                    desktop_->Records()};
    // What the web engine writes into the home of its own accord: its
    // certificate store, and its temporary files. Kept apart so that
    // anything else still fails.
    const QString home = desktop_->Home();
    const QStringList engines = {home + QStringLiteral("/.pki"), home + QStringLiteral("/.local/share")};
    QStringList outside, engine;
    for (const QString &path : WrittenPaths(logs_->path())) {
        if (Within(path, allowed))
            continue;
        (Within(path, engines) && (path.contains(QLatin1String("/.pki")) ||
                                    path.contains(QLatin1String("/.org.chromium.Chromium."))) ? engine : outside)
            << path;
    }
    QVERIFY2(outside.isEmpty(), qPrintable(QStringLiteral("written outside: ") + outside.join(QStringLiteral(", "))));
    const QStringList inRuntime = EntriesBelow(runtime_);
    QVERIFY2(inRuntime.isEmpty(), qPrintable(QStringLiteral("left in the runtime folder: ") + inRuntime.join(QStringLiteral(", "))));
    QStringList left = EntriesBelow(home);
    for (const QString &entry : homeBefore_ + kept)
        left.removeAll(entry);
    left.removeIf([](const QString &entry) { return entry.startsWith(QLatin1String(".pki")); });
    QCOMPARE(left, QStringList());
    if (engineStarts)
        QEXPECT_FAIL("", "the web engine makes its certificate store in the user's home (~/.pki/nssdb) and keeps it",
                     Continue);
    QVERIFY2(engine.isEmpty(), qPrintable(QStringLiteral("the engine wrote: ") + engine.join(QStringLiteral(", "))));
}

void TestFootprint::mainProgramWritesOnlyItsOwnAndWhatTheUserSaves()
{
    // The publisher's site, over https on this machine.
    THttpFixture site(QStringLiteral(TESSMIR_TEST_FIXTURES "/untrusted.pem"),
                      QStringLiteral(TESSMIR_TEST_FIXTURES "/untrusted.key"));
    const QByteArray ring(64 * 1024, 'r');
    // The link takes one click only: a click made again (or a Return on the
    // link once the dialog is gone) asks for no second download.
    site.Serve("/soft.htm", {"text/html; charset=utf-8",
                             "<html><head><title>soft</title></head><body><a href='/files/ring.bin' "
                             "onclick='if (this.dataset.taken) return false; this.dataset.taken = 1' "
                             "style='position:fixed;left:0;top:0;width:100%;height:100%'>ring</a></body></html>",
                             ""});
    site.Serve("/files/ring.bin",
               {"application/octet-stream", ring, "Content-Disposition: attachment; filename=\"ring.bin\"\r\n"});
    TTunnel proxy(quint16(QUrl(site.Base()).port()));
    QProcessEnvironment engine;
    engine.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"),
                  QStringLiteral("--proxy-server=127.0.0.1:%1 --ignore-certificate-errors").arg(proxy.serverPort()));
    Start(QStringLiteral(TESSMIR_PROGRAM), {}, engine);

    QString window;
    QTRY_VERIFY_WITH_TIMEOUT(!(window = WindowNamed(QStringLiteral("^Tessmir\\("))).isEmpty(), TracedWait);
    // A pack, by its button.
    QVERIFY(Retrying([this] { return !desktop_->Handed("packs").isEmpty(); },
                     [&] {
                         Xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("84"),
                                  QStringLiteral("110"), QStringLiteral("click"), QStringLiteral("1")});
                     }));
    // The About box, by its key, and closed again.
    QVERIFY(Retrying([] { return !WindowNamed(QStringLiteral("^Tessmir$")).isEmpty(); },
                     [] { Xdotool({QStringLiteral("key"), QStringLiteral("alt+a")}); }));
    QVERIFY(Retrying([] { return WindowNamed(QStringLiteral("^Tessmir$")).isEmpty(); },
                     [] { Xdotool({QStringLiteral("key"), QStringLiteral("Return")}); }));
    // The software page, five pages on, and its download, saved where the
    // save dialog suggests. The keys go to the window that has the
    // keyboard: the main window again, once the window manager gave it back.
    QTRY_COMPARE_WITH_TIMEOUT(Xdotool({QStringLiteral("getactivewindow")}), window, TracedWait);
    Xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("100"), QStringLiteral("ctrl+Next"),
             QStringLiteral("ctrl+Next"), QStringLiteral("ctrl+Next"), QStringLiteral("ctrl+Next"),
             QStringLiteral("ctrl+Next")});
    QTRY_VERIFY_WITH_TIMEOUT(site.Count(QStringLiteral("/soft.htm")) > 0, TracedWait);
    QVERIFY(Retrying([] { return !WindowNamed(QStringLiteral("^保存文件$")).isEmpty(); },
                     [&] {
                         Xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("370"),
                                  QStringLiteral("250"), QStringLiteral("click"), QStringLiteral("1")});
                     },
                     4000));
    const QString saved = desktop_->Home() + QStringLiteral("/ring.bin");
    QVERIFY(Retrying([] { return WindowNamed(QStringLiteral("^保存文件$")).isEmpty(); },
                     [] { Xdotool({QStringLiteral("key"), QStringLiteral("Return")}); }, 4000));
    QTRY_VERIFY_WITH_TIMEOUT(ReadFile(saved) == ring, TracedWait);
    End();

    // The engine keeps its download beside the file until it is whole.
    CheckFootprint({runtime_, saved, saved + QStringLiteral(".download")}, {QStringLiteral("ring.bin")}, true);
}

void TestFootprint::importerWritesOnlyThePictures()
{
    QTemporaryDir packs;
    const QString pack = packs.filePath(QStringLiteral("tessmir.cfc"));
    QVERIFY(QFile::copy(QStringLiteral(TESSMIR_SOURCE_DIR "/tests/fuzz/pack/small.cfc"), pack));
    Start(QStringLiteral(TESSMIR_IMPORTER), {pack});
    const QString library = desktop_->Home() + QStringLiteral("/Pictures/Tessmir");
    QTRY_COMPARE_WITH_TIMEOUT(QDir(library + QStringLiteral("/小包")).entryList(QDir::Files).size(), 2, TracedWait);
    End();

    CheckFootprint({runtime_, desktop_->Home() + QStringLiteral("/Pictures")}, {QStringLiteral("Pictures"), QStringLiteral("Pictures/Tessmir"),
                                         QStringLiteral("Pictures/Tessmir/小包"),
                                         QStringLiteral("Pictures/Tessmir/小包/爱你.png"),
                                         QStringLiteral("Pictures/Tessmir/小包/想你.png"),
                                         QStringLiteral("Pictures/Tessmir/小包/.tessmir-index.json")},
                   false);
}

QTEST_MAIN(TestFootprint)
#include "tst_footprint.moc"
