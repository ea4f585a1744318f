// The real programs, ended every way a desktop ends programs: by SIGTERM,
// SIGHUP and SIGINT (logout, shutdown, Ctrl+C), by losing its display, by
// limits on memory, open files and threads too small to run in, and by
// SIGKILL, whose leftovers the next start sweeps. Each time nothing of the
// program may be left behind. Each run has an X server of its own, so that
// one can be taken away; the desktop around it is the test's own, and its
// opener reaches only a handler that records the pack.

#include "PrivateDesktop.h"
#include "TestFiles.h"
#include "Waits.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

class TestEndings : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { Stop(); }
    void endsLeavingNothingBehind_data();
    void endsLeavingNothingBehind();
    void qtTakesNoOptionsFromTheCommandLine();
    void limitsTooSmallEndWithWhatRanOut_data();
    void limitsTooSmallEndWithWhatRanOut();
    void aKilledLibrarysLeftoversGoAtTheNextStart();

private:
    // Starts an X server and the program on it; false when either fails.
    bool Start(const QStringList &arguments = {});
    // Starts the X server alone, and a program on it, with limits set in
    // its process before it begins.
    bool StartServer();
    bool StartOn(QProcess &process, const QString &program, const QStringList &arguments = {},
                 const std::function<void()> &limits = {});
    void Stop();
    QString Xdotool(const QStringList &arguments) const;

    TPrivateDesktop desktop_{TPrivateDesktop::PacksToRecorder};
    QString display_;
    QString runtime_;
    QProcess server_;
    QProcess program_;
};

namespace {

enum TEnding { Terminated, HungUp, Interrupted, DisplayLost };

// How long a wait for the X server, xdotool or the program may last: each is
// a process of its own, which a loaded machine may keep waiting for long.
// Only a hang guard; every wait ends as soon as what it waits for is there.
constexpr int ProcessWait = HangGuard;

} // namespace

QString TestEndings::Xdotool(const QStringList &arguments) const
{
    QProcess xdotool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display_);
    xdotool.setProcessEnvironment(environment);
    xdotool.start(QStringLiteral("xdotool"), arguments);
    xdotool.waitForFinished(ProcessWait);
    return QString::fromUtf8(xdotool.readAllStandardOutput()).trimmed();
}

bool TestEndings::Start(const QStringList &arguments)
{
    return StartServer() && StartOn(program_, QStringLiteral(TESSMIR_PROGRAM), arguments);
}

bool TestEndings::StartServer()
{
    // The server picks a free display and says which once it takes
    // connections; it never resets, which would refuse a program connecting
    // just as another client leaves.
    server_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                           QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                                           QStringLiteral("tcp"), QStringLiteral("-noreset")});
    QByteArray number;
    while (!number.endsWith('\n') && server_.waitForReadyRead(ProcessWait))
        number += server_.readAllStandardOutput();
    if (!number.endsWith('\n'))
        return false;
    display_ = QLatin1Char(':') + QString::fromLatin1(number.trimmed());

    const QDir home(desktop_.Home());
    runtime_ = home.filePath(QStringLiteral("runtime-%1").arg(display_.mid(1)));
    home.mkpath(runtime_);
    return QFile::setPermissions(runtime_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

bool TestEndings::StartOn(QProcess &process, const QString &program, const QStringList &arguments,
                          const std::function<void()> &limits)
{
    QProcessEnvironment environment = desktop_.Environment();
    environment.insert(QStringLiteral("DISPLAY"), display_);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_);
    // No session bus to start behind the test's back (it would leave its own
    // files in the runtime folder).
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    process.setProcessEnvironment(environment);
    // Set every time: a process started again keeps the one set before.
    process.setChildProcessModifier(limits ? limits : [] {});
    process.start(program, arguments);
    return process.waitForStarted(ProcessWait);
}

void TestEndings::Stop()
{
    program_.kill();
    program_.waitForFinished(ProcessWait);
    server_.terminate();
    server_.waitForFinished(ProcessWait);
}

void TestEndings::endsLeavingNothingBehind_data()
{
    QTest::addColumn<int>("ending");
    QTest::newRow("SIGTERM") << int(Terminated);
    QTest::newRow("SIGHUP") << int(HungUp);
    QTest::newRow("SIGINT") << int(Interrupted);
    QTest::newRow("display lost") << int(DisplayLost);
}

void TestEndings::endsLeavingNothingBehind()
{
    QFETCH(int, ending);
    QVERIFY(Start());
    const QString window = Xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                    QStringLiteral("--name"), QStringLiteral("^Tessmir\\(")});
    QVERIFY(!window.isEmpty());
    // The first pack's button, in the window's own pixels.
    Xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("84"),
             QStringLiteral("110"), QStringLiteral("click"), QStringLiteral("1")});
    const QString pack = runtime_ + QStringLiteral("/tessmir.eip");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pack), ProcessWait);

    switch (TEnding(ending)) {
    case Terminated:
        ::kill(program_.processId(), SIGTERM);
        break;
    case HungUp:
        ::kill(program_.processId(), SIGHUP);
        break;
    case Interrupted:
        ::kill(program_.processId(), SIGINT);
        break;
    case DisplayLost:
        server_.kill();
        break;
    }
    QVERIFY(program_.waitForFinished(ProcessWait));
    QCOMPARE(program_.exitStatus(), QProcess::NormalExit);
    // A signal ends the program as its Exit button does; a lost display
    // ends it with an error, after the clean-up all the same.
    QCOMPARE(program_.exitCode() == 0, ending != DisplayLost);
    const QStringList left = QDir(runtime_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
}

