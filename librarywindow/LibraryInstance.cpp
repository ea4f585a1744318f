#include "LibraryInstance.h"

#include "FileSystem.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A path and its end mark; anything longer is not a hand-over.
constexpr qsizetype LongestMessage = 8192;
// How long a later start waits for a library that holds the name to take
// its message and say it is alive. The library's own thread answers within
// milliseconds whatever its window is doing, so only a library that is
// stopped, hung or out of descriptors for good takes this long; a start
// never runs a second library meanwhile.
constexpr auto FirstAnswerWait = std::chrono::seconds(60);
// A start that has not finished its message by then is hung up on.
constexpr auto ReadWait = std::chrono::seconds(5);
// Out of descriptors, the listening socket is asked again after this long;
// it stays readable meanwhile, and would be asked at once.
constexpr auto AcceptPause = std::chrono::milliseconds(100);
// Starts still sending their message, at most: a new one hangs up on the
// oldest. With starts waiting for a verdict (below), the library never
// holds more than a hundred descriptors for them, whatever a peer does, and
// keeps the rest for its own work (copying a face opens its file).
constexpr size_t SilentAtMost = 32;
// Starts waiting for a verdict, at most; more wait in the listening
// socket's queue, taking none of the library's descriptors, until a
// verdict is given.
constexpr int AwaitingAtMost = 64;
// File names may hold any byte but this one.
constexpr char EndMark = '\0';
// "Received, and alive": the first answer, at once. Starts older than the
// verdict read only this byte and end.
constexpr char Received = 'k';
// The verdict on a pack, later on the same connection: imported, or
// refused followed by the message (UTF-8) and the end mark.
constexpr char ImportedMark = 'y';
constexpr char RefusedMark = 'n';
// A hand-over's pack is an absolute path (main makes it so) or nothing, so
// a message that starts otherwise is never one. A plain array: the thread
// may still read it while an ending on another thread runs the program's
// static destructors.
constexpr char PickRequest[] = "?pick";

struct TAddress {
    sockaddr_un address{};
    socklen_t length = 0;
};

TAddress AbstractAddress(const QByteArray &name)
{
    TAddress made;
    made.address.sun_family = AF_UNIX;
    const size_t size = std::min(size_t(name.size()), sizeof made.address.sun_path);
    std::memcpy(made.address.sun_path, name.constData(), size);
    // An abstract name is as long as the address says, zero bytes and all.
    made.length = socklen_t(offsetof(sockaddr_un, sun_path) + size);
    return made;
}

bool PeerIsThisUser(int socket)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           length == sizeof credentials && credentials.uid == ::geteuid();
}

int MillisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, 60 * 60 * 1000));
}

// Waits for events on descriptor until deadline (none: for as long as it
// takes); false when the time ran out.
bool WaitFor(int descriptor, short events, std::optional<Clock::time_point> deadline)
{
    for (;;) {
        pollfd watched{descriptor, events, 0};
        const int ready = ::poll(&watched, 1, deadline ? MillisecondsUntil(*deadline) : -1);
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

enum class TSent { Sent, Refused, TimedOut };

TSent SendAll(int descriptor, const QByteArray &bytes, Clock::time_point deadline)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t written = ::send(descriptor, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (written > 0) {
            sent += written;
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(descriptor, POLLOUT, deadline))
                return TSent::TimedOut;
            continue;
        }
        return TSent::Refused;
    }
    return TSent::Sent;
}

// The peer's next byte; none when nothing came by deadline, an empty array
// when it hung up.
std::optional<QByteArray> ReadByte(int descriptor, Clock::time_point deadline)
{
    for (;;) {
        if (!WaitFor(descriptor, POLLIN, deadline))
            return std::nullopt;
        char byte = 0;
        const ssize_t got = ::recv(descriptor, &byte, 1, 0);
        if (got == 1)
            return QByteArray(1, byte);
        if (got == 0)
            return QByteArray();
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            return QByteArray();
    }
}

QString EndedMessage()
{
    return QStringLiteral("正在运行的表情库还没有说出表情包是否已导入就结束了。请再打开一次这个表情包。");
}

