// The real program, ended every way a desktop ends programs: by SIGTERM,
// SIGHUP and SIGINT (logout, shutdown, Ctrl+C) and by losing its display.
// Each time it has installed a pack first, and each time nothing of it may
// be left behind. Each run has an X server of its own, so that one can be
// taken away; the desktop around it is the test's own, and its opener
// reaches only a handler that records the pack.

#include "PrivateDesktop.h"
#include "Waits.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

class TestEndings : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { Stop(); }
    void endsLeavingNothingBehind_data();
    void endsLeavingNothingBehind();
    void qtTakesNoOptionsFromTheCommandLine();

private:
    // Starts an X server and the program on it; false when either fails.
    bool Start(const QStringList &arguments = {});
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
    QFile::setPermissions(runtime_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = desktop_.Environment();
    environment.insert(QStringLiteral("DISPLAY"), display_);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_);
    // No session bus to start behind the test's back (it would leave its own
    // files in the runtime folder).
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    program_.setProcessEnvironment(environment);
    program_.start(QStringLiteral(TESSMIR_PROGRAM), arguments);
    return program_.waitForStarted(ProcessWait);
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

QTEST_GUILESS_MAIN(TestEndings)
#include "tst_endings.moc"
