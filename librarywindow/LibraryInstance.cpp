#include "LibraryInstance.h"

#include "Application.h"
#include "FileSystem.h"
#include "SystemDirectory.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// A path and its end mark; anything longer is not a hand-over.
constexpr qsizetype LongestMessage = 8192;
// How long a later start waits for the first one to listen and answer: the
// first may still be starting up.
constexpr auto AnswerWait = std::chrono::seconds(5);
constexpr int ReadWait = 5000;
// Out of descriptors, a waiting start is taken again after this long; the
// listening socket stays readable meanwhile, and would be asked at once.
constexpr int AcceptPause = 100;
// File names may hold any byte but this one.
constexpr char EndMark = '\0';
constexpr char Answer = 'k';
// A hand-over's pack is an absolute path (main makes it so) or nothing, so
// a message that starts otherwise is never one.
const QByteArray PickRequest = QByteArrayLiteral("?pick");

sockaddr_un AddressOf(const QByteArray &socketPath)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    return address;
}

bool SendAll(int descriptor, const QByteArray &bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t written = ::send(descriptor, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        sent += written;
    }
    return true;
}

// One attempt: connect, send, wait for the answer.
bool TryHandOver(const QByteArray &socketPath, const QByteArray &message, std::chrono::milliseconds wait)
{
    const sockaddr_un address = AddressOf(socketPath);
    const TDescriptor peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (peer.Get() < 0 || ::connect(peer.Get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return false;
    if (!SendAll(peer.Get(), message))
        return false;
    pollfd readable{peer.Get(), POLLIN, 0};
    if (::poll(&readable, 1, int(wait.count())) != 1)
        return false;
    char answer = 0;
    return ::recv(peer.Get(), &answer, 1, 0) == 1 && answer == Answer;
}

} // namespace

// A later start, from its connection until its message has ended.
class TLibraryInstance::TPeer : public QObject {
public:
    TPeer(int descriptor, QObject *parent)
        : QObject(parent)
        , socket(descriptor)
        , readable(descriptor, QSocketNotifier::Read, this)
    {
    }

    // Hangs up at once; the object goes once the event loop is back.
    void Drop()
    {
        readable.setEnabled(false);
        ::shutdown(socket.Get(), SHUT_RDWR);
        deleteLater();
    }

    const TDescriptor socket;
    QSocketNotifier readable;
    QByteArray message;
};

QString TLibraryInstance::RuntimeDirectory()
{
    return QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
}

TLibraryInstance::TLibraryInstance(const QString &runtimeDirectory)
{
    if (runtimeDirectory.isEmpty() || !IsPrivateDirectory(runtimeDirectory))
        return;
    const QString base = runtimeDirectory + QStringLiteral("/tessmir-library");
    if (QFile::encodeName(base).size() >= qsizetype(sizeof(sockaddr_un::sun_path)))
        return;
    socketPath_ = base;
    TryLock();
}

bool TLibraryInstance::TryLock()
{
    if (locked_ || socketPath_.isEmpty())
        return locked_;
    const QByteArray path = QFile::encodeName(socketPath_ + QStringLiteral(".lock"));
    // The library that ends removes its lock file while it still holds it;
    // a lock taken on a file that is no longer at the path is worth nothing,
    // so the file is opened again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int lock = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        struct stat held;
        struct stat named;
        if (lock < 0 || ::fstat(lock, &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != ::geteuid()) {
            // Not a lock of ours: this start trusts nothing there and runs alone.
            if (lock >= 0)
                ::close(lock);
            socketPath_.clear();
            return false;
        }
        if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
            ::close(lock);
            return false;
        }
        if (::lstat(path.constData(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            lockFile_ = lock;
            locked_ = true;
            LeaveNothingAtEnd();
            return true;
        }
        ::close(lock);
    }
    return false;
}

TLibraryInstance::~TLibraryInstance()
{
    TApplication::CleanUpAtEnd(this, nullptr);
    if (server_) {
        delete connections_;
        ::unlink(QFile::encodeName(socketPath_).constData());
    }
    if (locked_) {
        // Nothing of the library stays in the runtime folder.
        ::unlink(QFile::encodeName(socketPath_ + QStringLiteral(".lock")).constData());
        ::close(lockFile_);
    }
}

bool TLibraryInstance::HandOver(const QString &pack)
{
    return Send(QFile::encodeName(pack) + EndMark);
}

bool TLibraryInstance::HandOverPick()
{
    return Send(PickRequest + EndMark);
}

bool TLibraryInstance::Send(const QByteArray &message)
{
    if (First() || socketPath_.isEmpty())
        return false;
    if (message.size() > LongestMessage)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + AnswerWait;
    do {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (TryHandOver(QFile::encodeName(socketPath_), message, std::max(left, std::chrono::milliseconds(1))))
            return true;
        // The running library may have ended meanwhile; then this one is first.
        if (TryLock())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

void TLibraryInstance::Listen()
{
    if (!First() || server_)
        return;
    const QByteArray path = QFile::encodeName(socketPath_);
    // Only a library that held the lock ever made the socket: one that
    // stands there now is a dead library's. Anything else is left alone.
    struct stat status;
    if (::lstat(path.constData(), &status) == 0) {
        if (!S_ISSOCK(status.st_mode) || status.st_uid != ::geteuid() || ::unlink(path.constData()) != 0)
            return;
    }
    // Only the user reaches the runtime folder, so the socket's own mode is
    // set just after it is made.
    auto listening = std::make_unique<TDescriptor>(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const sockaddr_un address = AddressOf(path);
    if (listening->Get() < 0 ||
        ::bind(listening->Get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return;
    if (::chmod(path.constData(), S_IRUSR | S_IWUSR) != 0 || ::listen(listening->Get(), SOMAXCONN) != 0) {
        ::unlink(path.constData());
        return;
    }
    server_ = std::move(listening);
    connections_ = new QSocketNotifier(server_->Get(), QSocketNotifier::Read, this);
    connect(connections_, &QSocketNotifier::activated, this, &TLibraryInstance::Connected);
    LeaveNothingAtEnd();
}

void TLibraryInstance::LeaveNothingAtEnd()
{
    // Plain calls only: an ending that cannot wait for the main thread runs
    // this on another.
    const QByteArray lock = QFile::encodeName(socketPath_ + QStringLiteral(".lock"));
    const QByteArray socket = server_ ? QFile::encodeName(socketPath_) : QByteArray();
    TApplication::CleanUpAtEnd(this, [lock, socket] {
        if (!socket.isEmpty())
            ::unlink(socket.constData());
        ::unlink(lock.constData());
    });
}

void TLibraryInstance::Connected()
{
    for (;;) {
        const int accepted = ::accept4(server_->Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (accepted < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE) {
                connections_->setEnabled(false);
                QTimer::singleShot(AcceptPause, connections_, [notifier = connections_] { notifier->setEnabled(true); });
            }
            return;
        }
        auto *peer = new TPeer(accepted, this);
        connect(&peer->readable, &QSocketNotifier::activated, this, [this, peer] { Readable(peer); });
        // A peer that never finishes its message is not waited for.
        QTimer::singleShot(ReadWait, peer, [peer] { peer->Drop(); });
        Readable(peer);
    }
}

void TLibraryInstance::Readable(TPeer *peer)
{
    char bytes[LongestMessage + 1];
    for (;;) {
        const ssize_t got = ::recv(peer->socket.Get(), bytes, size_t(LongestMessage + 1 - peer->message.size()), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (got <= 0) {
            // Gone before its message ended.
            peer->Drop();
            return;
        }
        peer->message.append(bytes, got);
        const qsizetype end = peer->message.indexOf(EndMark, peer->message.size() - got);
        if (end >= 0) {
            // One byte always fits an empty socket's buffer.
            ::send(peer->socket.Get(), &Answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            const QByteArray message = peer->message.left(end);
            peer->Drop();
            if (message == PickRequest)
                emit PickRequested();
            else
                emit Arrived(QFile::decodeName(message));
            return;
        }
        if (peer->message.size() > LongestMessage) {
            peer->Drop();
            return;
        }
    }
}
