#include "Application.h"

#include "AccessibleContainers.h"
#include "AccessibleTabs.h"
#include "FileSystem.h"
#include "SystemDirectory.h"
#include "WindowSetup.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QDir>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QSettings>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <xcb/xcb.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};
std::atomic<bool> endRequested{false};
// Written by the signal handler; the watchdog waits on it.
int signalled = -1;

// Where Qt's own settings go for this run: beside the pack files, in the
// private runtime folder, one folder a process, made by this process and
// held by its descriptor. Made before main, like everything the handler at
// exit uses, so that it outlives that handler.
std::optional<TFolder> settingsFolder;

std::mutex cleanUpMutex;
// Keyed by their owners, so that each can take its own back.
std::map<const void *, std::function<void()>> extraCleanUps;

// Whatever way the program ends in order (returning from main, exit(), the
// watchdog), it leaves nothing behind.
void CleanUpAtExit()
{
    const std::lock_guard<std::mutex> lock(cleanUpMutex);
    // Once: the watchdog may come upon an ending already under way.
    static bool done = false;
    if (std::exchange(done, true))
        return;
    for (auto &[owner, cleanUp] : std::exchange(extraCleanUps, {}))
        cleanUp();
    DeleteOwnFiles();
    if (settingsFolder)
        settingsFolder->Remove();
    ReleaseSystemDirectory();
}

// A signal normally ends the program through the event loop at once, and a
// lost display connection makes Qt end it. Should the main thread be where
// it never gets back there (a long import, a system call that hangs), this
// raises the flag that long work looks at and ends the program a second
// later all the same, cleaned up.
void Watchdog(int display)
{
    pollfd watched[] = {{signalled, POLLIN, 0}, {display, 0, 0}};
    for (;;) {
        if (::poll(watched, 2, -1) <= 0)
            continue;
        if (watched[0].revents & POLLIN || watched[1].revents & (POLLHUP | POLLERR))
            break;
        // The connection was closed by the program itself: no more to watch.
        if (watched[1].revents & POLLNVAL)
            watched[1].fd = -1;
    }
    endRequested = true;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    CleanUpAtExit();
    ::_exit(1);
}

// The X server's end of the connection, if the program is on one.
int DisplayConnection()
{
    const auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 && x11->connection() ? xcb_get_file_descriptor(x11->connection()) : -1;
}

void MakeSettingsFolder()
{
    try {
        const TFolder &install = SystemFolder();
        const QString name = QStringLiteral("tessmir-settings-%1").arg(::getpid());
        // A folder of this process's number is a dead run's of the same number.
        install.RemoveTree(name);
        settingsFolder.emplace(install.MakeFolder(name));
        // Whichever program starts, the settings folders and locks of runs
        // that were killed go; their pack files wait for the main program's
        // sweep (GetSystemDirectory), as an importer may be reading one.
        RemoveDeadRuns(install, TDeadRunPacks::Keep);
    } catch (const std::exception &) {
        // Without a private folder Qt keeps nothing: its settings go nowhere.
        settingsFolder.reset();
    }
}

// Everything the program draws, web pages included, is drawn in software:
// on X11 Qt need not load OpenGL (Mesa and its drivers) at all. Must be said
// before the application object exists.
int &WithoutOpenGL(int &argc)
{
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    return argc;
}

// What a program with windows needs at the least: below this many free
// descriptors, GLib cannot make the wakeup pipes of its main contexts (and
// ends the process with a trap), nor Qt its X connection, its event
// dispatcher's pipes and the plugins it loads; an import then needs a few
// more for the folders it holds and the faces it writes at once.
constexpr rlim_t NeededDescriptors = 64;
// Below this much address space, the threads' stacks and the libraries'
// own allocations (fontconfig's parsing of its configuration, which crashes
// when one fails) come short before the program's own work begins. The
// program's own largest allocations (a pack of up to 64 MiB, read whole)
// come on top.
constexpr rlim_t NeededAddressSpace = rlim_t(384) << 20;

// The descriptors open now, counted from /proc; -1 when even that cannot be
// opened.
long OpenDescriptors()
{
    DIR *listing = ::opendir("/proc/self/fd");
    if (!listing)
        return errno == EMFILE || errno == ENFILE ? -1 : 0;
    long open = 0;
    while (const dirent *entry = ::readdir(listing))
        if (entry->d_name[0] != '.')
            ++open;
    ::closedir(listing);
    // Less the listing's own.
    return open - 1;
}

void SayNoRoom(const QString &doing, const QString &why)
{
    std::fprintf(stderr, "tessmir: 无法%s：%s\n", doing.toLocal8Bit().constData(), why.toLocal8Bit().constData());
}

QString Megabytes(rlim_t bytes)
{
    return QString::number(qulonglong(bytes >> 20));
}

} // namespace

