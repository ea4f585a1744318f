// test-session: runs one test program and, whatever happens to it, ends
// everything it started. Optionally the test gets an X server of its own,
// numbered by the server itself (-displayfd), and a window manager.
//
//   test-session [--x-server WIDTHxHEIGHT] [--window-manager] -- PROGRAM [ARGUMENTS...]
//
// The test gets a home and desktop folders of its own (HOME, the XDG
// folders, a private runtime folder), removed when it ends, so that nothing
// it or its programs write lands in the real home.
//
// The session is a child subreaper: a process the test started that leaves
// its parent (the desktop's opener runs programs in sessions of their own)
// still comes back to the session, and is ended with the rest. A process
// other than the X server and the window manager still running once the
// test has ended (programs on their way out get up to a minute) is named on
// stderr and fails the test.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// How long the desktop's programs may take to start, and programs on their
// way out to end, before the session calls it a hang: on a loaded machine
// each can take seconds, and the bound only ends a session that would not.
constexpr auto HangGuard = std::chrono::seconds(60);

// The session's home, removed however the session ends.
std::string home;

int RemoveEntry(const char *path, const struct stat *, int, struct FTW *)
{
    return ::remove(path);
}

void RemoveHome()
{
    if (!home.empty())
        ::nftw(home.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

[[noreturn]] void Die(const std::string &why)
{
    std::fprintf(stderr, "test-session: %s\n", why.c_str());
    RemoveHome();
    std::exit(125);
}

// Starts program with arguments; the child dies with the session.
pid_t Spawn(const std::vector<std::string> &command, int keepOpen = -1)
{
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0)
        Die("cannot fork");
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        signal(SIGTERM, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        if (keepOpen >= 0)
            ::fcntl(keepOpen, F_SETFD, 0);
        std::vector<char *> argv;
        for (const std::string &word : command)
            argv.push_back(const_cast<char *>(word.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        std::fprintf(stderr, "test-session: cannot run %s: %s\n", argv[0], std::strerror(errno));
        ::_exit(127);
    }
    return child;
}

// The processes whose parent is this one: the session's own children and
// every orphan it has taken in.
std::vector<pid_t> Children()
{
    std::vector<pid_t> found;
    const pid_t self = ::getpid();
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return found;
    while (const dirent *entry = ::readdir(proc)) {
        const pid_t pid = pid_t(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // pid (command) state ppid ...: the command may hold spaces and parentheses.
        const size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == self && state != 'Z')
            found.push_back(pid);
    }
    ::closedir(proc);
    return found;
}

std::string CommandLine(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
    std::string command((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::replace(command.begin(), command.end(), '\0', ' ');
    return command;
}

void ReapAll()
{
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// Every child but those in spared, until none is left or the time is up.
std::vector<pid_t> ChildrenWithin(std::chrono::milliseconds grace, const std::set<pid_t> &spared)
{
    const auto until = Clock::now() + grace;
    for (;;) {
        ReapAll();
        std::vector<pid_t> left;
        for (const pid_t pid : Children())
            if (!spared.count(pid))
                left.push_back(pid);
        if (left.empty() || Clock::now() >= until)
            return left;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Ends every process that is, or becomes, this session's child: a killed
// parent hands its own children on to the session.
void EndEverything()
{
    for (int round = 0; round < 200; ++round) {
        ReapAll();
        const std::vector<pid_t> left = Children();
        if (left.empty())
            return;
        for (const pid_t pid : left)
            ::kill(pid, round < 25 ? SIGTERM : SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

volatile sig_atomic_t stopRequested = 0;

void RequestStop(int)
{
    stopRequested = 1;
}

// Reads the display number Xvfb writes once it takes connections.
std::string ReadDisplay(int from, pid_t server)
{
    std::string number;
    const auto until = Clock::now() + HangGuard;
    while (Clock::now() < until && !stopRequested) {
        pollfd ready{from, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        char c;
        const ssize_t got = ::read(from, &c, 1);
        if (got <= 0 || c == '\n')
            break;
        number += c;
    }
    if (number.empty()) {
        ::kill(server, SIGKILL);
        Die("the X server did not start");
    }
    return ":" + number;
}

// A home of the session's own, with the desktop's folders in it.
void MakeHome()
{
    const char *temporary = std::getenv("TMPDIR");
    std::string pattern = std::string(temporary && *temporary ? temporary : "/tmp") + "/test-session-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        Die("cannot make a home");
    home = pattern;
    const std::string runtime = pattern + "/runtime";
    if (::mkdir(runtime.c_str(), 0700) != 0)
        Die("cannot make a runtime folder");
    ::setenv("HOME", pattern.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    for (const auto &[variable, folder] : {std::pair{"XDG_CONFIG_HOME", "/.config"}, std::pair{"XDG_DATA_HOME", "/.local/share"},
                                           std::pair{"XDG_CACHE_HOME", "/.cache"}, std::pair{"XDG_STATE_HOME", "/.local/state"}})
        ::setenv(variable, (pattern + folder).c_str(), 1);
}

bool WindowManagerRunning()
{
    return std::system("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'") == 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::string screen;
    bool windowManager = false;
    int first = 1;
    for (; first < argc; ++first) {
        const std::string option = argv[first];
        if (option == "--") {
            ++first;
            break;
        }
        if (option == "--x-server" && first + 1 < argc)
            screen = argv[++first];
        else if (option == "--window-manager")
            windowManager = true;
        else
            Die("unknown option " + option);
    }
    if (first >= argc)
        Die("usage: test-session [--x-server WxH] [--window-manager] -- PROGRAM [ARGUMENTS...]");
    if (windowManager && screen.empty())
        Die("a window manager needs --x-server");

    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        Die("cannot become a subreaper");
    struct sigaction stop{};
    stop.sa_handler = RequestStop;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &stop, nullptr);

    // No session bus to start behind the test's back: Qt would autolaunch
    // one on the X server, and it outlives the test.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
    // The desktop opener's last resort is a web browser of the machine's;
    // here it declines, so that no test reaches one by accident.
    ::setenv("BROWSER", "false", 1);
    MakeHome();

    std::set<pid_t> desktop;
    if (!screen.empty()) {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0)
            Die("cannot make a pipe");
        const pid_t server = Spawn({"Xvfb", "-displayfd", std::to_string(pipe[1]), "-screen", "0", screen + "x24",
                                    "-nolisten", "tcp", "-noreset"},
                                   pipe[1]);
        ::close(pipe[1]);
        const std::string display = ReadDisplay(pipe[0], server);
        ::close(pipe[0]);
        ::setenv("DISPLAY", display.c_str(), 1);
        desktop.insert(server);
        if (windowManager) {
            desktop.insert(Spawn({"openbox", "--sm-disable"}));
            const auto until = Clock::now() + HangGuard;
            while (!WindowManagerRunning() && !stopRequested) {
                if (Clock::now() > until) {
                    EndEverything();
                    Die("the window manager did not start");
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }

    const pid_t test = Spawn(std::vector<std::string>(argv + first, argv + argc));
    int status = 0;
    while (::waitpid(test, &status, 0) < 0) {
        if (errno != EINTR)
            Die("lost the test");
        if (stopRequested)
            ::kill(test, SIGTERM);
    }

    int result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (!WIFEXITED(status))
        std::fprintf(stderr, "test-session: the test ended by signal %d (%s)\n", WTERMSIG(status),
                     strsignal(WTERMSIG(status)));
    // What the test started and did not end. Programs on their way out get
    // to end: a test that waited for its programs leaves none to wait for.
    const std::vector<pid_t> left = ChildrenWithin(HangGuard, desktop);
    for (const pid_t pid : left)
        std::fprintf(stderr, "test-session: left running by the test: %d %s\n", int(pid), CommandLine(pid).c_str());
    EndEverything();
    RemoveHome();
    if (!left.empty() && result == 0)
        result = 1;
    return result;
}
