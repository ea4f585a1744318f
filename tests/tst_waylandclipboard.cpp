// A face copied in the library and the window closed, on a Wayland desktop:
// a real compositor (sway, headless) with its XWayland, the library on
// either, and the compositor's own clipboard tools (wl-paste, wl-copy) and
// virtual keyboard (wtype). No program there keeps the clipboard when its
// owner ends, and XWayland's window manager says it does: the library must
// stay, windowless, until another program takes the clipboard.
//
// sway refuses to run as root. Run as root, everything of the desktop and
// the library runs as nobody, in folders this test gives to nobody.

#include "FaceLibrary.h"
#include "PackReader.h"
#include "TestFiles.h"
#include "Waits.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t Nobody = 65534;
constexpr gid_t NoGroup = 65534;

// The bytes of every face file under folder.
QList<QByteArray> FacesUnder(const QString &folder)
{
    QList<QByteArray> faces;
    QDirIterator files(folder, {QStringLiteral("*.png")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext())
        faces << ReadFile(files.next());
    return faces;
}

} // namespace

class TestWaylandClipboard : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void aCopiedFaceOutlivesTheClosedWindow_data();
    void aCopiedFaceOutlivesTheClosedWindow();

private:
    QString Path(const QString &name) const { return folder_.filePath(name); }
    // program with arguments, as the desktop's user, in the desktop's environment.
    void Start(QProcess &process, const QString &program, const QStringList &arguments,
               const QProcessEnvironment &extra = {}) const;
    QByteArray Run(const QString &program, const QStringList &arguments) const;
    bool LibraryWindowShown() const;
    void GiveToTheUser(const QString &path) const;

    QTemporaryDir folder_;
    QProcess compositor_;
    // The session bus the library's accessibility and chat programs ask.
    QProcess bus_;
    QString busAddress_;
    // The compositor's socket in the runtime folder, and its X display.
    QString wayland_;
    QString ipc_;
    QString xDisplay_;
    QString importer_;
    QString leakOptions_;
};

void TestWaylandClipboard::Start(QProcess &process, const QString &program, const QStringList &arguments,
                                 const QProcessEnvironment &extra) const
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("HOME"), Path(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), Path(QStringLiteral("runtime")));
    if (!wayland_.isEmpty())
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), wayland_);
    if (!ipc_.isEmpty())
        environment.insert(QStringLiteral("SWAYSOCK"), ipc_);
    if (!busAddress_.isEmpty())
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress_);
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    // A sanitizer's build reports as the test's own programs do, with the
    // suppressions copied where the user reads them.
    for (const char *sanitizer : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (qEnvironmentVariableIsSet(sanitizer))
            environment.insert(QLatin1String(sanitizer), qEnvironmentVariable(sanitizer));
    }
    if (!leakOptions_.isEmpty())
        environment.insert(QStringLiteral("LSAN_OPTIONS"), leakOptions_);
    environment.insert(extra);
    process.setProcessEnvironment(environment);
    if (::geteuid() == 0)
        process.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=%1").arg(Nobody),
                                                              QStringLiteral("--regid=%1").arg(NoGroup),
                                                              QStringLiteral("--clear-groups"), program} +
                                                     arguments);
    else
        process.start(program, arguments);
}

QByteArray TestWaylandClipboard::Run(const QString &program, const QStringList &arguments) const
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Start(process, program, arguments);
    if (!process.waitForFinished(HangGuard)) {
        process.kill();
        process.waitForFinished();
    }
    return process.readAllStandardOutput();
}

void TestWaylandClipboard::GiveToTheUser(const QString &path) const
{
    if (::geteuid() != 0)
        return;
    QVERIFY(::lchown(QFile::encodeName(path).constData(), Nobody, NoGroup) == 0);
    QDirIterator entries(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext())
        QVERIFY(::lchown(QFile::encodeName(entries.next()).constData(), Nobody, NoGroup) == 0);
}