TLibraryInstance::THandOver ReadVerdict(int descriptor)
{
    QByteArray verdict;
    while (verdict.size() <= LongestMessage + 1) {
        // As long as the library takes: a big pack behind others may take
        // minutes, and the connection ends when the library does.
        if (!WaitFor(descriptor, POLLIN, std::nullopt))
            break;
        char bytes[4096];
        const ssize_t got = ::recv(descriptor, bytes, sizeof bytes, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (got <= 0)
            break;
        verdict.append(bytes, got);
        if (verdict.startsWith(ImportedMark))
            return {TLibraryInstance::THandOver::Done, {}};
        const qsizetype end = verdict.indexOf(EndMark, 1);
        if (verdict.startsWith(RefusedMark) && end > 0)
            return {TLibraryInstance::THandOver::Refused, QString::fromUtf8(verdict.mid(1, end - 1))};
        if (!verdict.startsWith(RefusedMark))
            break;
    }
    return {TLibraryInstance::THandOver::LibraryEnded, EndedMessage()};
}

} // namespace

// The abstract namespace rather than a file: the name is the lock. Nobody
// can take it while the library lives, it goes with the process however
// that ends (SIGKILL included), and no file is left to be replaced, removed
// or linked elsewhere by anyone, so a library never removes anything that
// may be another's. It does not depend on a runtime folder that may be
// missing, another's, or removed and made again while the library runs. The
// namespace is the machine's, so the name carries the user's id and is
// never trusted on its own: both ends check the other's credentials
// (SO_PEERCRED). A process of another user that took the name first only
// makes each start run a library of its own, as where no name can be had.
// The faces folder is in the name because a start hands its pack to the
// library that saves where it would have saved, and so that test homes and
// the user's own stay apart.
QByteArray TLibraryInstance::AddressOf(const QString &library)
{
    const QByteArray folder = QFile::encodeName(QDir::cleanPath(QFileInfo(library).absoluteFilePath()));
    return QByteArray(1, '\0') + "tessmir-library-" + QByteArray::number(::geteuid()) + '-' +
           QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(32);
}

TLibraryInstance::TLibraryInstance(const QString &library)
    : address_(AddressOf(library))
{
    TryLock(nullptr);
}

TLibraryInstance::~TLibraryInstance()
{
    if (serving_.joinable()) {
        ending_ = true;
        Wake();
        serving_.join();
    }
    delete arrivedNotifier_;
    // The starts still waiting for a verdict learn that the library ended
    // as their connections close; the name is free once the socket is.
}

