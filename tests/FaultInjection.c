// A fault-injection layer for the file operations of a program, loaded with
// LD_PRELOAD. It counts the operations on paths below one folder (and on the
// descriptors opened there) and makes one of them fail:
//
//   TESSMIR_FAULT_UNDER   the folder whose operations count (absolute)
//   TESSMIR_FAULT_CALL    which operation fails: open, write, close, fsync,
//                         rename, link or unlink (each covers its *at forms)
//   TESSMIR_FAULT_NTH     the how-manyth of them fails, from 1
//   TESSMIR_FAULT_ERRNO   with which errno value
//   TESSMIR_FAULT_LOG     a file that gets one line "operation access path"
//                         for each operation counted, failed or not; access
//                         is w for a descriptor open for writing, r for one
//                         open for reading only, - for a path
//
// Whatever the settings, closing a descriptor that is not open aborts the
// program, and a descriptor opened below the folder that is still open when
// the program ends is named on stderr and ends it with status 86.

#define _GNU_SOURCE
// dlsym hands back functions as data pointers.
#pragma GCC diagnostic ignored "-Wpedantic"
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { Open, Write, Close, Fsync, Rename, Link, Unlink, Kinds };
static const char *const kindNames[Kinds] = {"open", "write", "close", "fsync", "rename", "link", "unlink"};

enum { Descriptors = 65536 };
// 0: not below the folder; 'r' or 'w': open there for reading or writing.
static char watchedDescriptor[Descriptors];
static char *watchedPath[Descriptors];
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static int counted[Kinds];

static const char *Setting(const char *name)
{
    const char *value = getenv(name);
    return value && *value ? value : NULL;
}

static void *Real(const char *name)
{
    void *function = dlsym(RTLD_NEXT, name);
    if (!function)
        abort();
    return function;
}

// The absolute form of path, relative to the folder of descriptor at.
static void Absolute(int at, const char *path, char *out)
{
    if (!path) {
        out[0] = 0;
        return;
    }
    if (path[0] == '/') {
        snprintf(out, PATH_MAX, "%s", path);
        return;
    }
    char base[PATH_MAX] = "";
    if (at == AT_FDCWD) {
        if (!getcwd(base, sizeof base))
            base[0] = 0;
    } else {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", at);
        const ssize_t length = readlink(link, base, sizeof base - 1);
        base[length > 0 ? length : 0] = 0;
    }
    snprintf(out, PATH_MAX, "%s/%s", base, path);
}

static int Below(const char *path)
{
    const char *folder = Setting("TESSMIR_FAULT_UNDER");
    if (!folder || !path[0])
        return 0;
    const size_t length = strlen(folder);
    return strncmp(path, folder, length) == 0 && (path[length] == '/' || path[length] == 0);
}

// Counts an operation on path; nonzero, with errno set, when it is the one to fail.
static int Fails(int kind, char access, const char *path)
{
    pthread_mutex_lock(&lock);
    const int number = ++counted[kind];
    const char *log = Setting("TESSMIR_FAULT_LOG");
    if (log) {
        FILE *(*realFopen)(const char *, const char *) = Real("fopen");
        FILE *file = realFopen(log, "ae");
        if (file) {
            fprintf(file, "%s %c %s\n", kindNames[kind], access, path);
            fclose(file);
        }
    }
    pthread_mutex_unlock(&lock);
    const char *call = Setting("TESSMIR_FAULT_CALL");
    const char *nth = Setting("TESSMIR_FAULT_NTH");
    const char *error = Setting("TESSMIR_FAULT_ERRNO");
    if (!call || !nth || !error || strcmp(call, kindNames[kind]) != 0 || atoi(nth) != number)
        return 0;
    errno = atoi(error);
    return 1;
}

// Notes what a descriptor just opened refers to.
static void Watch(int descriptor, int flags, const char *path)
{
    if (descriptor < 0 || descriptor >= Descriptors)
        return;
    pthread_mutex_lock(&lock);
    watchedDescriptor[descriptor] = !Below(path) ? 0 : (flags & O_ACCMODE) == O_RDONLY ? 'r' : 'w';
    free(watchedPath[descriptor]);
    watchedPath[descriptor] = watchedDescriptor[descriptor] ? strdup(path) : NULL;
    pthread_mutex_unlock(&lock);
}

static const char *WatchedPath(int descriptor)
{
    return descriptor >= 0 && descriptor < Descriptors && watchedDescriptor[descriptor] ? watchedPath[descriptor] : NULL;
}

static char Access(int descriptor)
{
    return watchedDescriptor[descriptor];
}

static int OpenAt(int at, const char *path, int flags, mode_t mode)
{
    int (*real)(int, const char *, int, ...) = Real("openat64");
    char absolute[PATH_MAX];
    Absolute(at, path, absolute);
    if (Below(absolute) && Fails(Open, (flags & O_ACCMODE) == O_RDONLY ? 'r' : 'w', absolute))
        return -1;
    const int descriptor = real(at, path, flags, mode);
    Watch(descriptor, flags, absolute);
    return descriptor;
}

#define MODE_ARGUMENT                                                                                                  \
    mode_t mode = 0;                                                                                                   \
    if (flags & (O_CREAT | O_TMPFILE)) {                                                                               \
        va_list arguments;                                                                                             \
        va_start(arguments, flags);                                                                                    \
        mode = va_arg(arguments, mode_t);                                                                              \
        va_end(arguments);                                                                                             \
    }