bool HasRoomToRun(const QString &doing)
{
    const long open = OpenDescriptors();
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && open >= 0 && files.rlim_cur < rlim_t(open) + NeededDescriptors &&
        files.rlim_cur < files.rlim_max) {
        // The soft limit is only where the system starts a program; the
        // hard one is what the user or the administrator allows. Raised only
        // so far as needed, as the programs started from this one inherit it
        // (some close every descriptor up to it, one by one).
        const rlim_t wanted = std::max<rlim_t>(1024, rlim_t(open) + NeededDescriptors);
        const rlimit raised{std::min(wanted, files.rlim_max), files.rlim_max};
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            files = raised;
    }
    if (files.rlim_cur != RLIM_INFINITY && (open < 0 || files.rlim_cur < rlim_t(open) + NeededDescriptors)) {
        SayNoRoom(doing, QStringLiteral("打开的文件太多。系统只允许本程序同时打开 %1 个文件（ulimit -n），至少需要 %2 个。")
                             .arg(qulonglong(files.rlim_cur))
                             .arg(qulonglong(std::max<long>(open, 0) + long(NeededDescriptors))));
        return false;
    }
    for (const auto &[resource, option] : {std::pair{RLIMIT_AS, "-v"}, std::pair{RLIMIT_DATA, "-d"}}) {
        rlimit memory{};
        if (::getrlimit(resource, &memory) == 0 && memory.rlim_cur != RLIM_INFINITY &&
            memory.rlim_cur < NeededAddressSpace) {
            SayNoRoom(doing, QStringLiteral("内存不足。系统只允许本程序使用 %1 MB 内存（ulimit %2），至少需要 %3 MB。")
                                 .arg(Megabytes(memory.rlim_cur), QLatin1String(option), Megabytes(NeededAddressSpace)));
            return false;
        }
    }
    // Qt's own threads (its D-Bus connection's, the X connection's reader)
    // are not optional: without them it waits for good. A thread that cannot
    // be made now (its stack larger than the memory allowed, the user's
    // limit of processes reached) will not be made later either.
    try {
        std::thread([] {}).join();
    } catch (const std::system_error &) {
        SayNoRoom(doing, QStringLiteral("无法创建线程。系统不允许本程序再创建线程（内存或进程数达到了上限，ulimit -v、-s 或 -u）。"));
        return false;
    }
    return true;
}

TApplication::TApplication(int &argc, char **argv)
    : QApplication(WithoutOpenGL(argc), argv)
{
    // A signal only writes a byte here and raises a flag that long work
    // looks at; the event loop does the rest.
    signalled = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (signalled >= 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        struct sigaction action = {};
        action.sa_handler = [](int) {
            if (endRequested.exchange(true))
                return;
            const char byte = 1;
            [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t posted = ::write(signalled, &one, sizeof one);
        };
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (const int signal : {SIGTERM, SIGHUP, SIGINT})
            ::sigaction(signal, &action, nullptr);
        auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &TApplication::SignalArrived);
        try {
            std::thread(Watchdog, DisplayConnection()).detach();
        } catch (const std::system_error &) {
            // No thread to be had: a signal still ends the program through
            // the event loop, only a main thread that is stuck is not ended.
        }
    }
    std::signal(SIGXFSZ, SIG_IGN);
    static bool registered = false;
    if (!registered)
        registered = std::atexit(CleanUpAtExit) == 0;
    connect(this, &QGuiApplication::commitDataRequest, this, [] { DeleteOwnFiles(); });

    MakeSettingsFolder();
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope,
                           settingsFolder ? settingsFolder->Path() : QStringLiteral("/nonexistent"));
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China));
    LoadQtTranslation(QStringLiteral("qtbase"));
    QAccessible::installFactory(WindowAsFrame);
    QAccessible::installFactory(AccessibleTabBar);
    QAccessible::installFactory(AccessibleContainer);
    // A screen reader learns that a control gained focus, but not that the
    // one before lost it; tell it, so that only one control says it is focused.
    connect(this, &QApplication::focusChanged, this, [](QWidget *old, QWidget *) {
        if (!old || !QAccessible::isActive())
            return;
        QAccessible::State changed;
        changed.focused = true;
        QAccessibleStateChangeEvent event(old, changed);
        QAccessible::updateAccessibility(&event);
    });
}

void TApplication::SignalArrived()
{
    char bytes[16];
    while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
    }
    closeAllWindows();
    quit();
    // Before the main event loop runs (a message box shown while the windows
    // are made), quit() is not heard; this is, by the loop that runs next.
    QMetaObject::invokeMethod(this, &QCoreApplication::quit, Qt::QueuedConnection);
}

const std::atomic<bool> &TApplication::EndRequested()
{
    return endRequested;
}

void TApplication::CleanUpAtEnd(const void *owner, std::function<void()> cleanUp)
{
    const std::lock_guard<std::mutex> lock(cleanUpMutex);
    if (cleanUp)
        extraCleanUps[owner] = std::move(cleanUp);
    else
        extraCleanUps.erase(owner);
}

void TApplication::CleanUpBeforeExit()
{
    CleanUpAtExit();
}

void TApplication::ShowException(const std::exception &error)
{
    if (const auto *fileError = dynamic_cast<const EFileError *>(&error))
        ShowException(QString::fromUtf8(error.what()), ErrorReason(fileError->Error()));
    else
        ShowException(ErrorText(error));
}

namespace {

QString &MessageTitle()
{
    static QString title;
    return title;
}

} // namespace

int TApplication::EndedBy(const std::exception &error, const QString &program)
{
    std::fprintf(stderr, "tessmir: %s出错，已经退出：%s\n", program.toLocal8Bit().constData(),
                 ErrorText(error).toLocal8Bit().constData());
    return 1;
}

void TApplication::SetMessageTitle(const QString &title)
{
    MessageTitle() = title;
}

void TApplication::ShowException(const QString &message, const QString &reason)
{
    // Also for the session's log, where nobody is there to read the box.
    std::fprintf(stderr, "tessmir: %s\n%s\n", message.toLocal8Bit().constData(), reason.toLocal8Bit().constData());
    QMessageBox box(QMessageBox::Critical, MessageTitle().isEmpty() ? QApplication::applicationName() : MessageTitle(),
                    message, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(reason);
    box.exec();
}