bool TLibraryInstance::TryLock(bool *inUse)
{
    if (server_ || address_.isEmpty())
        return First();
    auto listening = std::make_unique<TDescriptor>(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const TAddress address = AbstractAddress(address_);
    if (listening->Get() < 0 ||
        ::bind(listening->Get(), reinterpret_cast<const sockaddr *>(&address.address), address.length) != 0) {
        if (inUse)
            *inUse = errno == EADDRINUSE;
        return false;
    }
    // Listening at once, so that starts queue from now on, answered by the
    // thread while the window is still being made.
    wake_ = std::make_unique<TDescriptor>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    arrived_ = std::make_unique<TDescriptor>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (::listen(listening->Get(), SOMAXCONN) != 0 || wake_->Get() < 0 || arrived_->Get() < 0) {
        if (inUse)
            *inUse = false;
        return false;
    }
    server_ = std::move(listening);
    serving_ = std::thread(&TLibraryInstance::Serve, this);
    return true;
}

TLibraryInstance::THandOver TLibraryInstance::HandOver(const QString &pack)
{
    return Send(QFile::encodeName(pack) + EndMark, !pack.isEmpty());
}

TLibraryInstance::THandOver TLibraryInstance::HandOverPick()
{
    return Send(QByteArray(PickRequest) + EndMark, false);
}

TLibraryInstance::THandOver TLibraryInstance::Send(const QByteArray &message, bool verdict)
{
    if (First() || address_.isEmpty() || message.size() > LongestMessage)
        return {};
    const THandOver unanswered{THandOver::Unanswered,
                               QStringLiteral("表情库正在运行，但一分钟内都没有应答，不知道它是否收到了。"
                                              "请稍后再试，或者先退出正在运行的表情库。")};
    const TAddress address = AbstractAddress(address_);
    const auto deadline = Clock::now() + FirstAnswerWait;
    for (;; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
        if (Clock::now() >= deadline)
            return unanswered;
        const TDescriptor peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (peer.Get() < 0)
            return {};
        if (::connect(peer.Get(), reinterpret_cast<const sockaddr *>(&address.address), address.length) != 0) {
            // Refused: nobody holds the name (then this start is the
            // library), or its holder has not listened yet. Full: its queue
            // of starts is, for now.
            if (errno == EAGAIN)
                continue;
            bool inUse = false;
            if (errno != ECONNREFUSED || TryLock(&inUse) || !inUse)
                return {};
            continue;
        }
        if (!PeerIsThisUser(peer.Get())) {
            // Another user's: nothing is handed to it, and this start runs
            // a library of its own.
            address_.clear();
            return {};
        }
        if (const TSent sent = SendAll(peer.Get(), message, deadline); sent != TSent::Sent) {
            if (sent == TSent::TimedOut)
                return unanswered;
            continue;
        }
        const std::optional<QByteArray> answer = ReadByte(peer.Get(), deadline);
        if (!answer)
            return unanswered;
        // Hung up before it answered: the library ended meanwhile, and
        // this start may be the next.
        if (answer->isEmpty())
            continue;
        if (answer->at(0) != Received)
            return {THandOver::LibraryEnded, EndedMessage()};
        return verdict ? ReadVerdict(peer.Get()) : THandOver{THandOver::Done, {}};
    }
}

void TLibraryInstance::Listen()
{
    if (!First() || arrivedNotifier_)
        return;
    // What arrived while the window was being made is there to read, and
    // comes with the event loop, after the library's own pack.
    arrivedNotifier_ = new QSocketNotifier(arrived_->Get(), QSocketNotifier::Read, this);
    connect(arrivedNotifier_, &QSocketNotifier::activated, this, &TLibraryInstance::Deliver);
}

void TLibraryInstance::Deliver()
{
    quint64 count = 0;
    [[maybe_unused]] const ssize_t read = ::read(arrived_->Get(), &count, sizeof count);
    // One at a time: an import may show a box, whose event loop delivers
    // what comes next before this call returns, and the order must hold.
    for (;;) {
        TArrival arrival;
        {
            const std::lock_guard<std::mutex> lock(arrivalsMutex_);
            if (arrivals_.empty())
                return;
            arrival = std::move(arrivals_.front());
            arrivals_.pop_front();
        }
        if (arrival.message == PickRequest) {
            emit PickRequested();
            continue;
        }
        quint64 handOver = 0;
        if (arrival.socket) {
            handOver = ++lastHandOver_;
            waiting_[handOver] = std::move(arrival.socket);
        }
        emit Arrived(QFile::decodeName(arrival.message), handOver);
    }
}

void TLibraryInstance::Imported(quint64 handOver)
{
    Answer(handOver, QByteArray(1, ImportedMark));
}

void TLibraryInstance::Refused(quint64 handOver, const QString &message)
{
    QByteArray text = message.toUtf8().left(LongestMessage);
    text.replace(EndMark, ' ');
    Answer(handOver, RefusedMark + text + EndMark);
}

void TLibraryInstance::Answer(quint64 handOver, const QByteArray &verdict)
{
    const auto waiting = waiting_.find(handOver);
    if (waiting == waiting_.end())
        return;
    // The start has read everything before, and waits: the verdict fits
    // its socket's buffer, so sending never blocks the window.
    ::send(waiting->second->Get(), verdict.constData(), size_t(verdict.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    waiting_.erase(waiting);
    --awaiting_;
    Wake();
}

void TLibraryInstance::Wake() const
{
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_->Get(), &one, sizeof one);
}

namespace {

// A start from its connection until its message has ended.
struct TSilent {
    std::unique_ptr<TDescriptor> socket;
    QByteArray message;
    Clock::time_point cutOff;
};

enum class TRead { More, Ended, Drop };

TRead ReadMore(TSilent &peer)
{
    char bytes[LongestMessage + 1];
    for (;;) {
        const ssize_t got = ::recv(peer.socket->Get(), bytes, size_t(LongestMessage + 1 - peer.message.size()), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return TRead::More;
        // Gone before its message ended.
        if (got <= 0)
            return TRead::Drop;
        peer.message.append(bytes, got);
        const qsizetype end = peer.message.indexOf(EndMark, peer.message.size() - got);
        if (end >= 0) {
            peer.message.truncate(end);
            return TRead::Ended;
        }
        if (peer.message.size() > LongestMessage)
            return TRead::Drop;
    }
}

} // namespace

void TLibraryInstance::Serve()
{
    std::deque<TSilent> silent;
    Clock::time_point pausedUntil{};

    // A message ended: the start hears at once that it arrived; a pack's
    // start keeps its connection for the verdict.
    const auto take = [this](TSilent &peer) {
        ::send(peer.socket->Get(), &Received, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        TArrival arrival{std::move(peer.message), nullptr};
        if (!arrival.message.isEmpty() && arrival.message != PickRequest) {
            arrival.socket = std::move(peer.socket);
            ++awaiting_;
        }
        {
            const std::lock_guard<std::mutex> lock(arrivalsMutex_);
            arrivals_.push_back(std::move(arrival));
        }
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t written = ::write(arrived_->Get(), &one, sizeof one);
    };

    std::vector<pollfd> watched;
    while (!ending_) {
        const auto now = Clock::now();
        const bool accepting = now >= pausedUntil && awaiting_ < AwaitingAtMost;
        watched.assign({{wake_->Get(), POLLIN, 0}, {accepting ? server_->Get() : -1, POLLIN, 0}});
        std::optional<Clock::time_point> next;
        if (now < pausedUntil)
            next = pausedUntil;
        for (const TSilent &peer : silent) {
            watched.push_back({peer.socket->Get(), POLLIN, 0});
            next = std::min(next.value_or(peer.cutOff), peer.cutOff);
        }
        if (::poll(watched.data(), nfds_t(watched.size()), next ? MillisecondsUntil(*next) : -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (ending_)
            return;
        if (watched[0].revents) {
            quint64 count = 0;
            [[maybe_unused]] const ssize_t read = ::read(wake_->Get(), &count, sizeof count);
        }
        // The peers polled, newest first so that removing one moves none
        // of those still to be looked at.
        for (size_t i = silent.size(); i-- > 0;) {
            if (watched[2 + i].revents == 0)
                continue;
            const TRead read = ReadMore(silent[i]);
            if (read == TRead::Ended)
                take(silent[i]);
            if (read != TRead::More)
                silent.erase(silent.begin() + std::ptrdiff_t(i));
        }
        // A start that never finishes its message is not waited for.
        const auto expired = Clock::now();
        silent.erase(std::remove_if(silent.begin(), silent.end(), [expired](const TSilent &peer) {
                         return peer.cutOff <= expired;
                     }),
                     silent.end());
        if (!accepting || !(watched[1].revents & POLLIN))
            continue;
        while (awaiting_ < AwaitingAtMost) {
            const int accepted = ::accept4(server_->Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (accepted < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    pausedUntil = Clock::now() + AcceptPause;
                break;
            }
            auto socket = std::make_unique<TDescriptor>(accepted);
            // Another user's process reaches the name too; it is hung up on
            // before anything of it is read.
            if (!PeerIsThisUser(accepted))
                continue;
            if (silent.size() >= SilentAtMost)
                silent.pop_front();
            silent.push_back({std::move(socket), {}, Clock::now() + ReadWait});
            // A start sends its message as it connects: most are whole now.
            const TRead read = ReadMore(silent.back());
            if (read == TRead::Ended)
                take(silent.back());
            if (read != TRead::More)
                silent.pop_back();
        }
    }
}
