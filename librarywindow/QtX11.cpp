/*
 * Reaches the X server over the connection Qt already holds, so nothing here opens or closes one.
 * The atom and property helpers take that connection from the caller, send a request and block
 * until its reply comes. The time functions instead go through Qt's platform interface, looking up
 * resources and functions by name. A failed request or lookup comes back as an empty value, not as
 * an error.
 */
#include "QtX11.h"

#include <QGuiApplication>
#include <QScreen>
#include <qpa/qplatformnativeinterface.h>

#include <cstdlib>
#include <cstring>

namespace {

// Qt's xcb platform's resources for a screen, and the screen they are asked
// for; both null off X11.
QPlatformNativeInterface *Native(QScreen *&screen)
{
    screen = QGuiApplication::primaryScreen();
    // A non-null result thus also promises a screen, which the callers pass on without checking it
    // again.
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !screen)
        return nullptr;
    return QGuiApplication::platformNativeInterface();
}

} // namespace

xcb_connection_t *QtX11Connection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t X11Atom(xcb_connection_t *connection, const char *name, bool onlyIfExists)
{
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, onlyIfExists, uint16_t(qstrlen(name)), name), nullptr);
    // A failed request gives no reply and ends as none, just like a name not found.
    const xcb_atom_t found = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(atom);
    return found;
}

QByteArray X11Property(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                       uint32_t limit)
{
    if (property == XCB_ATOM_NONE)
        return {};
    xcb_get_property_reply_t *reply =
        xcb_get_property_reply(connection, xcb_get_property(connection, false, window, property, type, 0, limit), nullptr);
    QByteArray bytes;
    // An unset property is answered with type none, so the type test turns it away too.
    if (reply && reply->type == type)
        bytes = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
    std::free(reply);
    return bytes;
}

xcb_window_t X11RootWindowOf(xcb_connection_t *connection, const char *name)
{
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const QByteArray value = X11Property(connection, root, X11Atom(connection, name, true), XCB_ATOM_WINDOW, 1);
    // A limit of 1 unit gives at most 4 bytes, exactly one window id; an unset property gives 0
    // and stops here.
    if (value.size() != qsizetype(sizeof(xcb_window_t)))
        return XCB_NONE;
    xcb_window_t window;
    std::memcpy(&window, value.constData(), sizeof window);
    return window;
}

xcb_timestamp_t X11ServerTime()
{
    QScreen *screen = nullptr;
    QPlatformNativeInterface *native = Native(screen);
    // The time comes back packed in the pointer's own value, so it is converted and never
    // dereferenced.
    return native ? xcb_timestamp_t(quintptr(native->nativeResourceForScreen("gettimestamp", screen))) : 0;
}

bool SetQtX11Time(TQtX11Time which, xcb_timestamp_t time)
{
    QScreen *screen = nullptr;
    QPlatformNativeInterface *native = Native(screen);
    if (!native)
        return false;
    const auto function = native->nativeResourceFunctionForScreen(which == TQtX11Time::App ? "setapptime"
                                                                                            : "setappusertime");
    // The lookup is by name at run time, so it can come back null even on X11.
    if (!function)
        return false;
    // Qt hands every screen function over as one type; these take a time.
    using TSetTime = void (*)(QScreen *, xcb_timestamp_t);
    reinterpret_cast<TSetTime>(reinterpret_cast<void (*)()>(function))(screen, time);
    return true;
}

xcb_timestamp_t QtX11AppTime()
{
    QScreen *screen = nullptr;
    QPlatformNativeInterface *native = Native(screen);
    return native ? xcb_timestamp_t(quintptr(native->nativeResourceForScreen("apptime", screen))) : 0;
}
