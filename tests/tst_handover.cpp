// The real programs on a desktop of the test's own: how a click hands its
// pack over, what the user is told when no program takes it, and what is
// left after every ending, also when a run was killed and when another user
// who controls the temporary folder swaps the private folder for a link.

#include "DesktopSession.h"
#include "FaceFiles.h"
#include "LibraryInstance.h"
#include "Waits.h"
#include "WindowTest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

class TestHandOver : public QObject {
    Q_OBJECT

private slots:
    void twoPacksClickedInQuickSuccessionAreBothImported();
    void failingOpenerSaysWhereThePackIs();
    void killedRunLeavesNothingAfterTheNextRun_data();
    void killedRunLeavesNothingAfterTheNextRun();
    void signalDuringTheStartUpBoxEndsTheProgram();
    void linkPlantedByAnotherUserReachesNothing_data();
    void linkPlantedByAnotherUserReachesNothing();
    void signalDuringASlowImportLeavesNothing_data();
    void signalDuringASlowImportLeavesNothing();
    void killedImportsStagingGoesWithTheNextImport();
    void readOnlyPicturesFolderIsNamedWithItsReason();
    void aHandedOverPackEndsWithTheLibrarysVerdict_data();
    void aHandedOverPackEndsWithTheLibrarysVerdict();
    void aPackHandedOverDuringABoxHasItsVerdictAfterIt_data();
    void aPackHandedOverDuringABoxHasItsVerdictAfterIt();
    void startsFindTheLibraryWhateverTheRuntimeFolder_data();
    void startsFindTheLibraryWhateverTheRuntimeFolder();
    void aSlowLibraryIsWaitedFor_data();
    void aSlowLibraryIsWaitedFor();
    void aStartWhoseLibraryEndsFirstSaysSo();
    void silentConnectionsLeaveTheLibraryItsDescriptors();
    void anotherUsersPeersAreNotTrusted_data();
    void anotherUsersPeersAreNotTrusted();
};