void TestEndings::qtTakesNoOptionsFromTheCommandLine()
{
    // Were Qt to read these, it would look for a platform that is not there
    // and end, or mirror the window.
    QVERIFY(Start({QStringLiteral("-platform"), QStringLiteral("nowhere"), QStringLiteral("-reverse")}));
    const QString window = Xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                    QStringLiteral("--name"), QStringLiteral("^Tessmir\\(")});
    QVERIFY(!window.isEmpty());
    // Not mirrored: the first pack's button is where it always is.
    Xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("84"),
             QStringLiteral("110"), QStringLiteral("click"), QStringLiteral("1")});
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(runtime_ + QStringLiteral("/tessmir.eip")), ProcessWait);
    ::kill(program_.processId(), SIGTERM);
    QVERIFY(program_.waitForFinished(ProcessWait));
    QCOMPARE(program_.exitCode(), 0);
}

namespace {

enum TLimit { OpenFiles, Memory, Threads };

// Each limit as a shell's ulimit sets it, both soft and hard, in the child
// between fork and exec.
void SetLimit(int resource, rlim_t value)
{
    const rlimit limit{value, value};
    ::setrlimit(resource, &limit);
}

std::function<void()> LimitOf(TLimit limit)
{
    switch (limit) {
    case OpenFiles:
        return [] { SetLimit(RLIMIT_NOFILE, 16); };
    case Memory:
        return [] { SetLimit(RLIMIT_AS, rlim_t(250000) << 10); };
    case Threads:
        // Every thread's stack (the stack limit, by default) larger than
        // all the memory allowed: the main thread's own grows as it goes.
        return [] {
            SetLimit(RLIMIT_STACK, rlim_t(4) << 30);
            SetLimit(RLIMIT_AS, rlim_t(3) << 30);
        };
    }
    return {};
}

// Everything below folder, by name relative to it.
QStringList Below(const QString &folder)
{
    QStringList found;
    QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext())
        found << QDir(folder).relativeFilePath(entries.next());
    return found;
}

} // namespace

void TestEndings::limitsTooSmallEndWithWhatRanOut_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("said");
    const QString pack = QStringLiteral(TESSMIR_SOURCE_DIR "/tests/fuzz/pack/small.cfc");
    const struct {
        const char *name;
        TLimit limit;
        const char *said;
    } limits[] = {
        {"ulimit -n 16", OpenFiles, "打开的文件太多"},
        {"ulimit -v 250000", Memory, "内存不足"},
        {"no thread to be had", Threads, "无法创建线程"},
    };
    for (const auto &row : limits) {
        QTest::addRow("importing a pack, %s", row.name)
            << QStringLiteral(TESSMIR_IMPORTER) << QStringList{pack} << int(row.limit)
            << QStringLiteral("无法启动表情库：") + QString::fromUtf8(row.said);
        QTest::addRow("the main window, %s", row.name)
            << QStringLiteral(TESSMIR_PROGRAM) << QStringList() << int(row.limit)
            << QStringLiteral("无法启动 Tessmir：") + QString::fromUtf8(row.said);
    }
}

// Below what a program with windows needs, neither program gets as far as
// the libraries under Qt, which would end it with a trap (GLib's wakeup
// pipe), a crash (fontconfig) or an exception's name: each says what ran out
// and ends with status 1, leaving nothing in the runtime, data and pictures
// folders.
void TestEndings::limitsTooSmallEndWithWhatRanOut()
{
#ifdef __SANITIZE_ADDRESS__
    QSKIP("The sanitizer's own shadow memory does not fit in these limits.");
#endif
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, limit);
    QFETCH(QString, said);
    QVERIFY(StartServer());
    // What earlier cases left in the home is theirs.
    const QStringList folders = {runtime_, desktop_.Home() + QStringLiteral("/Pictures"),
                                 desktop_.Home() + QStringLiteral("/.local/share/tessmir")};
    QList<QStringList> before;
    for (const QString &folder : folders)
        before << Below(folder);
    QVERIFY(StartOn(program_, program, arguments, LimitOf(TLimit(limit))));
    QVERIFY(program_.waitForFinished(ProcessWait));
    const QString errors = QString::fromLocal8Bit(program_.readAllStandardError());
    QCOMPARE(program_.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program_.exitCode(), 1);
    QVERIFY2(errors.contains(said), qPrintable(errors));
    QVERIFY2(!errors.contains(QLatin1String("std::")), qPrintable(errors));
    for (qsizetype i = 0; i < folders.size(); ++i) {
        const QStringList left = Below(folders[i]);
        QVERIFY2(left == before[i], qPrintable(folders[i] + QLatin1String(": ") + left.join(QLatin1Char(' '))));
    }
}

