#pragma once

// Where a face chosen in the quick picker goes: back to the window that had
// the keyboard before the picker opened, pasted there with the desktop's own
// paste key (X11: the window manager's _NET_ACTIVE_WINDOW and XTest).

#include <QObject>
#include <QString>

#include <thread>

// What became of a paste asked for.
enum class TPasteResult {
    // The window has the keyboard again and was sent its paste key.
    Pasted,
    // The window has the keyboard again; no key was to be sent.
    FocusReturned,
    // No window to go back to: the desktop is not X11, or none had the keyboard.
    NoWindow,
    // The window has the keyboard again, but the X server takes no made-up
    // keys (no XTest).
    CannotSendKeys,
    // The window manager did not give the window the keyboard back in time
    // (the window may have closed meanwhile): no key is sent, as it would
    // land wherever the keyboard is now.
    FocusNotReturned,
};

// The window that has the keyboard on an X11 desktop, as the window manager
// says (_NET_ACTIVE_WINDOW); 0 where there is none, or no X11.
unsigned long ActiveWindow();

// Makes the X server's present time the program's last user action, so that
// a window shown for a request that came from another process (a later
// start, a key the desktop runs it for) is given the keyboard by window
// managers that keep windows from taking it unasked.
void ActOnUserRequestNow();

// Whether a window of this WM_CLASS (its instance and class names) is a
// terminal, where Ctrl+V is a control character and the paste key is
// Ctrl+Shift+V.
bool IsTerminal(const QString &instance, const QString &className);

// Gives a window the keyboard back and pastes into it. The work runs on a
// thread of its own with an X connection of its own: the window asks this
// program for the clipboard once the key arrives, and the program answers
// meanwhile.
class TPasteBack : public QObject {
    Q_OBJECT

public:
    enum class TAction { ReturnFocus, ReturnFocusAndPaste };

    explicit TPasteBack(QObject *parent = nullptr);
    ~TPasteBack() override;

    // Asks the window manager to give window the keyboard back, waits until
    // it says it has, and with ReturnFocusAndPaste then releases whatever
    // modifier keys are still held and sends the window its paste key.
    // Done follows, once for each call.
    void Return(unsigned long window, TAction action);

signals:
    void Done(TPasteResult result);

private:
    std::thread worker_;
};
