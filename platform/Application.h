#pragma once

// The application object both programs make first: the last handler of errors,
// and what every ending of the program runs.

#include <QApplication>
#include <QString>

#include <atomic>
#include <exception>
#include <functional>

// Whether the system lets this process have the memory, the open files and
// the threads that a program with windows needs at the least, checked before
// anything is made. A soft limit on open files too low for it is raised as
// far as the hard one lets it. When one of them is too small, says which ran
// out and what could therefore not be done (doing, e.g. "启动表情库") on
// standard error, in Chinese, and gives false: the caller then ends with
// status 1, having made nothing to clean up. Past this check, running out of
// them is an error like any other; below it, the libraries under Qt end the
// process on their own (GLib with a trap when it cannot make the wakeup pipe
// of a main context, fontconfig with a crash when its parser's allocation
// fails, Qt's D-Bus connection waiting for good for a thread that never
// came), whatever the program does.
bool HasRoomToRun(const QString &doing);

// The application object. It owns the windows' shared state (the taskbar
// icon, the title) and stands as the program's last error handler: an error
// that no handler caught is shown with its message, and the program runs on.
//
// The interface is Simplified Chinese whatever the system's locale: the
// default locale is zh_CN and Qt's own texts (dialog buttons, the file
// dialog, context menus) come from its zh_CN translation.
//
// It keeps no state between runs: what Qt itself would remember (the file
// dialog's history in QtProject.conf) goes to a private folder removed at exit.
//
// Every ending is an orderly one where it can be: SIGTERM, SIGHUP and SIGINT
// close the windows the normal way (so the main window's close handler runs),
// a session manager's logout request and any other exit (a lost display
// connection ends the program with exit()) remove the files this process
// wrote. A main thread that cannot get back to the event loop is ended a
// second after the signal all the same. A file-size limit makes a write
// fail (EFBIG), not the process.
class TApplication : public QApplication {
public:
    // The program reads no command line: give Qt none either (argc 1), so
    // that no option of Qt's can change the program.
    TApplication(int &argc, char **argv);

    // Shows the message of an error that escaped an event handler in a
    // message box with an OK button; a file error adds why, in Chinese.
    static void ShowException(const std::exception &error);
    static void ShowException(const QString &message, const QString &reason = QString());
    // The title of those boxes: the program's name as the user knows it
    // (the executable's name until a program sets one).
    static void SetMessageTitle(const QString &title);
    // For an error that left main: says on standard error that program
    // (its name as the user knows it) stopped, and why, in Chinese, and
    // gives the exit status, 1.
    static int EndedBy(const std::exception &error, const QString &program);

    // Raised the moment SIGTERM, SIGHUP or SIGINT arrives, for work that runs
    // outside the event loop and can stop part way.
    static const std::atomic<bool> &EndRequested();
    // Also run whenever the program ends, on whatever thread ends it, until
    // owner gives nullptr (or replaces it).
    static void CleanUpAtEnd(const void *owner, std::function<void()> cleanUp);
    // Runs that clean-up now, for an ending that runs no handler at exit
    // (Qt giving up on the display inside the application object's making).
    static void CleanUpBeforeExit();

private:
    // Closes every window, as their close boxes would.
    void SignalArrived();
};
