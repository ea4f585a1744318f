/*
 * Gives the keyboard back to an X11 window and, if asked, sends that window a paste keystroke.
 * Return runs ReturnTo on a worker thread with an Xlib connection of its own, apart from the one
 * Qt uses. There the window manager is asked to activate the window, and keys are sent only once
 * the root window's active-window property names it, so that the paste does not land elsewhere.
 * The result travels back as a queued call that emits Done.
 */
#include "PasteBack.h"

#include "QtX11.h"

#include <QGuiApplication>

#include <xcb/xcb.h>
// Xlib's own names, which clash with Qt's, stay in this file.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <poll.h>

namespace {

// How long the window manager may take to give the keyboard back. It does
// so within milliseconds; a window that closed meanwhile never gets it.
constexpr auto FocusWait = std::chrono::seconds(3);

// Terminals by WM_CLASS, in lower case: their instance or class name.
constexpr const char *Terminals[] = {
    "xterm", "uxterm", "urxvt", "rxvt", "gnome-terminal", "gnome-terminal-server", "konsole", "xfce4-terminal",
    "alacritty", "kitty", "terminator", "tilix", "st", "st-256color", "foot", "footclient", "wezterm",
    "org.wezfurlong.wezterm", "lxterminal", "mate-terminal", "qterminal", "terminal", "sakura", "terminology",
    "guake", "tilda", "yakuake", "cool-retro-term", "eterm", "aterm", "deepin-terminal",
    "org.gnome.console", "kgx", "org.gnome.terminal", "blackbox", "contour", "ghostty", "com.mitchellh.ghostty"};

struct TCloseDisplay {
    void operator()(Display *display) const { XCloseDisplay(display); }
};
using TDisplay = std::unique_ptr<Display, TCloseDisplay>;

// Xlib's default handler ends the program on any error; a window that closes
// while it is being asked about is no reason to.
int IgnoreError(Display *, XErrorEvent *)
{
    return 0;
}

// Gives 0 when the property is missing or is not a single window. Xlib hands format 32 data over
// as an array of unsigned long, even where a long has 64 bits, hence the cast.
Window ActiveOf(Display *display, Window root, Atom active)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    Window window = 0;
    if (XGetWindowProperty(display, root, active, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
            Success &&
        type == XA_WINDOW && format == 32 && count == 1)
        window = *reinterpret_cast<unsigned long *>(data);
    if (data)
        XFree(data);
    return window;
}

// Needs PropertyChangeMask already selected on root, since those events are what ends the sleep
// early. A window that is active already returns true without sleeping.
bool WaitUntilActive(Display *display, Window root, Atom active, Window window)
{
    const auto deadline = std::chrono::steady_clock::now() + FocusWait;
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
        }
        // Read after the events were taken, so that a change that came
        // between is never missed.
        if (ActiveOf(display, root, active) == window)
            return true;
        // Worked out anew each turn, so unrelated property changes cannot stretch the wait. The
        // cast cuts fractions off: with 0.6 ms left it gives 0, and the wait ends.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // The result of poll does not matter: after an event, a timeout or a signal, the loop
        // looks at the property and the deadline again.
        pollfd readable{ConnectionNumber(display), POLLIN, 0};
        ::poll(&readable, 1, int(left.count()));
    }
}

// A window without a class hint counts as no terminal and so gets the plain Ctrl+V.
bool TerminalWindow(Display *display, Window window)
{
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint))
        return false;
    const bool terminal = IsTerminal(QString::fromLocal8Bit(hint.res_name ? hint.res_name : ""),
                                     QString::fromLocal8Bit(hint.res_class ? hint.res_class : ""));
    // Both strings belong to the caller and are freed one by one, after IsTerminal has used its
    // own copies.
    if (hint.res_name)
        XFree(hint.res_name);
    if (hint.res_class)
        XFree(hint.res_class);
    return terminal;
}

// The picker's own key (the desktop's hotkey, say Ctrl+Alt+E) may still be
// held: the window would get Ctrl+Alt+V instead of Ctrl+V.
void ReleaseModifiers(Display *display)
{
    // One bit for each of the 256 possible keycodes.
    char down[32];
    XQueryKeymap(display, down);
    XModifierKeymap *modifiers = XGetModifierMapping(display);
    if (!modifiers)
        return;
    // The map has eight modifiers with max_keypermod slots each; a slot without a key holds 0.
    for (int i = 0; i < 8 * modifiers->max_keypermod; ++i) {
        const KeyCode key = modifiers->modifiermap[i];
        // Keycode 37, for example, is bit 5 of byte 4.
        if (key != 0 && (down[key / 8] & (1 << (key % 8))))
            XTestFakeKeyEvent(display, key, False, CurrentTime);
    }
    XFreeModifiermap(modifiers);
}

