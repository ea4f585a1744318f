// Preloaded into a program whose start-up is timed (under X11): once the
// first window it paints has reached the X server whole, every pixel of it,
// it prints the monotonic clock and the peak resident size, then ends the
// process at once.
//
// The end of the paint is seen from the server's side: at the window's first
// paint event, before anything of the frame has been sent, a connection of
// its own asks the server's damage extension for every rectangle drawn into
// the window; when the program is done with that paint (its frame flushed),
// it waits for those rectangles until they cover the window.

#include "Clock.h"
#include "DamageConnection.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QRegion>
#include <QSocketNotifier>
#include <QWidget>

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <unistd.h>

namespace {

long PeakResidentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

[[noreturn]] void Fail(const char *why)
{
    std::fprintf(stderr, "FirstPaint: %s\n", why);
    _exit(1);
}

// What the server has drawn into one window, rectangle by rectangle.
class TDamageWatch {
public:
    explicit TDamageWatch(xcb_window_t window)
    {
        connection_ = DamageConnection(notifyEvent_, Fail);
        xcb_get_geometry_reply_t *geometry =
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        if (!geometry)
            Fail("the window is gone");
        // Only what lies on the screen is ever drawn.
        xcb_translate_coordinates_reply_t *origin = xcb_translate_coordinates_reply(
            connection_, xcb_translate_coordinates(connection_, window, geometry->root, 0, 0), nullptr);
        xcb_get_geometry_reply_t *screen =
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, geometry->root), nullptr);
        if (!origin || !screen)
            Fail("the window is gone");
        window_ = QRegion(0, 0, geometry->width, geometry->height) &
                  QRegion(-origin->dst_x, -origin->dst_y, screen->width, screen->height);
        std::free(screen);
        std::free(origin);
        std::free(geometry);
        xcb_damage_create(connection_, xcb_generate_id(connection_), window,
                          XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        // A round trip: the damage object is in place before the program
        // sends any of its frame.
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    int Descriptor() const { return xcb_get_file_descriptor(connection_); }

    // Takes in what has arrived; true once the whole window is drawn.
    bool Drain()
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection_)) {
            if ((event->response_type & 0x7f) == notifyEvent_) {
                const auto *notify = reinterpret_cast<const xcb_damage_notify_event_t *>(event);
                drawn_ += QRect(notify->area.x, notify->area.y, notify->area.width, notify->area.height);
            }
            std::free(event);
        }
        if (xcb_connection_has_error(connection_))
            Fail("the X server closed the connection");
        return (window_ - drawn_).isEmpty();
    }

    // Waits up to milliseconds for the window to be drawn whole.
    bool Wait(int milliseconds)
    {
        const long long deadline = MonotonicNanoseconds() + milliseconds * 1000000LL;
        while (!Drain()) {
            const long long left = (deadline - MonotonicNanoseconds()) / 1000000;
            pollfd descriptor{Descriptor(), POLLIN, 0};
            if (left <= 0 || ::poll(&descriptor, 1, int(left) + 1) <= 0)
                return false;
        }
        return true;
    }

private:
    xcb_connection_t *connection_;
    uint8_t notifyEvent_ = 0;
    QRegion window_;
    QRegion drawn_;
};

[[noreturn]] void Report()
{
    std::printf("%lld %ld\n", MonotonicNanoseconds(), PeakResidentKilobytes());
    std::fflush(stdout);
    _exit(0);
}

class TFirstPaint : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (event->type() != QEvent::Paint || !widget || !widget->isWindow() || watch_)
            return false;
        auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11)
            Fail("the program does not run on X11 (QT_QPA_PLATFORM=xcb)");
        watch_ = new TDamageWatch(xcb_window_t(widget->winId()));
        // Queued: runs once this paint, and the flush that sends its frame,
        // are done.
        QMetaObject::invokeMethod(
            this,
            [this, x11] {
                xcb_flush(x11->connection());
                if (watch_->Wait(500))
                    Report();
                // Drawn in more than one go: the rest comes through the
                // event loop.
                auto *more = new QSocketNotifier(watch_->Descriptor(), QSocketNotifier::Read, this);
                connect(more, &QSocketNotifier::activated, this, [this] {
                    if (watch_->Drain())
                        Report();
                });
            },
            Qt::QueuedConnection);
        return false;
    }

private:
    TDamageWatch *watch_ = nullptr;
};

void Install()
{
    QCoreApplication::instance()->installEventFilter(new TFirstPaint);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(Install)