namespace {

QStringList EntriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A .cfc (version 2) of count faces, each a shipped face under a name of its own.
QByteArray ManyFaces(int count)
{
    const TFacePack shipped = ReadPack(Payload('F'));
    const auto le = [](quint32 value, int bytes) {
        QByteArray out;
        for (int i = 0; i < bytes; ++i)
            out += char((value >> (8 * i)) & 0xff);
        return out;
    };
    QByteArray cfc = "TCFC" + le(2, 2) + le(0, 2) + le(quint32(count), 4) + char(4) + QByteArray("slow");
    for (int i = 0; i < count; ++i) {
        const QByteArray number = QByteArray::number(i);
        const QByteArray &png = shipped.faces[size_t(i) % shipped.faces.size()].png;
        cfc += QByteArray(32, 'A') + char(number.size() + 1) + '/' + number + char(number.size()) + number +
               le(quint32(png.size()), 4) + png;
    }
    return cfc;
}

// The staging folder an import is writing, once there is one.
QString StagingIn(const QString &library)
{
    for (const QString &name : EntriesOf(library))
        if (name.startsWith(QLatin1String(".tessmir-import-")))
            return name;
    return {};
}

int Run(const QString &program, const QStringList &arguments)
{
    return QProcess::execute(program, arguments);
}

// The processes that run as user, one a line (what it started may outlive
// it). An ended one whose parent has not collected it yet runs no more.
QString ProcessesOf(const QString &user)
{
    QProcess ps;
    ps.start("ps", {"-u", user, "-o", "stat=,pid=,args="});
    ps.waitForFinished();
    QStringList running;
    for (const QString &line : QString::fromLocal8Bit(ps.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        if (!line.startsWith('Z'))
            running << line;
    return running.join('\n');
}

bool RunsAs(const QString &user)
{
    return !ProcessesOf(user).isEmpty();
}

// Two users of the test's own, made when first needed and removed at exit.
struct TUsers {
    TUsers()
    {
        const QString suffix = QString::number(::getpid());
        victim = QStringLiteral("tsv") + suffix;
        attacker = QStringLiteral("tsa") + suffix;
        made = Run("useradd", {"-M", "-N", "-s", "/bin/sh", victim}) == 0 &&
               Run("useradd", {"-M", "-N", "-s", "/bin/sh", attacker}) == 0;
    }
    // Each case waits for its users' processes; one that failed before
    // may have left some, which go before their user does.
    ~TUsers()
    {
        for (const QString &user : {victim, attacker}) {
            Run("pkill", {"-KILL", "-u", user});
            QTRY_VERIFY_WITH_TIMEOUT(!RunsAs(user), 60000);
            Run("userdel", {user});
        }
    }
    QString victim, attacker;
    bool made = false;
};

const TUsers &Users()
{
    static const TUsers users;
    return users;
}

enum TEnding { Terminated, Interrupted, DisplayLost, KilledThenRunAgain };

// The name Qt gives the runtime folder it makes in the temporary folder.
QString RuntimeName()
{
    const passwd *user = ::getpwuid(::geteuid());
    return QStringLiteral("runtime-") + QString::fromLocal8Bit(user ? user->pw_name : "");
}

// No runtime folder to be had: the program must make a folder of its own.
void BlockRuntimeFolders(TDesktopSession &session, const QString &temporary)
{
    session.Environment().remove(QStringLiteral("XDG_RUNTIME_DIR"));
    QVERIFY(WriteFile(temporary + QLatin1Char('/') + RuntimeName(), "not a folder"));
}

QString Importer()
{
    return QStringLiteral(TESSMIR_IMPORTER_DIR "/tessmir-import");
}

// The library window of the process, once it is shown.
QString LibraryWindowOf(const TDesktopSession &session, const QProcess &library)
{
    const QDeadlineTimer deadline(HangGuard);
    while (!deadline.hasExpired() && library.state() == QProcess::Running) {
        const QString window =
            session.Xdotool({"search", "--all", "--onlyvisible", "--pid", QString::number(library.processId()),
                             "--name", QStringLiteral(" - Tessmir 表情库$")});
        if (!window.isEmpty())
            return window.section(QLatin1Char('\n'), 0, 0);
        QTest::qWait(50);
    }
    return {};
}

// A library showing a pack of its own, whose window is named for the pack
// and so told apart from its boxes.
QProcess &StartLibrary(TDesktopSession &session)
{
    const QString pack = session.Home() + QStringLiteral("/a.eip");
    WriteFile(pack, Payload('A'));
    return session.Start(Importer(), {pack});
}

// The error box the library shows, while it is shown.
QString ErrorBox(const TDesktopSession &session)
{
    return session.Xdotool({"search", "--onlyvisible", "--name", QStringLiteral("^Tessmir 表情库$")})
        .section(QLatin1Char('\n'), 0, 0);
}

// A pack that is a pack's beginning only.
QByteArray DamagedPack()
{
    return Payload('F').left(100);
}

// What a program run on the session's desktop wrote on its standard output.
QByteArray OutputOf(TDesktopSession &session, const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(session.Environment());
    process.start(program, arguments);
    process.waitForFinished(HangGuard);
    return process.readAllStandardOutput();
}

} // namespace

void TestHandOver::twoPacksClickedInQuickSuccessionAreBothImported()
{
    // The opener takes its time, as it does on a loaded desktop: the second
    // click comes long before the first importer reads its file.
    TDesktopSession session("sleep 2\nexec tessmir-import \"$1\"");
    QVERIFY(session.Ready());
    QProcess &program = session.Start(QStringLiteral(TESSMIR_PROGRAM));
    const QString window = session.MainWindow();
    QVERIFY(!window.isEmpty());

    session.Click(window, TDesktopSession::PackF[0], TDesktopSession::PackF[1]);
    QTest::qWait(100);
    session.Click(window, TDesktopSession::PackE[0], TDesktopSession::PackE[1]);

    for (const char letter : {'F', 'E'}) {
        const TFacePack pack = ReadPack(Payload(letter));
        const QString folder = session.Home() + QStringLiteral("/Pictures/Tessmir/") + pack.name;
        QTRY_COMPARE_WITH_TIMEOUT(FilesIn(folder), FacesOf(pack), 60000);
    }
    QCOMPARE(EntriesOf(session.Home() + QStringLiteral("/Pictures/Tessmir")).size(), 2);

    // The program, its openers and the importers they started, as at logout.
    ::kill(-pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(20000));
    QTRY_COMPARE_WITH_TIMEOUT(EntriesOf(session.Runtime()), QStringList(), 20000);
}

void TestHandOver::failingOpenerSaysWhereThePackIs()
{
    // The desktop still names an importer that is no longer installed: the
    // opener cannot run it and fails.
    TDesktopSession session("exec /nonexistent/tessmir-import \"$1\"");
    QVERIFY(session.Ready());
    QProcess &program = session.Start(QStringLiteral(TESSMIR_PROGRAM));
    const QString window = session.MainWindow();
    QVERIFY(!window.isEmpty());

    session.Click(window, TDesktopSession::PackA[0], TDesktopSession::PackA[1]);
    QString said;
    QTRY_VERIFY_WITH_TIMEOUT((said += QString::fromLocal8Bit(program.readAllStandardError()))
                                 .contains(QStringLiteral("退出 Tessmir 后")),
                             30000);
    const QString handed = QDir(session.Runtime()).entryList({QStringLiteral("tessmir-a-*.eip")}).value(0);
    QVERIFY(!handed.isEmpty());
    const QString path = session.Runtime() + QLatin1Char('/') + handed;
    QVERIFY2(said.contains(QStringLiteral("表情包已经保存在 %1，但没有程序接收它。").arg(path)), qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("tessmir-import '%1'").arg(path)), qPrintable(said));
    QCOMPARE(ReadFile(path), Payload('A'));
    // The box is on the screen, and the window runs on beside it.
    QTRY_VERIFY_WITH_TIMEOUT(!session.Xdotool({"search", "--onlyvisible", "--name", "^Tessmir$"}).isEmpty(), 20000);
    session.Click(window, TDesktopSession::PackE[0], TDesktopSession::PackE[1]);
    QTRY_COMPARE_WITH_TIMEOUT(ReadFile(session.Runtime() + QStringLiteral("/tessmir.cfc")), Payload('E'), 20000);

    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(EntriesOf(session.Runtime()), QStringList());
}

void TestHandOver::killedRunLeavesNothingAfterTheNextRun_data()
{
    QTest::addColumn<bool>("fallback");
    QTest::newRow("in the runtime folder") << false;
    QTest::newRow("in a folder made in the temporary folder") << true;
}

void TestHandOver::killedRunLeavesNothingAfterTheNextRun()
{
    QFETCH(bool, fallback);
    TDesktopSession session;
    QVERIFY(session.Ready());
    const QString temporary = session.Home() + QStringLiteral("/tmp");
    if (fallback)
        BlockRuntimeFolders(session, temporary);
    const auto packFolder = [&] {
        if (!fallback)
            return session.Runtime();
        const QStringList made = QDir(temporary).entryList({QStringLiteral("tessmir-*")}, QDir::Dirs);
        return made.size() == 1 ? temporary + QLatin1Char('/') + made[0] : QString();
    };

    QProcess &killed = session.Start(QStringLiteral(TESSMIR_PROGRAM));
    QString window = session.MainWindow();
    QVERIFY(!window.isEmpty());
    session.Click(window, TDesktopSession::PackA[0], TDesktopSession::PackA[1]);
    session.Click(window, TDesktopSession::PackE[0], TDesktopSession::PackE[1]);
    // The second click's name of its own comes just after its pack file.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(packFolder() + QStringLiteral("/tessmir.cfc")) &&
                                 QDir(packFolder()).entryList({QStringLiteral("tessmir-e-*.cfc")}).size() == 1,
                             20000);
    const QString killedFolder = packFolder();
    const QString killedProcess = QString::number(killed.processId());
    session.Kill(killed);
    // What the killed run left: its pack files, the names it handed over, its lock.
    QVERIFY(EntriesOf(killedFolder).size() >= 4);