// Terminals take Ctrl+Shift+V, as Ctrl+V is a control character there. The modifiers go down
// before V and come up after it, so that none stays pressed.
void SendPasteKey(Display *display, bool terminal)
{
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    const KeyCode v = XKeysymToKeycode(display, XK_v);
    XTestFakeKeyEvent(display, control, True, CurrentTime);
    if (terminal)
        XTestFakeKeyEvent(display, shift, True, CurrentTime);
    XTestFakeKeyEvent(display, v, True, CurrentTime);
    XTestFakeKeyEvent(display, v, False, CurrentTime);
    if (terminal)
        XTestFakeKeyEvent(display, shift, False, CurrentTime);
    XTestFakeKeyEvent(display, control, False, CurrentTime);
}

TPasteResult ReturnTo(Window window, TPasteBack::TAction action)
{
    static std::once_flag handler;
    // The handler holds for the whole process, so it is set once, before the first request that
    // names the window. Calls on a window that is gone then fail by their return value.
    std::call_once(handler, [] { XSetErrorHandler(IgnoreError); });
    const TDisplay display(XOpenDisplay(nullptr));
    if (!display)
        return TPasteResult::NoWindow;
    const Window root = DefaultRootWindow(display.get());
    const Atom active = XInternAtom(display.get(), "_NET_ACTIVE_WINDOW", False);
    // Selected before the request is sent: a change that came before the selection would raise no
    // event to wake the wait.
    XSelectInput(display.get(), root, PropertyChangeMask);
    // Source 2, a pager's request: made on the user's behalf, which window
    // managers grant without weighing it against the user's last input.
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = active;
    message.xclient.format = 32;
    message.xclient.data.l[0] = 2;
    message.xclient.data.l[1] = CurrentTime;
    // Sent to the root window with these two masks, the message reaches the window manager, which
    // decides on it.
    XSendEvent(display.get(), root, False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
    XFlush(display.get());
    if (!WaitUntilActive(display.get(), root, active, window))
        return TPasteResult::FocusNotReturned;
    if (action == TPasteBack::TAction::ReturnFocus)
        return TPasteResult::FocusReturned;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display.get(), &event, &error, &major, &minor))
        return TPasteResult::CannotSendKeys;
    const bool terminal = TerminalWindow(display.get(), window);
    ReleaseModifiers(display.get());
    SendPasteKey(display.get(), terminal);
    // Waits until the server has processed the key events. Pasted therefore means that the keys
    // were sent, not that the window has acted on them.
    XSync(display.get(), False);
    return TPasteResult::Pasted;
}

} // namespace

// The 0 given without a connection is what Return answers with NoWindow.
unsigned long ActiveWindow()
{
    xcb_connection_t *connection = QtX11Connection();
    return connection ? X11RootWindowOf(connection, "_NET_ACTIVE_WINDOW") : 0;
}

void ActOnUserRequestNow()
{
    // A time of 0 means none was had, and Qt's stays as it is.
    if (const xcb_timestamp_t now = X11ServerTime())
        SetQtX11Time(TQtX11Time::AppUser, now);
}

// Either name is enough, but it must match whole: "XTerm" matches "xterm", while "steam" does not
// match "st".
bool IsTerminal(const QString &instance, const QString &className)
{
    for (const char *terminal : Terminals) {
        const QLatin1String name(terminal);
        if (instance.compare(name, Qt::CaseInsensitive) == 0 || className.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

TPasteBack::TPasteBack(QObject *parent)
    : QObject(parent)
{
}

// The worker uses this object, so it must end first; that can take as long as FocusWait when the
// focus does not come back.
TPasteBack::~TPasteBack()
{
    if (worker_.joinable())
        worker_.join();
}

void TPasteBack::Return(unsigned long window, TAction action)
{
    // Assigning to a thread that is still joinable would end the program. A call made while the
    // previous one is still waiting blocks here until that one is through.
    if (worker_.joinable())
        worker_.join();
    if (window == 0 || QGuiApplication::platformName() != QLatin1String("xcb")) {
        // Queued, so that Done comes after Return has returned here too, as it does from the
        // worker.
        QMetaObject::invokeMethod(this, [this] { emit Done(TPasteResult::NoWindow); }, Qt::QueuedConnection);
        return;
    }
    worker_ = std::thread([this, window, action] {
        const TPasteResult result = ReturnTo(Window(window), action);
        // Emitted on the thread this object lives in, not on the worker.
        QMetaObject::invokeMethod(this, [this, result] { emit Done(result); }, Qt::QueuedConnection);
    });
}
