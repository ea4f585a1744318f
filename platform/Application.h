#pragma once

#include <QApplication>
#include <QIcon>

#include <atomic>
#include <exception>
#include <functional>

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

    // Raised the moment SIGTERM, SIGHUP or SIGINT arrives, for work that runs
    // outside the event loop and can stop part way.
    static const std::atomic<bool> &EndRequested();
    // Also run whenever the program ends (replacing what was given before).
    static void CleanUpAtEnd(std::function<void()> cleanUp);

private:
    // Closes every window, as their close boxes would.
    void SignalArrived();
};

// Installs Qt's zh_CN translation of catalogue ("qtbase", "qtwebengine")
// from Qt's translations folder; false when it is not there.
bool LoadQtTranslation(const QString &catalogue);

// The program's icon: square, at the icon theme's sizes from 16 to 128
// pixels, on a transparent ground, stored decoded (a window hands the window
// manager every size); larger ones would cost start-up more than a task
// switcher gains from them.
QIcon ProgramIcon();

// Places a window that is about to be shown in the middle of its screen. A
// window larger than the screen keeps its top-left corner, and with it its
// caption, on the screen. Once the window manager has framed the window, its
// frame is centred rather than its client area.
void CentreOnDesktop(QWidget *window);

// Where a window of frame size frame goes on a screen whose free area is
// available.
QPoint CentredPosition(const QSize &frame, const QRect &available);

// A window made straight from QWidget is a filler to a screen reader; the
// windows of this class are frames, as a main window is.
void ShowAsFrame(const QMetaObject &windowClass);

// Gives the buttons and labels of window accessible names without their
// accelerator marks: "帮助(&H)" is read as "帮助".
void NameForScreenReaders(QWidget *window);

// On a screen of more than one device pixel to the pixel, the buttons of
// window show their pictures drawn at twice the size, scaled to fit: Qt would
// take the small picture at a fractional ratio such as 1.5 and enlarge it.
void UseSharpPictures(QWidget *window);
