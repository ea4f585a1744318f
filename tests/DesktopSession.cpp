#include "DesktopSession.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTest>

#include <csignal>
#include <unistd.h>

TDesktopSession::TDesktopSession(const QByteArray &handler)
    : desktop_(handler.isEmpty() ? TPrivateDesktop::PacksUnhandled : TPrivateDesktop::PacksToScript,
               QStringLiteral(TESSMIR_IMPORTER_DIR), handler)
{
    // Other users of the test's own may need to pass through.
    QFile::setPermissions(Home(), QFileDevice::Permissions(0x7711));
    const QDir home(Home());
    if (!home.mkpath("runtime") || !home.mkpath("tmp"))
        return;
    QFile::setPermissions(Runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // The server writes the display it chose to its standard output. It
    // never resets: each xdotool call is its last client for a moment, and a
    // program connecting while the server resets is refused, which a loaded
    // machine made happen.
    server_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                           QStringLiteral("0"), QStringLiteral("1024x768x24"),
                                           QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
    for (int waited = 0; waited < 20000 && !server_.canReadLine(); waited += 20)
        server_.waitForReadyRead(20);
    const QByteArray number = server_.readLine().trimmed();
    if (number.isEmpty())
        return;
    display_ = QLatin1Char(':') + QString::fromLatin1(number);

    environment_ = desktop_.Environment();
    const QStringList set = {
        QStringLiteral("DISPLAY"), display_,
        QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"),
        QStringLiteral("XDG_RUNTIME_DIR"), Runtime(),
        QStringLiteral("TMPDIR"), home.filePath("tmp"),
        // No session bus to start behind the test's back.
        QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"),
    };
    for (qsizetype i = 0; i < set.size(); i += 2)
        environment_.insert(set[i], set[i + 1]);
    ready_ = true;
}

TDesktopSession::~TDesktopSession()
{
    // Programs go before the server, so that none of them sees its display vanish during the
    // cleanup.
    for (const auto &process : started_)
        Kill(*process);
    server_.kill();
    server_.waitForFinished();
}

QString TDesktopSession::Runtime() const
{
    return Home() + QStringLiteral("/runtime");
}

// The reference stays good as more programs start, because started_ holds pointers. A program that
// failed to start is kept too, with process id 0.
QProcess &TDesktopSession::Start(const QString &program, const QStringList &arguments, const QString &user)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment_);
    // Runs in the child before the program does: the child leads a new process group numbered by
    // its own id, which Kill relies on.
    process->setChildProcessModifier([] { ::setpgid(0, 0); });
    if (user.isEmpty()) {
        process->start(program, arguments);
    } else {
        // The environment goes along as it is: runuser would reset it.
        QStringList command = {QStringLiteral("-u"), user, QStringLiteral("--"), QStringLiteral("env")};
        command << environment_.toStringList() << program << arguments;
        process->start(QStringLiteral("runuser"), command);
    }
    process->waitForStarted();
    started_.push_back(std::move(process));
    return *started_.back();
}

void TDesktopSession::Kill(QProcess &process)
{
    // The negative id signals the whole group, helpers included. Without the check, an id of 0
    // would signal the test's own group.
    if (process.processId() > 0)
        ::kill(-pid_t(process.processId()), SIGKILL);
    process.waitForFinished(5000);
}

void TDesktopSession::LoseDisplay()
{
    server_.kill();
    server_.waitForFinished();
}

// Empty output can mean no match, a failure or a timeout alike.
QString TDesktopSession::Xdotool(const QStringList &arguments) const
{
    QProcess xdotool;
    QProcessEnvironment environment = environment_;
    xdotool.setProcessEnvironment(environment);
    xdotool.start(QStringLiteral("xdotool"), arguments);
    xdotool.waitForFinished(20000);
    return QString::fromUtf8(xdotool.readAllStandardOutput()).trimmed();
}

QString TDesktopSession::MainWindow() const
{
    // A hang guard only: the start of a program on a machine that runs the
    // whole suite beside it under load. Named is not enough: a click on a
    // window not yet mapped is lost.
    const QDeadlineTimer deadline(180000);
    while (!deadline.hasExpired()) {
        const QString window = Xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                        QStringLiteral("^Tessmir\\(")});
        if (!window.isEmpty())
            return window.section(QLatin1Char('\n'), 0, 0);
        QTest::qWait(100);
    }
    // What became of the programs, for the failure's report.
    for (const auto &process : started_)
        qWarning("%s (%lld): %s, said: %s", qPrintable(process->program()), qint64(process->processId()),
                 process->state() == QProcess::Running ? "running" : "ended",
                 process->readAllStandardError().constData());
    qWarning("windows: %s", qPrintable(Xdotool({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral(".")})));
    return {};
}

// x and y count from the window's top-left corner. One xdotool call moves and then presses the
// left button, so the order is certain.
void TDesktopSession::Click(const QString &window, int x, int y) const
{
    Xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x), QString::number(y),
             QStringLiteral("click"), QStringLiteral("1")});
}