void TestWaylandClipboard::initTestCase()
{
    QVERIFY(folder_.isValid());
    for (const char *folder : {"home/Pictures/Tessmir", "runtime", "library-runtime"})
        QVERIFY(QDir().mkpath(Path(QLatin1String(folder))));
    for (const char *folder : {"runtime", "library-runtime"})
        QVERIFY(::chmod(QFile::encodeName(Path(QLatin1String(folder))).constData(), 0700) == 0);
    try {
        ImportPack(ReadPack(Payload('C')), Path(QStringLiteral("home/Pictures/Tessmir")));
    } catch (const std::exception &error) {
        QFAIL(error.what());
    }
    // The compositor says where its XWayland is once it runs.
    WriteFile(Path(QStringLiteral("sway.conf")),
              "output HEADLESS-1 resolution 1280x1024\n"
              "xwayland enable\n"
              "exec sh -c 'echo \"$DISPLAY\" > " +
                  QFile::encodeName(Path(QStringLiteral("display"))) + ".new && mv " +
                  QFile::encodeName(Path(QStringLiteral("display"))) + ".new " +
                  QFile::encodeName(Path(QStringLiteral("display"))) + "'\n");
    GiveToTheUser(folder_.path());
    QProcessEnvironment headless;
    headless.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    headless.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    headless.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    headless.insert(QStringLiteral("XDG_CONFIG_HOME"), Path(QStringLiteral("home/.config")));
    // What it says is kept beside its configuration, for a failed case to show.
    compositor_.setStandardOutputFile(Path(QStringLiteral("sway.log")));
    compositor_.setStandardErrorFile(Path(QStringLiteral("sway.log")), QIODevice::Append);
    Start(compositor_, QStringLiteral("sway"), {QStringLiteral("-c"), Path(QStringLiteral("sway.conf"))}, headless);
    QVERIFY(compositor_.waitForStarted(HangGuard));
    // The compositor picks its socket's name (wayland-N) itself.
    AWAIT(QFileInfo::exists(Path(QStringLiteral("display"))));
    // It makes its sockets before it runs what its configuration says.
    const QStringList sockets = QDir(Path(QStringLiteral("runtime"))).entryList(QDir::System);
    for (const QString &socket : sockets) {
        if (socket.startsWith(QStringLiteral("wayland-")) && !socket.endsWith(QStringLiteral(".lock")))
            wayland_ = socket;
        else if (socket.startsWith(QStringLiteral("sway-ipc.")))
            ipc_ = Path(QStringLiteral("runtime/") + socket);
    }
    QVERIFY2(!wayland_.isEmpty() && !ipc_.isEmpty(), qPrintable(sockets.join(u' ')));
    xDisplay_ = QString::fromUtf8(ReadFile(Path(QStringLiteral("display")))).trimmed();
    QVERIFY2(xDisplay_.startsWith(QLatin1Char(':')), qPrintable(xDisplay_));
    // Without a session bus of its own, the library's first use of the bus
    // would start one (dbus-launch) that nothing ends.
    bus_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Start(bus_, QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                QStringLiteral("--print-address=1")});
    QVERIFY(bus_.waitForStarted(HangGuard));
    AWAIT(bus_.canReadLine() || bus_.waitForReadyRead(100));
    busAddress_ = QString::fromUtf8(bus_.readLine()).trimmed();
    QVERIFY2(!busAddress_.isEmpty(), "the session bus gave no address");
        // The build's folder may be closed to nobody (a clone under /root): it
    // runs a copy of the library of its own.
    importer_ = QStringLiteral(TESSMIR_IMPORTER);
    leakOptions_ = qEnvironmentVariable("LSAN_OPTIONS");
    if (::geteuid() == 0) {
        importer_ = Path(QStringLiteral("tessmir-import"));
        QVERIFY(QFile::copy(QStringLiteral(TESSMIR_IMPORTER), importer_));
        GiveToTheUser(importer_);
        static const QRegularExpression suppressions(QStringLiteral("suppressions=([^:]*)"));
        if (const QRegularExpressionMatch file = suppressions.match(leakOptions_); file.hasMatch()) {
            const QString copy = Path(QStringLiteral("lsan.supp"));
            QVERIFY(QFile::copy(file.captured(1), copy));
            GiveToTheUser(copy);
            leakOptions_.replace(file.capturedStart(1), file.capturedLength(1), copy);
        }
    }
}