    QProcess &next = session.Start(QStringLiteral(TESSMIR_PROGRAM));
    window = session.MainWindow();
    QVERIFY(!window.isEmpty());
    if (fallback) {
        QTRY_VERIFY(!QFileInfo::exists(killedFolder));
    } else {
        // Only the live run's lock and settings.
        const QStringList left = EntriesOf(session.Runtime());
        QVERIFY2(left.filter(killedProcess).isEmpty() && !left.contains("tessmir.eip") && !left.contains("tessmir.cfc"),
                 qPrintable(left.join(' ')));
    }
    ::kill(pid_t(next.processId()), SIGTERM);
    QVERIFY(next.waitForFinished(20000));
    QCOMPARE(EntriesOf(session.Runtime()), QStringList());
    QCOMPARE(EntriesOf(temporary), fallback ? QStringList{RuntimeName()} : QStringList());
}

void TestHandOver::signalDuringTheStartUpBoxEndsTheProgram()
{
    TDesktopSession session;
    QVERIFY(session.Ready());
    // No private folder to be had: no runtime folder, and a file where the
    // temporary folder should be.
    const QString blocked = session.Home() + QStringLiteral("/not-a-folder");
    QVERIFY(WriteFile(blocked, "a file"));
    session.Environment().remove(QStringLiteral("XDG_RUNTIME_DIR"));
    session.Environment().insert(QStringLiteral("TMPDIR"), blocked);
    QProcess &program = session.Start(QStringLiteral(TESSMIR_PROGRAM));
    // The box says so while it is shown (the words go to the log as well).
    QString said;
    QTRY_VERIFY_WITH_TIMEOUT((said += QString::fromLocal8Bit(program.readAllStandardError()))
                                 .contains(QStringLiteral("无法创建存放表情包的私有文件夹")),
                             30000);
    QVERIFY2(said.contains(QStringLiteral("无法创建存放表情包的私有文件夹 %1/tessmir-XXXXXX").arg(blocked)) &&
                 said.contains(QStringLiteral("路径上有一个文件挡住了文件夹")),
             qPrintable(said));
    QTRY_VERIFY_WITH_TIMEOUT(
        session.Xdotool({"search", "--onlyvisible", "--name", "^Tessmir$"}).size() > 0, 20000);

    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(5000));
    // As the Exit button would end it, not the watchdog.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

void TestHandOver::linkPlantedByAnotherUserReachesNothing_data()
{
    QTest::addColumn<bool>("fallback");
    QTest::addColumn<int>("ending");
    for (const bool fallback : {false, true}) {
        const char *where = fallback ? "made folder" : "runtime folder";
        QTest::addRow("%s, SIGTERM", where) << fallback << int(Terminated);
        QTest::addRow("%s, SIGINT", where) << fallback << int(Interrupted);
        QTest::addRow("%s, display lost", where) << fallback << int(DisplayLost);
        QTest::addRow("%s, SIGKILL and a new run", where) << fallback << int(KilledThenRunAgain);
    }
}

