#include "FaceClipboard.h"

#include "QtX11.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include <cstdlib>
#include <xcb/xcb.h>

namespace {

// Qt claims the clipboard with the X time of the latest event it has seen,
// and it only ever moves that time forward. After a drop into pcmanfm, Qt's
// time is a count of seconds since 1970 that came with the drop target's
// answer (1,797,780,942 against a server time of 1,113,405 ms): far in the
// future, so the server refuses every later claim, and no later event can
// bring the time back. The time the server gives now is always right; Qt
// compares times modulo 2^32, so a stale or future time is walked forward
// round the circle, a quarter at a time, until it is the server's.
void UseServerTime()
{
    const xcb_timestamp_t now = X11ServerTime();
    if (!now || !SetQtX11Time(TQtX11Time::App, now))
        return;
    const xcb_timestamp_t ahead = QtX11AppTime();
    if (ahead == now)
        return;
    SetQtX11Time(TQtX11Time::App, ahead + (1u << 30));
    SetQtX11Time(TQtX11Time::App, ahead + (1u << 31));
    SetQtX11Time(TQtX11Time::App, now);
}

// Whether the X server is XWayland: since version 23 it says so by an
// extension of its own; before, the program was started in a Wayland session
// (a variable that at worst keeps the program waiting for the clipboard).
bool OnXWayland(xcb_connection_t *connection)
{
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return true;
    static constexpr char Name[] = "XWAYLAND";
    xcb_query_extension_reply_t *extension = xcb_query_extension_reply(
        connection, xcb_query_extension(connection, sizeof Name - 1, Name), nullptr);
    const bool present = extension && extension->present;
    free(extension);
    return present;
}

// Whether window belongs to the window manager's own connection: windows of
// one X client share the bits outside the server's resource mask.
bool OfTheWindowManager(xcb_connection_t *connection, xcb_window_t window)
{
    const xcb_window_t manager = X11RootWindowOf(connection, "_NET_SUPPORTING_WM_CHECK");
    const uint32_t client = ~xcb_get_setup(connection)->resource_id_mask;
    return manager != XCB_NONE && (manager & client) == (window & client);
}

} // namespace

QMimeData *FaceMimeData(const QByteArray &png, const QString &file, const QString &name)
{
    auto *data = new QMimeData;
    // Set as bytes, not as an image: Qt would offer a dozen converted image
    // types, and the PNG would no longer be the face's own.
    data->setData(QStringLiteral("image/png"), png);
    // File managers paste copied files from this form; setUrls() would add a
    // text/uri-list, for which Qt's X11 clipboard adds text/plain by itself.
    if (!file.isEmpty())
        data->setData(QStringLiteral("x-special/gnome-copied-files"), "copy\n" + QUrl::fromLocalFile(file).toEncoded());
    data->setHtml(QStringLiteral("<img src=\"data:image/png;base64,%1\" alt=\"%2\">")
                      .arg(QString::fromLatin1(png.toBase64()), name.toHtmlEscaped()));
    return data;
}

QMimeData *FaceDragData(const QByteArray &png, const QString &file, const QString &name)
{
    QMimeData *data = FaceMimeData(png, file, name);
    if (!file.isEmpty())
        data->setUrls({QUrl::fromLocalFile(file)});
    return data;
}

TFaceClipboard::TFaceClipboard(QObject *parent)
    : QObject(parent)
{
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &TFaceClipboard::ClipboardChanged);
}

bool TFaceClipboard::Copy(const QByteArray &png, const QString &file, const QString &name)
{
    QMimeData *data = FaceMimeData(png, file, name);
    UseServerTime();
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setMimeData(data);
    // A platform without other programs (offscreen, minimal) keeps the
    // clipboard in the process and never reports owning it.
    const bool shared = QGuiApplication::platformName() != QLatin1String("offscreen") &&
                        QGuiApplication::platformName() != QLatin1String("minimal");
    holding_ = clipboard->ownsClipboard() || !shared;
    return holding_;
}

bool TFaceClipboard::Holding() const
{
    return holding_;
}

bool TFaceClipboard::ManagerRuns()
{
    xcb_connection_t *connection = QtX11Connection();
    if (!connection)
        return false;
    const xcb_atom_t manager = X11Atom(connection, "CLIPBOARD_MANAGER", true);
    if (manager == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, manager), nullptr);
    const xcb_window_t window = owner ? owner->owner : xcb_window_t(XCB_NONE);
    free(owner);
    return window != XCB_NONE && !(OnXWayland(connection) && OfTheWindowManager(connection, window));
}

void TFaceClipboard::AskManagerToKeep()
{
    xcb_connection_t *connection = QtX11Connection();
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!connection || !screen || !holding_)
        return;
    if (!requestor_) {
        const xcb_setup_t *setup = xcb_get_setup(connection);
        const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
        requestor_ = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, requestor_, root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        manager_ = X11Atom(connection, "CLIPBOARD_MANAGER", false);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    const xcb_atom_t saveTargets = X11Atom(connection, "SAVE_TARGETS", false);
    const xcb_atom_t property = X11Atom(connection, "TESSMIR_SAVE_TARGETS", false);
    // No list of targets in the property: the manager keeps every one.
    xcb_convert_selection(connection, requestor_, manager_, saveTargets, property, XCB_CURRENT_TIME);
    xcb_flush(connection);
}

bool TFaceClipboard::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
        return false;
    const auto *notify = static_cast<const xcb_selection_notify_event_t *>(message);
    if (notify->requestor != requestor_ || notify->selection != manager_)
        return false;
    // A property of None is the manager's refusal.
    if (notify->property != XCB_ATOM_NONE && holding_)
        QMetaObject::invokeMethod(this, &TFaceClipboard::Kept, Qt::QueuedConnection);
    return true;
}

TFaceClipboard::~TFaceClipboard()
{
    if (!requestor_)
        return;
    QCoreApplication::instance()->removeNativeEventFilter(this);
    if (xcb_connection_t *connection = QtX11Connection()) {
        xcb_destroy_window(connection, requestor_);
        xcb_flush(connection);
    }
}

void TFaceClipboard::ClipboardChanged()
{
    if (holding_ && !QGuiApplication::clipboard()->ownsClipboard()) {
        holding_ = false;
        emit Released();
    }
}
