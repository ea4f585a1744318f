#pragma once

// The X server as the library reaches it through Qt's own connection: its
// atoms and its time, and the X times Qt keeps for this program. Each gives
// nothing (0, none, false) where the program does not run on X11.

#include <QByteArray>

#include <xcb/xcb.h>

// Qt's connection to the X server; null off X11.
xcb_connection_t *QtX11Connection();

// The atom of name; none when onlyIfExists and nobody made it yet.
xcb_atom_t X11Atom(xcb_connection_t *connection, const char *name, bool onlyIfExists);

// The bytes of window's property if it is of type, at most limit 32-bit
// units of them; empty otherwise (none of property is empty too).
QByteArray X11Property(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                       uint32_t limit);

// The window that the root window's property name names, as the window
// manager keeps it (_NET_ACTIVE_WINDOW, _NET_SUPPORTING_WM_CHECK); none when
// it is not set.
xcb_window_t X11RootWindowOf(xcb_connection_t *connection, const char *name);

// The X server's time now, as Qt fetches it (a round trip); 0 off X11.
xcb_timestamp_t X11ServerTime();

// Which of Qt's X times a program sets.
enum class TQtX11Time {
    // What Qt claims selections (the clipboard) with.
    App,
    // The time of the user's last action, by which a window manager lets a
    // new window take the keyboard.
    AppUser,
};

// Sets that time; false off X11, or where Qt does not offer it.
bool SetQtX11Time(TQtX11Time which, xcb_timestamp_t time);

// Qt's time for selections as it stands; 0 off X11.
xcb_timestamp_t QtX11AppTime();
