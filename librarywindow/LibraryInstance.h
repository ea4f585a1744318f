#pragma once

// Keeping one face library running per user: later starts of tessmir-import
// hand their pack, or a request for the quick picker, to it and end.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;
class TDescriptor;

// One library at a time for each user. The first library to start takes a
// lock in the user's private runtime folder and listens on a socket beside
// it; a later start (another click, a double-click, the menu) hands its pack
// over and ends, and the running library imports and shows it. Where the
// runtime folder is not the user's own (owned by the user, mode 0700), every
// start runs a library of its own rather than trust it.
class TLibraryInstance : public QObject {
    Q_OBJECT

public:
    // runtimeDirectory is the desktop's runtime folder (XDG_RUNTIME_DIR).
    explicit TLibraryInstance(const QString &runtimeDirectory);
    ~TLibraryInstance() override;

    // Whether this process runs the library; false when another one does.
    bool First() const { return locked_; }

    // Hands pack (an empty string: just show the library) to the running
    // library; true when it answered and this process may end. Needs no
    // application object, so that a second start costs a few milliseconds.
    bool HandOver(const QString &pack);
    // Asks the running library for its quick picker, the same way.
    bool HandOverPick();

    // Starts taking hand-overs; Arrived is emitted for each. Call once the
    // library's window exists.
    void Listen();

    static QString RuntimeDirectory();

signals:
    // A later start handed over pack (empty: it only asked to be shown).
    void Arrived(const QString &pack);
    // A later start asked for the quick picker.
    void PickRequested();

private:
    class TPeer;

    bool Send(const QByteArray &message);
    bool TryLock();
    void Connected();
    void Readable(TPeer *peer);
    // Has the lock file and the socket removed however the program ends.
    void LeaveNothingAtEnd();

    QString socketPath_;
    int lockFile_ = -1;
    bool locked_ = false;
    // The listening socket, once Listen has made it.
    std::unique_ptr<TDescriptor> server_;
    QSocketNotifier *connections_ = nullptr;
};
