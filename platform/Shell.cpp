#include "Shell.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// One opener that was started: its process descriptor becomes readable
// when it ends, and the event loop then reaps it.
class TOpenerWatch : public QObject {
public:
    TOpenerWatch(int process, QString path, TOpenRefused refused)
        : QObject(QCoreApplication::instance())
        , process_(process)
        , notifier_(process, QSocketNotifier::Read, this)
        , path_(std::move(path))
        , refused_(std::move(refused))
    {
        connect(&notifier_, &QSocketNotifier::activated, this, &TOpenerWatch::Ended);
    }
    ~TOpenerWatch() override { ::close(process_); }

private:
    void Ended()
    {
        notifier_.setEnabled(false);
        siginfo_t info = {};
        if (::waitid(P_PIDFD, id_t(process_), &info, WEXITED | WNOHANG) != 0 || info.si_pid == 0) {
            notifier_.setEnabled(true);
            return;
        }
        const bool failed = info.si_code == CLD_EXITED && info.si_status >= 1 && info.si_status <= 4;
        if (failed && refused_)
            refused_(path_);
        deleteLater();
    }

    int process_;
    QSocketNotifier notifier_;
    QString path_;
    TOpenRefused refused_;
};

// What the opener starts with: the signals this program ignores or blocks
// back at their defaults (SIGXFSZ is ignored here, and an ignored signal
// stays ignored across exec).
struct TSpawnAttributes {
    TSpawnAttributes()
    {
        ::posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (const int signal : {SIGXFSZ, SIGPIPE, SIGTERM, SIGHUP, SIGINT})
            sigaddset(&defaults, signal);
        sigset_t none;
        sigemptyset(&none);
        ::posix_spawnattr_setsigdefault(&attributes, &defaults);
        ::posix_spawnattr_setsigmask(&attributes, &none);
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~TSpawnAttributes() { ::posix_spawnattr_destroy(&attributes); }

    posix_spawnattr_t attributes;
};

void Refuse(const QString &path, const TOpenRefused &refused)
{
    if (!refused)
        return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [path, refused] { refused(path); }, Qt::QueuedConnection);
}

} // namespace

void ShellExecute(const QString &path, const TOpenRefused &refused)
{
    static const TSpawnAttributes spawn;
    const QByteArray file = QFile::encodeName(path);
    char program[] = "xdg-open";
    char *arguments[] = {program, const_cast<char *>(file.constData()), nullptr};
    pid_t child = 0;
    if (::posix_spawnp(&child, program, nullptr, &spawn.attributes, arguments, environ) != 0)
        return Refuse(path, refused);
    const int process = int(::syscall(SYS_pidfd_open, child, 0));
    if (process < 0) {
        // Without a process descriptor its answer cannot be watched; it is
        // reaped by whoever inherits it once this program ends.
        return;
    }
    new TOpenerWatch(process, path, refused);
}
