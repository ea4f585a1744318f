#pragma once

// A whole private desktop, X server included, for tests that run the real
// programs and click in them.

#include "PrivateDesktop.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// A desktop of the test's own for the real programs: an X server that chose
// its own display (-displayfd) over a private desktop (TPrivateDesktop),
// with a handler of the test's own for the pack types. Every program it
// starts leads a process group of its own, and every group is killed when
// the session ends, with whatever the program started (openers, importers).
class TDesktopSession {
public:
    // handler: the body of a shell script that receives the pack's path as
    // $1; empty for no handler at all (the opener then fails, as the
    // private desktop's browser declines).
    explicit TDesktopSession(const QByteArray &handler = {});
    ~TDesktopSession();
    TDesktopSession(const TDesktopSession &) = delete;
    TDesktopSession &operator=(const TDesktopSession &) = delete;

    bool Ready() const { return ready_; }
    QString Home() const { return desktop_.Home(); }
    QString Runtime() const;
    QProcessEnvironment &Environment() { return environment_; }

    // Starts program in a process group of its own, optionally as user (through runuser).
    QProcess &Start(const QString &program, const QStringList &arguments = {}, const QString &user = {});
    // Kills one started program's group at once.
    void Kill(QProcess &process);
    void LoseDisplay();

    QString Xdotool(const QStringList &arguments) const;
    // The main window of the program, once it is shown.
    QString MainWindow() const;
    // Clicks in the main window at x, y of its client area.
    void Click(const QString &window, int x, int y) const;

    // The centre of each pack's button in the main window's client area.
    static constexpr int PackA[2] = {84, 110};
    static constexpr int PackE[2] = {628, 110};
    static constexpr int PackF[2] = {84, 254};

private:
    TPrivateDesktop desktop_;
    QProcess server_;
    QString display_;
    QProcessEnvironment environment_;
    std::vector<std::unique_ptr<QProcess>> started_;
    bool ready_ = false;
};
