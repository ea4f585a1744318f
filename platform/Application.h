#pragma once

#include <QApplication>

#include <exception>

// The application object. It owns the windows' shared state (the taskbar
// icon, the title) and stands as the program's last error handler: an error
// that no handler caught is shown with its message, and the program runs on.
class TApplication : public QApplication {
public:
    TApplication(int &argc, char **argv);

    // Shows the message of an error that escaped an event handler in a
    // message box with an OK button.
    static void ShowException(const std::exception &error);
    static void ShowException(const QString &message);
};

// Places a window that is about to be shown in the middle of its screen.
void CentreOnDesktop(QWidget *window);
