#include "FaceClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QUrl>
#include <qpa/qplatformnativeinterface.h>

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
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!native || !screen)
        return;
    const auto now = xcb_timestamp_t(quintptr(native->nativeResourceForScreen("gettimestamp", screen)));
    // Qt hands every screen function over as one type; this one takes the time.
    using TSetTime = void (*)(QScreen *, xcb_timestamp_t);
    const auto function = reinterpret_cast<void (*)()>(native->nativeResourceFunctionForScreen("setapptime"));
    if (!function || !now)
        return;
    const auto setTime = reinterpret_cast<TSetTime>(function);
    const auto appTime = [&] { return xcb_timestamp_t(quintptr(native->nativeResourceForScreen("apptime", screen))); };
    setTime(screen, now);
    const xcb_timestamp_t ahead = appTime();
    if (ahead == now)
        return;
    setTime(screen, ahead + (1u << 30));
    setTime(screen, ahead + (1u << 31));
    setTime(screen, now);
}

xcb_connection_t *X11Connection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The atom of name; none when it is not there and only_if_exists.
xcb_atom_t Atom(xcb_connection_t *connection, const char *name, bool onlyIfExists)
{
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, onlyIfExists, uint16_t(qstrlen(name)), name), nullptr);
    const xcb_atom_t found = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(atom);
    return found;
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
    data->setData(QStringLiteral("x-special/gnome-copied-files"),
                  "copy\n" + QUrl::fromLocalFile(file).toEncoded());
    data->setHtml(QStringLiteral("<img src=\"data:image/png;base64,%1\" alt=\"%2\">")
                      .arg(QString::fromLatin1(png.toBase64()), name.toHtmlEscaped()));
    return data;
}

QMimeData *FaceDragData(const QByteArray &png, const QString &file, const QString &name)
{
    QMimeData *data = FaceMimeData(png, file, name);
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
    xcb_connection_t *connection = X11Connection();
    if (!connection)
        return false;
    const xcb_atom_t manager = Atom(connection, "CLIPBOARD_MANAGER", true);
    if (manager == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, manager), nullptr);
    const bool runs = owner && owner->owner != XCB_NONE;
    free(owner);
    return runs;
}

void TFaceClipboard::AskManagerToKeep()
{
    xcb_connection_t *connection = X11Connection();
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!connection || !screen || !holding_)
        return;
    if (!requestor_) {
        const xcb_setup_t *setup = xcb_get_setup(connection);
        const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
        requestor_ = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, requestor_, root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        manager_ = Atom(connection, "CLIPBOARD_MANAGER", false);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    const xcb_atom_t saveTargets = Atom(connection, "SAVE_TARGETS", false);
    const xcb_atom_t property = Atom(connection, "TESSMIR_SAVE_TARGETS", false);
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
    if (xcb_connection_t *connection = X11Connection()) {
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
