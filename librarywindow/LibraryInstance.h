#pragma once

// Keeping one face library running per user: later starts of tessmir-import
// hand their pack, or a request for the quick picker, to it, wait for what
// became of the pack, and end.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class QSocketNotifier;
class TDescriptor;

// One library at a time for each user and faces folder. The first library
// to start takes a name for its socket that no other process can take while
// it lives; a later start (another click, a double-click, the menu, a
// script) hands its pack over, waits for the library's verdict on it, and
// ends with it. A thread of the instance's own answers every start at once,
// so that a start waiting behind a long import knows the library is alive.
class TLibraryInstance : public QObject {
    Q_OBJECT

public:
    // What became of a hand-over, as the start that made it learns.
    struct THandOver {
        enum TResult {
            // No library took it: this process is the library.
            NotHanded,
            // The pack was imported; with no pack, the library or the picker shown.
            Done,
            // The library refused the pack; message says why.
            Refused,
            // The library took the pack and ended before it said what became of it.
            LibraryEnded,
            // A library runs and never answered.
            Unanswered,
        };
        TResult result = NotHanded;
        QString message;
        // Whether this process is done and may end.
        explicit operator bool() const { return result != NotHanded; }
    };

    // library is the faces folder the library keeps: starts of the same
    // user for the same folder share one library, whatever their runtime
    // folder, and a library of another folder (another home) is another.
    explicit TLibraryInstance(const QString &library);
    ~TLibraryInstance() override;

    // Whether this process runs the library; false when another one does.
    bool First() const { return server_ != nullptr; }

    // Hands pack (an empty string: just show the library) to the running
    // library and, for a pack, waits for its verdict. Needs no application
    // object, so that a second start costs a few milliseconds more than the
    // import it waits for.
    THandOver HandOver(const QString &pack);
    // Asks the running library for its quick picker, the same way.
    THandOver HandOverPick();

    // Emits what has arrived and what arrives from now on. Call once the
    // library's window exists.
    void Listen();

    // The verdict on the hand-over that Arrived numbered.
    void Imported(quint64 handOver);
    void Refused(quint64 handOver, const QString &message);

    // The socket's name for library, in the abstract namespace (the leading
    // zero byte included).
    static QByteArray AddressOf(const QString &library);

signals:
    // A later start handed over pack (empty: it only asked to be shown).
    // It waits for Imported or Refused with handOver, unless that is 0
    // (nothing to import). Whatever it is never told, it learns that the
    // library ended.
    void Arrived(const QString &pack, quint64 handOver);
    // A later start asked for the quick picker.
    void PickRequested();

private:
    struct TArrival {
        QByteArray message;
        // The start's connection, waiting for the verdict; none when nothing waits.
        std::unique_ptr<TDescriptor> socket;
    };

    THandOver Send(const QByteArray &message, bool verdict);
    // Takes the name; inUse says whether another process holds it.
    bool TryLock(bool *inUse);
    // The thread's loop: takes starts, reads their messages and answers them.
    void Serve();
    void Deliver();
    void Answer(quint64 handOver, const QByteArray &verdict);
    void Wake() const;

    QByteArray address_;
    // The listening socket, once this process holds the name.
    std::unique_ptr<TDescriptor> server_;
    // Counted up by the main thread to have the thread look again (a
    // verdict sent, the end), and by the thread when something arrived.
    std::unique_ptr<TDescriptor> wake_;
    std::unique_ptr<TDescriptor> arrived_;
    std::atomic<bool> ending_{false};
    // Starts waiting for a verdict; the thread takes no more beyond a bound.
    std::atomic<int> awaiting_{0};
    std::mutex arrivalsMutex_;
    std::deque<TArrival> arrivals_;
    std::map<quint64, std::unique_ptr<TDescriptor>> waiting_;
    quint64 lastHandOver_ = 0;
    QSocketNotifier *arrivedNotifier_ = nullptr;
    std::thread serving_;
};