void TestHandOver::linkPlantedByAnotherUserReachesNothing()
{
    QFETCH(bool, fallback);
    QFETCH(int, ending);
    if (::geteuid() != 0)
        QSKIP("needs root to make the two users");
    const TUsers &users = Users();
    QVERIFY(users.made);
    TDesktopSession session;
    QVERIFY(session.Ready());
    const QDir home(session.Home());

    // The victim's own files, which the attacker would like removed.
    const QString files = home.filePath("victim-files");
    QVERIFY(home.mkpath("victim-files"));
    for (int i = 0; i < 5; ++i)
        QVERIFY(WriteFile(files + QStringLiteral("/file-%1").arg(i), QByteArray::number(i)));
    QCOMPARE(Run("chown", {"-R", users.victim, files}), 0);
    QVERIFY(QFile::setPermissions(files, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // A temporary folder that belongs to the attacker.
    const QString shared = home.filePath("shared");
    QVERIFY(home.mkpath("shared"));
    QCOMPARE(Run("chown", {users.attacker, shared}), 0);
    QCOMPARE(Run("chmod", {"1777", shared}), 0);

    // The victim's own desktop, whose opener hands the packs to a recorder.
    const TPrivateDesktop victimDesktop(TPrivateDesktop::PacksToRecorder);
    QCOMPARE(Run("chown", {"-R", users.victim, victimDesktop.Home(), victimDesktop.Records()}), 0);
    QProcessEnvironment &environment = session.Environment();
    victimDesktop.Cover(environment);
    environment.insert("TMPDIR", shared);
    // Qt makes the runtime folder in the temporary folder; unless the
    // attacker has put a file of that name there first.
    environment.remove("XDG_RUNTIME_DIR");
    if (fallback) {
        QVERIFY(WriteFile(shared + QStringLiteral("/runtime-") + users.victim, "taken"));
        QCOMPARE(Run("chown", {users.attacker, shared + QStringLiteral("/runtime-") + users.victim}), 0);
    }

    QProcess &program = session.Start(QStringLiteral(TESSMIR_PROGRAM), {}, users.victim);
    QString window = session.MainWindow();
    QVERIFY(!window.isEmpty());
    session.Click(window, TDesktopSession::PackA[0], TDesktopSession::PackA[1]);
    session.Click(window, TDesktopSession::PackE[0], TDesktopSession::PackE[1]);
    QString privateFolder;
    QTRY_VERIFY_WITH_TIMEOUT(!(privateFolder = EntriesOf(shared).filter(fallback ? "tessmir-" : "runtime-").value(0)).isEmpty() &&
                                 QFile::exists(shared + QLatin1Char('/') + privateFolder + QStringLiteral("/tessmir.cfc")),
                             20000);

    // The attacker moves the folder away and leaves a link in its place.
    const QString planted = shared + QLatin1Char('/') + privateFolder;
    QCOMPARE(Run("runuser", {"-u", users.attacker, "--", "sh", "-c",
                             QStringLiteral("mv '%1' '%2/moved' && ln -s '%3' '%1'").arg(planted, shared, files)}),
             0);

    switch (TEnding(ending)) {
    case Terminated:
        ::kill(-pid_t(program.processId()), SIGTERM);
        break;
    case Interrupted:
        ::kill(-pid_t(program.processId()), SIGINT);
        break;
    case DisplayLost:
        session.LoseDisplay();
        break;
    case KilledThenRunAgain:
        session.Kill(program);
        break;
    }
    QVERIFY(program.state() == QProcess::NotRunning || program.waitForFinished(20000));
    if (ending == KilledThenRunAgain) {
        QProcess &next = session.Start(QStringLiteral(TESSMIR_PROGRAM), {}, users.victim);
        window = session.MainWindow();
        QVERIFY(!window.isEmpty());
        ::kill(-pid_t(next.processId()), SIGTERM);
        QVERIFY(next.waitForFinished(20000));
    }
    // Nothing the victim ran is left: the openers it started end on their
    // own, or with the program's group. Whatever they were handed went to
    // the victim's recorder, never on to a web browser of the machine's.
    QTRY_VERIFY2_WITH_TIMEOUT(!RunsAs(users.victim), qPrintable(ProcessesOf(users.victim)), 60000);
    QCOMPARE(victimDesktop.Handed("browser"), QStringList());
    QVERIFY(victimDesktop.Handed("packs").size() <= 2);
    QStringList expected;
    for (int i = 0; i < 5; ++i)
        expected << QStringLiteral("file-%1").arg(i);
    QCOMPARE(EntriesOf(files), expected);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(ReadFile(files + QStringLiteral("/file-%1").arg(i)), QByteArray::number(i));
    // The link is the attacker's, and stays.
    QVERIFY(QFileInfo(planted).isSymLink());
}

void TestHandOver::signalDuringASlowImportLeavesNothing_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("display lost") << 0;
}

void TestHandOver::signalDuringASlowImportLeavesNothing()
{
    QFETCH(int, signal);
    TDesktopSession session;
    QVERIFY(session.Ready());
    const QString pack = session.Home() + QStringLiteral("/slow.cfc");
    QVERIFY(WriteFile(pack, ManyFaces(4000)));
    const QString library = session.Home() + QStringLiteral("/Pictures/Tessmir");

    QProcess &importer = session.Start(QStringLiteral(TESSMIR_IMPORTER_DIR "/tessmir-import"), {pack});
    // Once the faces are being written.
    QElapsedTimer waited;
    waited.start();
    while (StagingIn(library).isEmpty() && importer.state() == QProcess::Running && waited.elapsed() < 60000)
        QTest::qWait(1);
    QVERIFY(!StagingIn(library).isEmpty());
    if (signal != 0)
        ::kill(pid_t(importer.processId()), signal);
    else
        session.LoseDisplay();
    QElapsedTimer stopping;
    stopping.start();
    QVERIFY(importer.waitForFinished(10000));
    qInfo("the import ended %lld ms after the %s", stopping.elapsed(), signal ? "signal" : "display");
    QCOMPARE(importer.exitStatus(), QProcess::NormalExit);
    QVERIFY(importer.exitCode() != 0);
    QCOMPARE(EntriesOf(library), QStringList());
    // Nor does the one-library lock and socket stay, whichever way it ended.
    QCOMPARE(EntriesOf(session.Runtime()), QStringList());
}

void TestHandOver::killedImportsStagingGoesWithTheNextImport()
{
    TDesktopSession session;
    QVERIFY(session.Ready());
    const QString slow = session.Home() + QStringLiteral("/slow.cfc");
    QVERIFY(WriteFile(slow, ManyFaces(4000)));
    const QString library = session.Home() + QStringLiteral("/Pictures/Tessmir");

    QProcess &killed = session.Start(QStringLiteral(TESSMIR_IMPORTER_DIR "/tessmir-import"), {slow});
    QTRY_VERIFY_WITH_TIMEOUT(!StagingIn(library).isEmpty(), 60000);
    session.Kill(killed);
    const QString left = StagingIn(library);
    QVERIFY(!left.isEmpty());
    // A live import's folder, held as an import holds it.
    QVERIFY(QDir(library).mkdir(".tessmir-import-LIVE00"));
    const int held = ::open(QFile::encodeName(library + "/.tessmir-import-LIVE00").constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(held >= 0 && ::flock(held, LOCK_EX) == 0);

    const QString small = session.Home() + QStringLiteral("/f.cfc");
    QVERIFY(WriteFile(small, Payload('F')));
    QProcess &next = session.Start(QStringLiteral(TESSMIR_IMPORTER_DIR "/tessmir-import"), {small});
    const TFacePack pack = ReadPack(Payload('F'));
    QTRY_COMPARE_WITH_TIMEOUT(FilesIn(library + QLatin1Char('/') + pack.name), FacesOf(pack), 30000);
    QCOMPARE(EntriesOf(library), QStringList({".tessmir-import-LIVE00", pack.name}));
    ::close(held);
    session.Kill(next);
}

// Only a user who is not root meets permissions: one of the test's own.
void TestHandOver::readOnlyPicturesFolderIsNamedWithItsReason()
{
    if (::geteuid() != 0)
        QSKIP("needs root to make the user");
    const TUsers &users = Users();
    QVERIFY(users.made);
    TDesktopSession session;
    QVERIFY(session.Ready());
    const QDir home(session.Home());
    QVERIFY(home.mkpath("user/config") && home.mkpath("user/图片"));
    QVERIFY(WriteFile(home.filePath("user/config/user-dirs.dirs"), "XDG_PICTURES_DIR=\"$HOME/图片\"\n"));
    const QString pack = home.filePath("user/f.cfc");
    QVERIFY(WriteFile(pack, Payload('F')));
    QCOMPARE(Run("chown", {"-R", users.victim, home.filePath("user"), session.Runtime()}), 0);
    QCOMPARE(Run("chmod", {"0555", home.filePath("user/图片")}), 0);
    session.Environment().insert("HOME", home.filePath("user"));
    session.Environment().insert("XDG_CONFIG_HOME", home.filePath("user/config"));

    QProcess &importer = session.Start(QStringLiteral(TESSMIR_IMPORTER_DIR "/tessmir-import"), {pack}, users.victim);
    QString said;
    QTRY_VERIFY_WITH_TIMEOUT((said += QString::fromLocal8Bit(importer.readAllStandardError())).contains("tessmir: "),
                             30000);
    QVERIFY2(said.contains(QStringLiteral("无法创建文件夹 %1：没有写入权限").arg(home.filePath("user/图片/Tessmir"))),
             qPrintable(said));
    session.Kill(importer);
}

void TestHandOver::aHandedOverPackEndsWithTheLibrarysVerdict_data()
{
    QTest::addColumn<QByteArray>("pack");
    QTest::addColumn<int>("status");
    QTest::newRow("a good pack: 0") << Payload('F') << 0;
    QTest::newRow("a damaged pack: 1, and why") << DamagedPack() << 1;
}

void TestHandOver::aHandedOverPackEndsWithTheLibrarysVerdict()
{
    QFETCH(QByteArray, pack);
    QFETCH(int, status);
    TDesktopSession session;
    QVERIFY(session.Ready());
    QProcess &library = StartLibrary(session);
    QVERIFY(!LibraryWindowOf(session, library).isEmpty());
    const QString path = session.Home() + QStringLiteral("/包 %1.cfc").arg(status);
    QVERIFY(WriteFile(path, pack));

    QProcess &start = session.Start(Importer(), {path});
    QVERIFY(start.waitForFinished(HangGuard));
    QCOMPARE(start.exitStatus(), QProcess::NormalExit);
    QCOMPARE(start.exitCode(), status);
    const QString said = QString::fromLocal8Bit(start.readAllStandardError());
    if (status == 0) {
        // Saved by the time the start ends.
        const TFacePack imported = ReadPack(pack);
        QCOMPARE(FilesIn(session.Home() + QStringLiteral("/Pictures/Tessmir/") + imported.name), FacesOf(imported));
        QVERIFY2(!said.contains(QStringLiteral("tessmir: ")), qPrintable(said));
    } else {
        // The library's own words, naming the file; its box is on the
        // screen meanwhile, for the user at the desktop.
        QVERIFY2(said.startsWith(QStringLiteral("tessmir: ")) && said.contains(path), qPrintable(said));
        AWAIT(!ErrorBox(session).isEmpty());
    }
    QCOMPARE(library.state(), QProcess::Running);
    session.Kill(library);
}

void TestHandOver::aPackHandedOverDuringABoxHasItsVerdictAfterIt_data()
{
    QTest::addColumn<QByteArray>("pack");
    QTest::addColumn<int>("status");
    QTest::newRow("a good pack: 0") << Payload('E') << 0;
    QTest::newRow("a damaged pack: 1") << DamagedPack() << 1;
}

void TestHandOver::aPackHandedOverDuringABoxHasItsVerdictAfterIt()
{
    QFETCH(QByteArray, pack);
    QFETCH(int, status);
    TDesktopSession session;
    QVERIFY(session.Ready());
    QProcess &library = StartLibrary(session);
    QVERIFY(!LibraryWindowOf(session, library).isEmpty());
    const QString damaged = session.Home() + QStringLiteral("/damaged.cfc");
    QVERIFY(WriteFile(damaged, DamagedPack()));
    const QString path = session.Home() + QStringLiteral("/behind the box.cfc");
    QVERIFY(WriteFile(path, pack));

    // The first refusal's box stays until it is answered.
    QProcess &refused = session.Start(Importer(), {damaged});
    QVERIFY(refused.waitForFinished(HangGuard));
    QCOMPARE(refused.exitCode(), 1);
    QString box;
    AWAIT(!(box = ErrorBox(session)).isEmpty());
    // The next pack waits behind it, and so does its start.
    QProcess &waiting = session.Start(Importer(), {path});
    QVERIFY(!waiting.waitForFinished(2000));
    session.Xdotool({"windowactivate", "--sync", box});
    session.Xdotool({"key", "--clearmodifiers", "Return"});
    QVERIFY(waiting.waitForFinished(HangGuard));
    QCOMPARE(waiting.exitStatus(), QProcess::NormalExit);
    QCOMPARE(waiting.exitCode(), status);
    if (status == 0) {
        const TFacePack imported = ReadPack(pack);
        QCOMPARE(FilesIn(session.Home() + QStringLiteral("/Pictures/Tessmir/") + imported.name), FacesOf(imported));
    }
    session.Kill(library);
}

void TestHandOver::startsFindTheLibraryWhateverTheRuntimeFolder_data()
{
    QTest::addColumn<QString>("runtime");
    QTest::newRow("neither has a runtime folder") << "none";
    QTest::newRow("only the library has one") << "library only";
    QTest::newRow("the start's is another's") << "another's";
    QTest::newRow("made again while the library runs") << "made again";
}

void TestHandOver::startsFindTheLibraryWhateverTheRuntimeFolder()
{
    QFETCH(QString, runtime);
    TDesktopSession session;
    QVERIFY(session.Ready());
    QProcessEnvironment &environment = session.Environment();
    // What an older library left in the runtime folder is not the new one's to remove.
    const QString folder = session.Runtime();
    const QStringList older = {QStringLiteral("tessmir-library"), QStringLiteral("tessmir-library.lock")};
    for (const QString &name : older)
        QVERIFY(WriteFile(folder + QLatin1Char('/') + name, "an older library's"));
    if (runtime == QLatin1String("none"))
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    QProcess &library = StartLibrary(session);
    QVERIFY(!LibraryWindowOf(session, library).isEmpty());

    if (runtime == QLatin1String("library only")) {
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    } else if (runtime == QLatin1String("another's")) {
        const QString open = session.Home() + QStringLiteral("/open-runtime");
        QVERIFY(QDir().mkpath(open));
        QVERIFY(QFile::setPermissions(open, QFile::permissions(open) | QFile::ReadOther | QFile::WriteOther |
                                                QFile::ExeOther));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), open);
    } else if (runtime == QLatin1String("made again")) {
        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        for (const QString &name : older)
            QVERIFY(WriteFile(folder + QLatin1Char('/') + name, "an older library's"));
    }
    const QString path = session.Home() + QStringLiteral("/f.cfc");
    QVERIFY(WriteFile(path, Payload('F')));
    // A start that ran a library of its own would still be running.
    QProcess &start = session.Start(Importer(), {path});
    QVERIFY(start.waitForFinished(HangGuard));
    QCOMPARE(start.exitCode(), 0);
    const TFacePack imported = ReadPack(Payload('F'));
    QCOMPARE(FilesIn(session.Home() + QStringLiteral("/Pictures/Tessmir/") + imported.name), FacesOf(imported));

    ::kill(pid_t(library.processId()), SIGTERM);
    QVERIFY(library.waitForFinished(HangGuard));
    for (const QString &name : older)
        QCOMPARE(ReadFile(folder + QLatin1Char('/') + name), QByteArray("an older library's"));
}