int open(const char *path, int flags, ...)
{
    MODE_ARGUMENT
    return OpenAt(AT_FDCWD, path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    MODE_ARGUMENT
    return OpenAt(AT_FDCWD, path, flags, mode);
}

int openat(int at, const char *path, int flags, ...)
{
    MODE_ARGUMENT
    return OpenAt(at, path, flags, mode);
}

int openat64(int at, const char *path, int flags, ...)
{
    MODE_ARGUMENT
    return OpenAt(at, path, flags, mode);
}

int creat(const char *path, mode_t mode)
{
    return OpenAt(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

int creat64(const char *path, mode_t mode)
{
    return OpenAt(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

int close(int descriptor)
{
    int (*real)(int) = Real("close");
    if (fcntl(descriptor, F_GETFD) < 0 && errno == EBADF) {
        static const char message[] = "fault injection: close of a descriptor that is not open\n";
        (void)!write(2, message, sizeof message - 1);
        abort();
    }
    const char *path = WatchedPath(descriptor);
    int fails = 0;
    int error = 0;
    if (path) {
        fails = Fails(Close, Access(descriptor), path);
        error = errno;
        pthread_mutex_lock(&lock);
        watchedDescriptor[descriptor] = 0;
        pthread_mutex_unlock(&lock);
    }
    // Linux lets go of the descriptor whatever close reports.
    const int result = real(descriptor);
    if (fails) {
        errno = error;
        return -1;
    }
    return result;
}

ssize_t write(int descriptor, const void *data, size_t size)
{
    ssize_t (*real)(int, const void *, size_t) = Real("write");
    const char *path = WatchedPath(descriptor);
    if (path && Fails(Write, Access(descriptor), path))
        return -1;
    return real(descriptor, data, size);
}

static int Synced(const char *name, int descriptor)
{
    int (*real)(int) = Real(name);
    const char *path = WatchedPath(descriptor);
    if (path && Fails(Fsync, Access(descriptor), path))
        return -1;
    return real(descriptor);
}

int fsync(int descriptor)
{
    return Synced("fsync", descriptor);
}

int fdatasync(int descriptor)
{
    return Synced("fdatasync", descriptor);
}

// Counts a two-path operation once, by its target when that is below the
// folder, by its source otherwise.
static int TwoPaths(int kind, int fromAt, const char *from, int toAt, const char *to)
{
    char source[PATH_MAX], target[PATH_MAX];
    Absolute(fromAt, from, source);
    Absolute(toAt, to, target);
    if (Below(target))
        return Fails(kind, '-', target);
    if (Below(source))
        return Fails(kind, '-', source);
    return 0;
}

int rename(const char *from, const char *to)
{
    int (*real)(const char *, const char *) = Real("rename");
    return TwoPaths(Rename, AT_FDCWD, from, AT_FDCWD, to) ? -1 : real(from, to);
}

int renameat(int fromAt, const char *from, int toAt, const char *to)
{
    int (*real)(int, const char *, int, const char *) = Real("renameat");
    return TwoPaths(Rename, fromAt, from, toAt, to) ? -1 : real(fromAt, from, toAt, to);
}

int renameat2(int fromAt, const char *from, int toAt, const char *to, unsigned int flags)
{
    int (*real)(int, const char *, int, const char *, unsigned int) = Real("renameat2");
    return TwoPaths(Rename, fromAt, from, toAt, to) ? -1 : real(fromAt, from, toAt, to, flags);
}

int link(const char *from, const char *to)
{
    int (*real)(const char *, const char *) = Real("link");
    return TwoPaths(Link, AT_FDCWD, from, AT_FDCWD, to) ? -1 : real(from, to);
}

int linkat(int fromAt, const char *from, int toAt, const char *to, int flags)
{
    int (*real)(int, const char *, int, const char *, int) = Real("linkat");
    return TwoPaths(Link, fromAt, from, toAt, to) ? -1 : real(fromAt, from, toAt, to, flags);
}

static int Removes(int at, const char *path)
{
    char absolute[PATH_MAX];
    Absolute(at, path, absolute);
    return Below(absolute) && Fails(Unlink, '-', absolute);
}

int unlink(const char *path)
{
    int (*real)(const char *) = Real("unlink");
    return Removes(AT_FDCWD, path) ? -1 : real(path);
}

int unlinkat(int at, const char *path, int flags)
{
    int (*real)(int, const char *, int) = Real("unlinkat");
    return Removes(at, path) ? -1 : real(at, path, flags);
}

int remove(const char *path)
{
    int (*real)(const char *) = Real("remove");
    return Removes(AT_FDCWD, path) ? -1 : real(path);
}

__attribute__((destructor)) static void NothingLeftOpen(void)
{
    int leaked = 0;
    for (int descriptor = 0; descriptor < Descriptors; ++descriptor) {
        if (!watchedDescriptor[descriptor] || fcntl(descriptor, F_GETFD) < 0)
            continue;
        fprintf(stderr, "fault injection: %s was never closed\n", watchedPath[descriptor]);
        leaked = 1;
    }
    if (leaked)
        _exit(86);
}