void TestWaylandClipboard::cleanupTestCase()
{
    for (QProcess *process : {&compositor_, &bus_}) {
        process->terminate();
        if (!process->waitForFinished(HangGuard))
            process->kill();
        process->waitForFinished();
    }
}

bool TestWaylandClipboard::LibraryWindowShown() const
{
    return Run(QStringLiteral("swaymsg"), {QStringLiteral("-t"), QStringLiteral("get_tree")})
        .contains("Tessmir 表情库\"");
}

void TestWaylandClipboard::aCopiedFaceOutlivesTheClosedWindow_data()
{
    QTest::addColumn<QString>("platform");
    QTest::newRow("Wayland") << "wayland";
    QTest::newRow("XWayland") << "xcb";
}

void TestWaylandClipboard::aCopiedFaceOutlivesTheClosedWindow()
{
    QFETCH(QString, platform);
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), Path(QStringLiteral("library-runtime")));
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), Path(QStringLiteral("runtime/") + wayland_));
    environment.insert(QStringLiteral("DISPLAY"), xDisplay_);
    // Qt's Wayland plugin drops the data source a cancelled selection held
    // without freeing it, with the face's data: under the sanitizers that is
    // Qt's leak, reported as the library's.
    if (platform == QLatin1String("wayland") && qEnvironmentVariableIsSet("ASAN_OPTIONS"))
        environment.insert(QStringLiteral("ASAN_OPTIONS"), qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":detect_leaks=0"));
    QProcess library;
    library.setProcessChannelMode(QProcess::ForwardedChannels);
    Start(library, importer_, {}, environment);
    QVERIFY(library.waitForStarted(HangGuard));
    const auto endLibrary = qScopeGuard([&library] {
        library.kill();
        library.waitForFinished();
    });
    AWAIT(LibraryWindowShown());

    // Enter copies the face the window opens at. The compositor gives the
    // window a keyboard only once the virtual one is there, so the key
    // comes a moment after it; a key that came too soon is pressed again.
    const QList<QByteArray> faces = FacesUnder(Path(QStringLiteral("home/Pictures/Tessmir")));
    QByteArray pasted;
    AWAIT((Run(QStringLiteral("wtype"), {QStringLiteral("-s"), QStringLiteral("300"), QStringLiteral("-k"),
                                         QStringLiteral("Return")}),
           faces.contains(pasted = Run(QStringLiteral("wl-paste"), {QStringLiteral("-t"), QStringLiteral("image/png")}))));

    Run(QStringLiteral("swaymsg"), {QStringLiteral("[title=\"Tessmir 表情库$\"] kill")});
    AWAIT(!LibraryWindowShown());
    // Windowless, the library still answers for the face: pasted from it,
    // through the compositor, after the window went.
    QCOMPARE(Run(QStringLiteral("wl-paste"), {QStringLiteral("-t"), QStringLiteral("image/png")}), pasted);
    QCOMPARE(library.state(), QProcess::Running);

    // Another program's copy is what lets it go. That program holds its
    // text until this case ends it.
    QProcess other;
    other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Start(other, QStringLiteral("wl-copy"), {QStringLiteral("--foreground"), QStringLiteral("别的")});
    QVERIFY(other.waitForStarted(HangGuard));
    const auto endOther = qScopeGuard([&other] {
        other.terminate();
        if (!other.waitForFinished(HangGuard))
            other.kill();
        other.waitForFinished();
    });
    QVERIFY(library.waitForFinished(HangGuard));
    QCOMPARE(library.exitStatus(), QProcess::NormalExit);
    QCOMPARE(library.exitCode(), 0);
    QCOMPARE(Run(QStringLiteral("wl-paste"), {QStringLiteral("-n")}), QByteArray("别的"));
}

QTEST_GUILESS_MAIN(TestWaylandClipboard)
#include "tst_waylandclipboard.moc"