void TestHandOver::aSlowLibraryIsWaitedFor_data()
{
    QTest::addColumn<bool>("importing");
    QTest::newRow("stopped before it answers") << false;
    QTest::newRow("stopped while it imports the pack") << true;
}

void TestHandOver::aSlowLibraryIsWaitedFor()
{
    QFETCH(bool, importing);
    TDesktopSession session;
    QVERIFY(session.Ready());
    const QString library = session.Home() + QStringLiteral("/Pictures/Tessmir");
    QProcess &running = StartLibrary(session);
    QVERIFY(!LibraryWindowOf(session, running).isEmpty());
    const QByteArray pack = importing ? ManyFaces(4000) : Payload('F');
    const QString path = session.Home() + QStringLiteral("/pack.cfc");
    QVERIFY(WriteFile(path, pack));

    const pid_t stopped = pid_t(running.processId());
    if (!importing)
        ::kill(stopped, SIGSTOP);
    QProcess &start = session.Start(Importer(), {path});
    if (importing) {
        // The library has the pack and has answered the start.
        AWAIT(!StagingIn(library).isEmpty());
        ::kill(stopped, SIGSTOP);
    }
    // Longer than a start once waited before it ran a library of its own.
    QVERIFY(!start.waitForFinished(6000));
    ::kill(stopped, SIGCONT);
    QVERIFY(start.waitForFinished(HangGuard));
    QCOMPARE(start.exitStatus(), QProcess::NormalExit);
    QCOMPARE(start.exitCode(), 0);
    const TFacePack imported = ReadPack(pack);
    QCOMPARE(FilesIn(library + QLatin1Char('/') + imported.name).size(), FacesOf(imported).size());
    session.Kill(running);
}