// A library killed outright leaves its lock and settings folder behind; the
// next library to start takes them away, by the rules the main program's
// sweep has: a lock that a live run holds (the main window's) keeps its
// run's files, and a killed main window's pack files stay, with its lock,
// for the main window's own sweep, since an importer may be reading one.
void TestEndings::aKilledLibrarysLeftoversGoAtTheNextStart()
{
    QVERIFY(StartServer());
    const QDir runtime(runtime_);
    QVERIFY(StartOn(program_, QStringLiteral(TESSMIR_PROGRAM)));
    const QString liveLock = QStringLiteral("tessmir-%1.lock").arg(program_.processId());
    const QString liveSettings = QStringLiteral("tessmir-settings-%1").arg(program_.processId());
    AWAIT(runtime.exists(liveLock) && runtime.exists(liveSettings));

    QProcess killed;
    QVERIFY(StartOn(killed, QStringLiteral(TESSMIR_IMPORTER)));
    const QString killedLock = QStringLiteral("tessmir-%1.lock").arg(killed.processId());
    const QString killedSettings = QStringLiteral("tessmir-settings-%1").arg(killed.processId());
    AWAIT(runtime.exists(killedLock) && runtime.exists(killedSettings));
    killed.kill();
    QVERIFY(killed.waitForFinished(ProcessWait));

    // A main window killed after it installed a pack: a number no process
    // can have, a lock nobody holds.
    const QString gone = QStringLiteral("4194305");
    QVERIFY(WriteFile(runtime.filePath(QStringLiteral("tessmir-%1.lock").arg(gone)), QByteArray()));
    QVERIFY(WriteFile(runtime.filePath(QStringLiteral("tessmir-b-%1-1.cfc").arg(gone)), "a pack"));
    QVERIFY(runtime.mkpath(QStringLiteral("tessmir-settings-%1/QtProject").arg(gone)));
    // Two more killed runs: one whose settings name is a link to the user's
    // files, which goes as a link; and, where the test may give a file away
    // (as root), one whose settings folder is another user's, which stays.
    const QString linked = QStringLiteral("4194306");
    const QString others = QStringLiteral("4194307");
    QTemporaryDir victim;
    QVERIFY(WriteFile(victim.filePath(QStringLiteral("photo.png")), "the user's"));
    QVERIFY(WriteFile(runtime.filePath(QStringLiteral("tessmir-%1.lock").arg(linked)), QByteArray()));
    QVERIFY(QFile::link(victim.path(), runtime.filePath(QStringLiteral("tessmir-settings-%1").arg(linked))));
    const bool mayGiveAway = ::geteuid() == 0;
    if (mayGiveAway) {
        QVERIFY(WriteFile(runtime.filePath(QStringLiteral("tessmir-%1.lock").arg(others)), QByteArray()));
        QVERIFY(runtime.mkdir(QStringLiteral("tessmir-settings-%1").arg(others)));
        QCOMPARE(::chown(QFile::encodeName(runtime.filePath(QStringLiteral("tessmir-settings-%1").arg(others))).constData(),
                         4242, 4242),
                 0);
    }

    QProcess next;
    QVERIFY(StartOn(next, QStringLiteral(TESSMIR_IMPORTER)));
    // Its window is shown once its application object is made, and the
    // sweep with it.
    QVERIFY(!Xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                      QStringLiteral("--pid"), QString::number(next.processId())})
                 .isEmpty());
    const QStringList left = runtime.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    const auto has = [&left](const QString &name) { return left.contains(name); };
    QVERIFY2(!has(killedLock) && !has(killedSettings), qPrintable(left.join(QLatin1Char(' '))));
    QVERIFY2(has(liveLock) && has(liveSettings), qPrintable(left.join(QLatin1Char(' '))));
    QVERIFY2(!has(QStringLiteral("tessmir-settings-%1").arg(gone)), qPrintable(left.join(QLatin1Char(' '))));
    QVERIFY2(has(QStringLiteral("tessmir-%1.lock").arg(gone)) && has(QStringLiteral("tessmir-b-%1-1.cfc").arg(gone)),
             qPrintable(left.join(QLatin1Char(' '))));
    QVERIFY2(!has(QStringLiteral("tessmir-settings-%1").arg(linked)), qPrintable(left.join(QLatin1Char(' '))));
    QCOMPARE(ReadFile(victim.filePath(QStringLiteral("photo.png"))), QByteArray("the user's"));
    if (mayGiveAway)
        QVERIFY2(has(QStringLiteral("tessmir-settings-%1").arg(others)), qPrintable(left.join(QLatin1Char(' '))));

    ::kill(next.processId(), SIGTERM);
    QVERIFY(next.waitForFinished(ProcessWait));
}

QTEST_GUILESS_MAIN(TestEndings)
#include "tst_endings.moc"