void TestHandOver::aStartWhoseLibraryEndsFirstSaysSo()
{
    TDesktopSession session;
    QVERIFY(session.Ready());
    const QString library = session.Home() + QStringLiteral("/Pictures/Tessmir");
    QProcess &running = StartLibrary(session);
    QVERIFY(!LibraryWindowOf(session, running).isEmpty());
    const QString path = session.Home() + QStringLiteral("/slow.cfc");
    QVERIFY(WriteFile(path, ManyFaces(4000)));

    QProcess &start = session.Start(Importer(), {path});
    AWAIT(!StagingIn(library).isEmpty());
    session.Kill(running);
    QVERIFY(start.waitForFinished(HangGuard));
    QCOMPARE(start.exitStatus(), QProcess::NormalExit);
    QCOMPARE(start.exitCode(), 3);
    const QString said = QString::fromLocal8Bit(start.readAllStandardError());
    QVERIFY2(said.contains(QStringLiteral("还没有说出表情包是否已导入就结束了")), qPrintable(said));
}

void TestHandOver::silentConnectionsLeaveTheLibraryItsDescriptors()
{
    TDesktopSession session;
    QVERIFY(session.Ready());
    const QString library = session.Home() + QStringLiteral("/Pictures/Tessmir");
    const QString first = session.Home() + QStringLiteral("/f.cfc");
    QVERIFY(WriteFile(first, Payload('F')));
    // Fewer descriptors than the peer below would take, as on a machine
    // with a low limit.
    QProcess &running = session.Start(QStringLiteral("prlimit"), {"--nofile=128", "--", Importer(), first});
    const QString window = LibraryWindowOf(session, running);
    QVERIFY(!window.isEmpty());

    // A peer of the user's that keeps 200 connections open and silent, and
    // opens another for each the library hangs up on.
    const QByteArray name = TLibraryInstance::AddressOf(library);
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(name.size()));
        std::vector<pollfd> held(200, pollfd{-1, POLLIN, 0});
        while (!stop) {
            for (pollfd &connection : held) {
                if (connection.fd >= 0)
                    continue;
                connection.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (::connect(connection.fd, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
                    ::close(connection.fd);
                    connection.fd = -1;
                }
            }
            ::poll(held.data(), nfds_t(held.size()), 50);
            for (pollfd &connection : held)
                if (connection.fd >= 0 && connection.revents) {
                    ::close(connection.fd);
                    connection.fd = -1;
                }
        }
        for (const pollfd &connection : held)
            if (connection.fd >= 0)
                ::close(connection.fd);
    });
    const auto stopPeer = qScopeGuard([&] {
        stop = true;
        peer.join();
    });

    // Copying a face opens its file.
    session.Xdotool({"windowactivate", "--sync", window});
    session.Xdotool({"key", "--clearmodifiers", "Return"});
    AWAIT(OutputOf(session, QStringLiteral("xclip"), {"-o", "-selection", "clipboard", "-t", "TARGETS"})
              .contains("image/png"));
    // And a start still gets its pack through.
    const QString second = session.Home() + QStringLiteral("/e.cfc");
    QVERIFY(WriteFile(second, Payload('E')));
    QProcess &start = session.Start(Importer(), {second});
    QVERIFY(start.waitForFinished(HangGuard));
    QCOMPARE(start.exitCode(), 0);
    session.Kill(running);
}

void TestHandOver::anotherUsersPeersAreNotTrusted_data()
{
    QTest::addColumn<bool>("squatter");
    QTest::newRow("another user's start") << false;
    QTest::newRow("another user holding the name first") << true;
}

void TestHandOver::anotherUsersPeersAreNotTrusted()
{
    QFETCH(bool, squatter);
    if (::geteuid() != 0)
        QSKIP("needs root to make the other user");
    const TUsers &users = Users();
    QVERIFY(users.made);
    const passwd *attacker = ::getpwnam(users.attacker.toLocal8Bit().constData());
    QVERIFY(attacker);
    const uid_t uid = attacker->pw_uid;
    const gid_t gid = attacker->pw_gid;
    TDesktopSession session;
    QVERIFY(session.Ready());
    const QByteArray name = TLibraryInstance::AddressOf(session.Home() + QStringLiteral("/Pictures/Tessmir"));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(name.size()));
    const QString path = session.Home() + QStringLiteral("/f.cfc");
    QVERIFY(WriteFile(path, Payload('F')));
    const QByteArray message = QFile::encodeName(path) + '\0';

    // What the other user's process heard, one byte a message.
    int heard[2];
    QVERIFY(::pipe2(heard, O_CLOEXEC) == 0);
    // And when it may start: once the user's library runs.
    int go[2];
    QVERIFY(::pipe2(go, O_CLOEXEC) == 0);
    // Only system calls in the child: the test's threads are not there.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
            ::_exit(126);
        const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (!squatter) {
            // A start of its own: the library's answer, or its end (0),
            // which may come before the whole message is sent.
            char answer = 0;
            if (::read(go[0], &answer, 1) != 1 ||
                ::connect(socket, reinterpret_cast<const sockaddr *>(&address), length) != 0)
                ::_exit(125);
            ::send(socket, message.constData(), size_t(message.size()), MSG_NOSIGNAL);
            const ssize_t got = ::recv(socket, &answer, 1, 0);
            if (::write(heard[1], got == 1 ? &answer : "", 1) != 1)
                ::_exit(124);
            ::_exit(0);
        }
        // The name, before the user's library: whatever a start sends to it.
        if (::bind(socket, reinterpret_cast<const sockaddr *>(&address), length) != 0 || ::listen(socket, 16) != 0 ||
            ::write(heard[1], "r", 1) != 1)
            ::_exit(125);
        for (;;) {
            const int peer = ::accept(socket, nullptr, nullptr);
            char byte;
            if (peer >= 0 && ::recv(peer, &byte, 1, 0) == 1 && ::write(heard[1], "m", 1) != 1)
                ::_exit(124);
        }
    }
    ::close(heard[1]);
    ::close(go[0]);
    const auto reaped = qScopeGuard([&] {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(heard[0]);
        ::close(go[1]);
    });
    const auto next = [&] {
        char byte = 'x';
        pollfd readable{heard[0], POLLIN, 0};
        return ::poll(&readable, 1, HangGuard) == 1 && ::read(heard[0], &byte, 1) == 1 ? byte : 'x';
    };

    if (!squatter) {
        QProcess &library = StartLibrary(session);
        QVERIFY(!LibraryWindowOf(session, library).isEmpty());
        QCOMPARE(::write(go[1], "g", 1), ssize_t(1));
        // Hung up on, unanswered; and the user's own starts still get through.
        QCOMPARE(next(), '\0');
        QProcess &start = session.Start(Importer(), {path});
        QVERIFY(start.waitForFinished(HangGuard));
        QCOMPARE(start.exitCode(), 0);
        session.Kill(library);
    } else {
        QCOMPARE(next(), 'r');
        // The start hands nothing to it and runs a library of its own.
        QProcess &start = session.Start(Importer(), {path});
        QVERIFY(!LibraryWindowOf(session, start).isEmpty());
        pollfd readable{heard[0], POLLIN, 0};
        QCOMPARE(::poll(&readable, 1, 0), 0);
        session.Kill(start);
    }
}

QTEST_GUILESS_MAIN(TestHandOver)
#include "tst_handover.moc"
